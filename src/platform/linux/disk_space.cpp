#include "platform/disk_space.hpp"
#include "platform/os_error.hpp"

#include <sys/statvfs.h>

#include <cerrno>
#include <limits>
#include <system_error>

#include <fmt/format.h>

namespace b2::platform {

Result<std::uint64_t> free_disk_space(const std::filesystem::path& folder) {
  struct statvfs st {};
  if (::statvfs(folder.c_str(), &st) != 0) {
    int code = errno;
    return fail(system_error_text(code));
  }
  const std::uint64_t blocks = st.f_bavail;
  const std::uint64_t unit = st.f_frsize != 0 ? st.f_frsize : st.f_bsize;
  if (unit != 0 && blocks > std::numeric_limits<std::uint64_t>::max() / unit) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return blocks * unit;
}

}  // namespace b2::platform
