#include "platform/os_error.hpp"

#include <fmt/format.h>

#include "platform/windows/wide.hpp"

namespace b2::platform {

// Here the number is a Windows error code (GetLastError), the codes the
// retry rules and the texts are keyed by.
std::string system_error_text(int errnum) {
  return fmt::format("{} (os error {})", win::message_of(static_cast<std::uint32_t>(errnum)), errnum);
}

std::string system_error_text(std::string_view what, int errnum) {
  return fmt::format("{}: {}", what, system_error_text(errnum));
}

}  // namespace b2::platform
