/*
 * Implements the FileSystem interface with direct POSIX calls, handing errno back as the error
 * value. A FileHandle is the descriptor itself, so the class keeps no state and whoever opens a
 * file must close it. Data is made durable either file by file with sync, or for a whole volume
 * with flush_volume where whole_flush_volume returns a number.
 */
#include "platform/file_system.hpp"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace b2::platform {

namespace {

int flags_of(OpenMode mode) {
  switch (mode) {
    case OpenMode::read: return O_RDONLY;
    case OpenMode::create_truncate: return O_WRONLY | O_CREAT | O_TRUNC;
    // Without O_CREAT a missing file is an error here, ENOENT, while append_create makes it.
    case OpenMode::append: return O_WRONLY | O_APPEND;
    case OpenMode::append_create: return O_WRONLY | O_APPEND | O_CREAT;
  }
  return O_RDONLY;
}

int fd_of(FileHandle h) { return static_cast<int>(h); }

FileInfo info_of(const struct stat& st) {
  return FileInfo{static_cast<std::uint64_t>(st.st_size), S_ISDIR(st.st_mode)};
}

// Takes the result of a call just made: errno is read here, so no other call may come in between.
OsResult<void> done_or_errno(int r) {
  if (r == 0) return {};
  return std::unexpected(errno);
}

class PosixFileSystem final : public FileSystem {
 public:
  OsResult<FileHandle> open(const std::filesystem::path& path, OpenMode mode) override {
    // A signal can interrupt the open before it has done anything, so EINTR means try again. The
    // read, write and sync loops below follow the same rule.
    for (;;) {
      int fd = ::open(path.c_str(), flags_of(mode) | O_CLOEXEC, 0644);
      if (fd >= 0) return FileHandle{fd};
      if (errno != EINTR) return std::unexpected(errno);
    }
  }

  // Zero bytes for a non-empty buffer means the end of the file; a count below the buffer's size
  // is not an error.
  OsResult<std::size_t> read(FileHandle file, std::span<char> into) override {
    for (;;) {
      ssize_t n = ::read(fd_of(file), into.data(), into.size());
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return std::unexpected(errno);
    }
  }

  // May write less than it was given. The count is returned as it is, so the caller has to
  // continue with the rest.
  OsResult<std::size_t> write(FileHandle file, std::span<const char> data) override {
    for (;;) {
      ssize_t n = ::write(fd_of(file), data.data(), data.size());
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return std::unexpected(errno);
    }
  }

  OsResult<void> sync(FileHandle file) override {
    for (;;) {
      if (::fsync(fd_of(file)) == 0) return {};
      if (errno != EINTR) return std::unexpected(errno);
    }
  }

  // Offset 0 with length 0 covers the file to its end. This only starts the writing and does not
  // wait for it, so sync or flush_volume is still needed before the data counts as stored.
  void begin_writeback(FileHandle file) override { (void)::sync_file_range(fd_of(file), 0, 0, SYNC_FILE_RANGE_WRITE); }

  // fsync writes the inode's data whatever descriptor it is called through,
  // and a writeback error no descriptor has seen yet is reported to one
  // opened after it.
  bool syncs_after_close() const override { return true; }

  // These keep a writeback error for syncfs to report (since Linux 5.8) and
  // flush each file's data with it.
  std::optional<std::uint64_t> whole_flush_volume(FileHandle file) override {
    struct statfs fs {};
    if (::fstatfs(fd_of(file), &fs) != 0) return std::nullopt;
    // Other file systems get nullopt, which tells the caller to sync each file by itself.
    switch (static_cast<std::uint64_t>(fs.f_type)) {
      case EXT4_SUPER_MAGIC:  // ext2, ext3 and ext4 alike
      case XFS_SUPER_MAGIC:
      case BTRFS_SUPER_MAGIC:
      case F2FS_SUPER_MAGIC: break;
      default: return std::nullopt;
    }
    struct stat st {};
    if (::fstat(fd_of(file), &st) != 0) return std::nullopt;
    // Files with the same device number lie on one file system, so a single syncfs covers them.
    return static_cast<std::uint64_t>(st.st_dev);
  }

  // The handle only picks the file system: syncfs writes out everything pending there, including
  // other programs' data, and can take long.
  OsResult<void> flush_volume(FileHandle file) override {
    for (;;) {
      if (::syncfs(fd_of(file)) == 0) return {};
      if (errno != EINTR) return std::unexpected(errno);
    }
  }

  // A failed close is not repeated: the descriptor is gone either way.
  void close(FileHandle file) override { (void)::close(fd_of(file)); }

  OsResult<FileInfo> info(FileHandle file) override {
    struct stat st {};
    if (::fstat(fd_of(file), &st) != 0) return std::unexpected(errno);
    return info_of(st);
  }

  OsResult<FileInfo> info(const std::filesystem::path& path) override {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::unexpected(errno);
    return info_of(st);
  }

  // Describes a link itself, where the path version of info follows it and fails if its target is
  // missing.
  OsResult<FileInfo> link_info(const std::filesystem::path& path) override {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::unexpected(errno);
    return info_of(st);
  }

  OsResult<void> rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
    return done_or_errno(::rename(from.c_str(), to.c_str()));
  }

  // Refuses a folder and reports a missing file as ENOENT, unlike remove below.
  OsResult<void> unlink(const std::filesystem::path& path) override { return done_or_errno(::unlink(path.c_str())); }

  // Also deletes an empty folder, and counts a path that does not exist as success.
  OsResult<void> remove(const std::filesystem::path& path) override {
    std::error_code ec;
    std::filesystem::remove(path, ec);
    if (ec) return std::unexpected(ec.value());
    return {};
  }

  // Folders that already exist are not an error.
  OsResult<void> create_directories(const std::filesystem::path& path) override {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) return std::unexpected(ec.value());
    return {};
  }

  OsResult<void> may_create_in(const std::filesystem::path& folder) override {
    // Making an entry needs both write and search permission on the folder. AT_EACCESS checks the
    // effective user, the one a real open would be judged by.
    return done_or_errno(::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS));
  }
};

}  // namespace

FileSystem& real_file_system() {
  // Never destroyed: files held by objects that outlive main (the log sinks)
  // are still closed through it.
  static PosixFileSystem* const real = new PosixFileSystem;
  return *real;
}

}  // namespace b2::platform
