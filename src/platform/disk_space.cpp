// The mount-point walk is the same on every system; only the device query
// behind it is the system's.

#include "platform/disk_space.hpp"

#include "platform/os_error.hpp"

namespace b2::platform {

namespace fs = std::filesystem;

Result<fs::path> mount_point_of(const fs::path& folder, const DeviceQuery& device_of) {
  fs::path at = folder;
  auto device = device_of(at);
  // A game folder that could not be created is judged by the folder it
  // would be created in.
  while (!device && at.has_relative_path()) {
    at = at.parent_path();
    device = device_of(at);
  }
  if (!device) return fail(system_error_text(device.error()));
  // Where a device shows above its mount point too (a bind mount within
  // one file system), the walk stops higher, on a folder of the same file
  // system, which answers for the same free space.
  while (at.has_relative_path()) {
    const fs::path parent = at.parent_path();
    auto up = device_of(parent);
    if (!up || *up != *device) break;
    at = parent;
  }
  return at;
}

}  // namespace b2::platform
