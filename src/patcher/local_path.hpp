#pragma once

// The one place where a manifest "fileName" becomes a path on this disk.
// Every target (check, update, delete) is formed here, so the name means the
// same file everywhere.

#include <filesystem>
#include <string_view>

namespace b2::patcher {

// `game_dir` joined with `file_name`, each backslash of the name read as a
// folder separator ("a\b.txt" is b.txt in folder a). On Linux a backslash
// would otherwise be an ordinary byte of a file name.
// Precondition: is_safe_relative_path(file_name); an unsafe name must never
// reach this function.
std::filesystem::path local_target(const std::filesystem::path& game_dir, std::string_view file_name);

}  // namespace b2::patcher
