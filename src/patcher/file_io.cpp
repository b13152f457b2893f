#include "patcher/file_io.hpp"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

namespace b2::patcher {

bool metadata_readable(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

int folder_refuses_files(const std::string& folder) {
  // The effective ids decide, as they decide an opening.
  return ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0 ? 0 : errno;
}

void UniqueFd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

namespace {
OpenResult open_with(const std::string& path, int flags) {
  for (;;) {
    int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
    if (fd >= 0) return UniqueFd(fd);
    if (errno != EINTR) return std::unexpected(errno);
  }
}
}  // namespace

OpenResult open_read(const std::string& path) { return open_with(path, O_RDONLY); }
OpenResult create_truncate(const std::string& path) { return open_with(path, O_WRONLY | O_CREAT | O_TRUNC); }
OpenResult open_append(const std::string& path) { return open_with(path, O_WRONLY | O_APPEND); }

Status BufferedWriter::write_all(const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd_.get(), p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return fail(platform::system_error_text(errno));
    }
    if (w == 0) return fail(platform::system_error_text(EIO));
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return {};
}

Status BufferedWriter::write(std::span<const char> data) {
  if (data.size() <= buf_.size() - used_) {
    std::copy(data.begin(), data.end(), buf_.begin() + static_cast<std::ptrdiff_t>(used_));
    used_ += data.size();
    return {};
  }
  if (auto st = flush(); !st) return st;
  if (data.size() >= buf_.size()) return write_all(data.data(), data.size());
  std::copy(data.begin(), data.end(), buf_.begin());
  used_ = data.size();
  return {};
}

Status BufferedWriter::flush() {
  std::size_t n = std::exchange(used_, 0);
  return write_all(buf_.data(), n);
}

}  // namespace b2::patcher
