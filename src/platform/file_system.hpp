#pragma once

// The program's one way to the disk: opening, reading, writing and flushing
// files, their metadata, renames and deletions, folders and free space.
//
// Every file operation of the patch engine and of the log files goes through
// the process-wide FileSystem, the operating system's unless a test has put
// another in its place (a disk that fills up, a flush that fails, a rename
// across devices). Failures are the system's error number, so that a caller
// can decide on a retry before it turns the number into text with
// system_error_text.
//
// Thread safety: every member may be called from any thread at once; the
// operations on one open file are the caller's to serialise.

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <utility>

#include "platform/disk_space.hpp"
#include "platform/os_error.hpp"  // is_in_use_or_denied, is_not_found: the questions callers ask of an error
#include "platform/result.hpp"

namespace b2::platform {

// A value, or the system's error number of the failure (errno here).
template <class T>
using OsResult = std::expected<T, int>;

// An open file as the file system knows it: a descriptor here, a handle's
// value elsewhere.
using FileHandle = std::intptr_t;
inline constexpr FileHandle kNoFile = -1;

enum class OpenMode {
  read,             // an existing file, for reading
  create_truncate,  // for writing, created (0644) or truncated to 0
  append,           // an existing file, every write at its end
  append_create,    // like append, created (0644) when missing
};

struct FileInfo {
  std::uint64_t size = 0;
  bool is_directory = false;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Interrupted calls are repeated inside every operation below.
  virtual OsResult<FileHandle> open(const std::filesystem::path& path, OpenMode mode) = 0;
  // Up to into.size() bytes; 0 at the end of the file.
  virtual OsResult<std::size_t> read(FileHandle file, std::span<char> into) = 0;
  // Some of `data`: fewer bytes than offered is no failure.
  virtual OsResult<std::size_t> write(FileHandle file, std::span<const char> data) = 0;
  // The file's data onto the disk (fsync).
  virtual OsResult<void> sync(FileHandle file) = 0;
  // Starts writing the file's data to the disk and returns without waiting
  // for it; a hint, so nothing is reported: a failure shows in a later
  // sync. Nothing at all where the system has no such call.
  virtual void begin_writeback(FileHandle /*file*/) {}
  // Whether sync() through a read-only opening of a file made after the
  // writing handle was closed still writes that handle's data and reports
  // its failed writeback. Then the flush of a written file can wait until
  // later without holding the file open; where it cannot (a flush that
  // needs the writing handle), the flush is made before the close.
  virtual bool syncs_after_close() const { return false; }
  // The volume that holds the file (its device number), where one flush of
  // the whole volume (flush_volume) is known to write every file's data as
  // sync() would and to report a failed writeback of any of them: the local
  // file systems that keep an error for it. Nothing elsewhere: a FUSE or
  // network file system may flush less that way than file by file.
  virtual std::optional<std::uint64_t> whole_flush_volume(FileHandle /*file*/) { return std::nullopt; }
  // Flushes every file of the volume that holds `file`; a writeback that
  // failed since `file` was opened fails it. Only where whole_flush_volume
  // named the volume.
  virtual OsResult<void> flush_volume(FileHandle /*file*/) { return std::unexpected(ENOTSUP); }
  virtual void close(FileHandle file) = 0;
  virtual OsResult<FileInfo> info(FileHandle file) = 0;

  // Links followed.
  virtual OsResult<FileInfo> info(const std::filesystem::path& path) = 0;
  // Of a link itself, not of what it names.
  virtual OsResult<FileInfo> link_info(const std::filesystem::path& path) = 0;
  // Replaces a file of the new name.
  virtual OsResult<void> rename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  // A file, never a folder.
  virtual OsResult<void> unlink(const std::filesystem::path& path) = 0;
  // A file or an empty folder; nothing there is no failure.
  virtual OsResult<void> remove(const std::filesystem::path& path) = 0;
  // The folder with every missing parent; an existing folder is no failure.
  virtual OsResult<void> create_directories(const std::filesystem::path& path) = 0;
  // Whether this process may create a file in `folder` (the effective ids
  // decide, as for an opening): nothing, or why not (EACCES, EROFS, ...).
  virtual OsResult<void> may_create_in(const std::filesystem::path& folder) = 0;

  // Of the volume that holds `folder`: the texts of disk_space.hpp. The
  // system's own answers unless a test's file system makes up others.
  virtual Result<VolumeSpace> volume_space(const std::filesystem::path& folder);
  virtual Result<std::filesystem::path> volume_path(const std::filesystem::path& folder);
};

// The operating system's file system.
FileSystem& real_file_system();
// The process-wide one: real_file_system() unless replaced.
FileSystem& file_system();
// Makes `fs` the process-wide file system and returns the one it replaces.
// For tests: `fs` must outlive its turn and every file it opened; a file
// opened before keeps the file system that opened it.
FileSystem& replace_file_system(FileSystem& fs);

// An open file, closed when dropped, through the file system that opened it.
class File {
 public:
  File() = default;
  File(FileSystem& fs, FileHandle handle) : fs_(&fs), handle_(handle) {}
  File(File&& o) noexcept : fs_(o.fs_), handle_(std::exchange(o.handle_, kNoFile)) {}
  File& operator=(File&& o) noexcept {
    if (this != &o) {
      reset();
      fs_ = o.fs_;
      handle_ = std::exchange(o.handle_, kNoFile);
    }
    return *this;
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() { reset(); }

  explicit operator bool() const { return handle_ != kNoFile; }
  FileHandle handle() const { return handle_; }
  FileSystem& file_system() const { return *fs_; }
  void reset();
  // Gives up the handle without closing it: the caller closes it now.
  FileHandle release_handle() { return std::exchange(handle_, kNoFile); }

  OsResult<std::size_t> read(std::span<char> into) const { return fs_->read(handle_, into); }
  OsResult<std::size_t> write(std::span<const char> data) const { return fs_->write(handle_, data); }
  OsResult<void> sync() const { return fs_->sync(handle_); }
  void begin_writeback() const { fs_->begin_writeback(handle_); }
  std::optional<std::uint64_t> whole_flush_volume() const { return fs_->whole_flush_volume(handle_); }
  OsResult<void> flush_volume() const { return fs_->flush_volume(handle_); }
  OsResult<FileInfo> info() const { return fs_->info(handle_); }

 private:
  FileSystem* fs_ = nullptr;
  FileHandle handle_ = kNoFile;
};

OsResult<File> open_file(const std::filesystem::path& path, OpenMode mode, FileSystem& fs = file_system());

// Bytes reach the file in pieces of at most kBufferSize unless a single
// write is larger than the buffer. Errors are "<message> (os error N)"; a
// write the system accepts no byte of fails as well. Dropping the writer
// discards what is still buffered.
class BufferedWriter {
 public:
  static constexpr std::size_t kBufferSize = 8192;

  explicit BufferedWriter(File file) : file_(std::move(file)) {}

  Status write(std::span<const char> data);
  Status flush();  // buffer into the file
  // The free tail of the buffer, for producers that fill it in place.
  std::span<char> spare() { return {buf_.data() + used_, buf_.size() - used_}; }
  void commit(std::size_t n) { used_ += n; }
  bool full() const { return used_ == buf_.size(); }
  const File& file() const { return file_; }
  File release() { return std::move(file_); }

 private:
  Status write_all(const char* p, std::size_t n);

  File file_;
  std::array<char, kBufferSize> buf_{};
  std::size_t used_ = 0;
};

}  // namespace b2::platform
