/*
 * Rewrites a name's separators in a copy, then joins.
 */
#include "patcher/local_path.hpp"
#include "platform/path_text.hpp"

#include <algorithm>
#include <string>

namespace b2::patcher {

std::filesystem::path local_target(const std::filesystem::path& game_dir, std::string_view file_name) {
  std::string relative(file_name);
  std::ranges::replace(relative, '\\', '/');
  // An absolute name would replace game_dir in this join, hence the precondition.
  return game_dir / platform::path_from_utf8(relative);
}

}  // namespace b2::patcher
