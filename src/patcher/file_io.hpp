#pragma once

// The file openings of the download and decompression code, through the
// process-wide file system (platform/file_system.hpp): an owned file, and
// the 8,192-byte buffered writer in front of it.

#include <string>

#include "platform/file_system.hpp"
#include "platform/os_error.hpp"
#include "platform/result.hpp"

namespace b2::patcher {

using UniqueFd = platform::File;
using platform::BufferedWriter;

// Opening results carry the error number of the failure, so that a caller
// can decide on a retry before it turns the code into text.
using OpenResult = platform::OsResult<UniqueFd>;

OpenResult open_read(const std::string& path);
OpenResult create_truncate(const std::string& path);  // 0644, created or truncated
OpenResult open_append(const std::string& path);

// Removes a file, never a folder; every failure is the caller's to ignore.
void remove_file_quietly(const std::filesystem::path& path);

}  // namespace b2::patcher
