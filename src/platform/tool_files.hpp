#pragma once

// The publishing tool's own file openings, beside the engine's file system
// seam: a game file read only when it is a regular file reached without a
// link, a mirror file created only when its name is new, and a close whose
// late write error is reported. Errors are the system's error numbers.

#include <filesystem>

#include "platform/file_system.hpp"

namespace b2::platform {

// Refuses a link in the last component and never waits on a pipe or device
// put in the file's place; reading sequentially is hinted to the system.
OsResult<File> open_source_file(const std::filesystem::path& path);

// False for anything that is not a plain file on a disk (a pipe, a device).
OsResult<bool> is_regular_file(const File& file);

// Fails (file exists) when the name is taken.
OsResult<File> create_new_file(const std::filesystem::path& path);

// Closes the file and tells whether the system reported an error on the way.
OsResult<void> close_checked(File& file);

}  // namespace b2::platform
