/*
 * Opens, checks, creates and closes files by raw descriptor, handing failures back as errno
 * values.
 */
#include "platform/tool_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace b2::platform {

OsResult<File> open_source_file(const std::filesystem::path& path) {
  // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer, and O_NOFOLLOW makes it
  // fail when the last path component is a symlink.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::unexpected(errno);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return File(real_file_system(), FileHandle{fd});
}

OsResult<bool> is_regular_file(const File& file) {
  struct stat st {};
  if (::fstat(static_cast<int>(file.handle()), &st) != 0) return std::unexpected(errno);
  return S_ISREG(st.st_mode);
}

OsResult<File> create_new_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(errno);
  return File(real_file_system(), FileHandle{fd});
}

OsResult<void> close_checked(File& file) {
  // The handle leaves `file` before the close, whose result can carry a late write error.
  const FileHandle h = file.release_handle();
  if (h == kNoFile) return {};
  if (::close(static_cast<int>(h)) != 0) return std::unexpected(errno);
  return {};
}

}  // namespace b2::platform
