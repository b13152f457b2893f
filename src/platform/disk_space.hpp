#pragma once

// Free space of the volume that holds a folder.

#include <cstdint>
#include <filesystem>

#include "platform/result.hpp"

namespace b2::platform {

// Bytes an unprivileged process may still write on the volume that holds
// `folder` (blocks free to users times the fragment size), or the OS error
// text "<message> (os error N)".
Result<std::uint64_t> free_disk_space(const std::filesystem::path& folder);

}  // namespace b2::platform
