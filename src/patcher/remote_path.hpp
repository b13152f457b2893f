#pragma once

// The two names the file update task derives from a manifest entry: the
// entry's path as it appears inside a mirror URL, and the local name of the
// compressed copy that lies beside the target while it is updated.

#include <filesystem>
#include <string>
#include <string_view>

namespace b2::patcher {

// Backslashes read as "/", each segment percent-encoded over its UTF-8
// bytes (all but A-Z a-z 0-9 - . _ ~ become %XX, upper-case hex), empty
// segments kept: "Data\Maps\new map+1.pak" -> "Data/Maps/new%20map%2B1.pak".
std::string remote_path(std::string_view file_name);

// The compressed copy's file name: stem "." extension ".zst", where a name
// without "." or whose only "." leads has an empty extension:
// "a.dll" -> "a.dll.zst", "readme" -> "readme..zst", ".hidden" -> ".hidden..zst".
std::string compressed_copy_name(std::string_view file_name);

// The compressed copy beside `target`.
std::filesystem::path compressed_copy_path(const std::filesystem::path& target);

}  // namespace b2::patcher
