#include "launcher/queries.hpp"

#include <set>
#include <utility>

#include <fmt/format.h>

#include "launcher/launch.hpp"
#include "platform/path_text.hpp"

namespace b2::launcher {

bool is_game_installed(const std::filesystem::path& client_path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::status(client_path / kGameExe, ec));
}

bool is_game_running_in(const std::filesystem::path& client_path, const std::vector<platform::ProcessInfo>& processes) {
  const std::string expected = platform::path_to_utf8(client_path / kGameExe);
  for (const auto& p : processes) {
    if (p.exe_path ? ascii_iequal(*p.exe_path, expected) : ascii_iequal(p.name, kGameExe)) return true;
  }
  return false;
}

bool is_game_running(const std::filesystem::path& client_path) {
  // The process list names executables by their resolved absolute path, so
  // the folder is compared in that form too (a relative folder, or one
  // reached through a link, would otherwise never match).
  std::error_code ec;
  std::filesystem::path folder = std::filesystem::weakly_canonical(client_path, ec);
  if (ec) folder = client_path;
  return is_game_running_in(folder, platform::list_processes());
}

std::vector<std::string> available_resolutions(const std::vector<platform::DisplayMode>& modes) {
  std::set<std::pair<std::uint32_t, std::uint32_t>> sizes;
  for (const auto& m : modes)
    if (m.width >= 800 && m.height >= 600) sizes.emplace(m.width, m.height);
  std::vector<std::string> out;
  out.reserve(sizes.size());
  for (auto [w, h] : sizes) out.push_back(fmt::format("{}x{}", w, h));
  return out;
}

}  // namespace b2::launcher
