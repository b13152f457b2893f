/*
 * Measures the free and total bytes of the volume that holds a folder, and finds that volume's
 * path. For the path, the folder is first made absolute and resolved, then handed to
 * mount_point_of with a lookup that tells volumes apart by device number.
 */
#include "platform/disk_space.hpp"
#include "platform/os_error.hpp"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <limits>
#include <system_error>

#include <fmt/format.h>

namespace b2::platform {

namespace fs = std::filesystem;

namespace {

std::uint64_t bytes_of(std::uint64_t blocks, std::uint64_t unit) {
  // A product beyond 64 bits is clamped to the maximum, since wrapping round would make a huge
  // volume look small.
  if (unit != 0 && blocks > std::numeric_limits<std::uint64_t>::max() / unit) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return blocks * unit;
}

}  // namespace

Result<VolumeSpace> volume_space(const fs::path& folder) {
  struct statvfs st {};
  if (::statvfs(folder.c_str(), &st) != 0) {
    int code = errno;
    return fail(system_error_text(code));
  }
  const std::uint64_t unit = st.f_frsize != 0 ? st.f_frsize : st.f_bsize;
  // f_bavail leaves out the blocks reserved for root. With 1000 blocks of 4096 bytes the result is
  // 4,096,000.
  return VolumeSpace{bytes_of(st.f_bavail, unit), bytes_of(st.f_blocks, unit)};
}

Result<fs::path> volume_path(const fs::path& folder) {
  std::error_code ec;
  fs::path start = fs::absolute(folder, ec);
  if (ec) return fail(system_error_text(ec.value()));
  // Through the links, so that a game folder that is a link into another
  // file system is judged by that one.
  fs::path real = fs::weakly_canonical(start, ec);
  start = ec ? start.lexically_normal() : real;
  // "/games/b2/" has an empty last part and becomes "/games/b2"; "/" has no relative part and
  // stays.
  if (start.has_relative_path() && !start.has_filename()) start = start.parent_path();  // a trailing "/"
  return mount_point_of(start, [](const fs::path& p) -> std::expected<std::uint64_t, int> {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return std::unexpected(errno);
    return static_cast<std::uint64_t>(st.st_dev);
  });
}

}  // namespace b2::platform
