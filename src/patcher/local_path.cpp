#include "patcher/local_path.hpp"

#include <algorithm>
#include <string>

namespace b2::patcher {

std::filesystem::path local_target(const std::filesystem::path& game_dir, std::string_view file_name) {
  std::string relative(file_name);
  std::ranges::replace(relative, '\\', '/');
  return game_dir / std::filesystem::path(relative);
}

}  // namespace b2::patcher
