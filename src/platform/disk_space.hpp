#pragma once

// Free space of the volume that holds a folder, and the folder at the root
// of that volume (where the file system is mounted).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>

#include "platform/result.hpp"

namespace b2::platform {

// What the volume that holds a folder says about its space.
struct VolumeSpace {
  std::uint64_t free_bytes = 0;   // an unprivileged process may still write this much
  std::uint64_t total_bytes = 0;  // the volume's size; 0 when its file system does not say
};

// The space of the volume that holds `folder` (blocks free to users and all
// blocks, times the fragment size), or the OS error text
// "<message> (os error N)".
Result<VolumeSpace> volume_space(const std::filesystem::path& folder);

// The device that holds what `path` names (links followed), or the errno of
// the failed query.
using DeviceQuery = std::function<std::expected<std::uint64_t, int>(const std::filesystem::path&)>;

// The mount point of the file system that holds `folder`, by walking up its
// lexical parents: from the nearest one that exists (the folder itself when
// it does), on while the parent is on the same device. `folder` must be
// absolute and normal. Error: the OS error text of the query on "/" when
// not even that answered.
Result<std::filesystem::path> mount_point_of(const std::filesystem::path& folder, const DeviceQuery& device_of);

// mount_point_of the folder's absolute path with its links resolved, asking
// the real file system.
Result<std::filesystem::path> volume_path(const std::filesystem::path& folder);

}  // namespace b2::platform
