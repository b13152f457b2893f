#include <charconv>

#include <fmt/format.h>

#include "platform/os_info.hpp"

namespace b2::platform {

std::string windows_version_text(const std::optional<std::string>& build, std::optional<std::uint32_t> major) {
  const std::string b = build.value_or("");
  // Windows 11 still says 10 as its major version; only the build tells.
  std::uint32_t n = 0;
  auto [end, ec] = std::from_chars(b.data(), b.data() + b.size(), n);
  const bool whole = !b.empty() && ec == std::errc() && end == b.data() + b.size();
  const std::uint32_t shown = whole && n > 21999 ? 11 : major.value_or(0);
  return fmt::format("{} ({})", shown, b);
}

}  // namespace b2::platform
