#pragma once

// A file system for tests that fails chosen operations on chosen files and
// passes everything else to the real one: a disk that fills up while a file
// is written, a flush or a rename that fails, a rename across devices. The
// faults are data, like the mirror server's; nothing depends on file modes,
// so the faults hold for a test run as root as well.
//
// Thread safety: every member may be called from any thread while the code
// under test uses the file system.

#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_system.hpp"
#include "platform/os_error.hpp"

namespace b2::test {

// The system's own numbers for the faults tests inject most, so that the
// code under test meets what that system reports: a full disk, a failing
// one, a rename across devices. (Windows's 5 is "access denied", not EIO.)
#ifdef _WIN32
inline constexpr int kDiskFull = 112;    // ERROR_DISK_FULL
inline constexpr int kDiskFails = 1117;  // ERROR_IO_DEVICE
inline constexpr int kCrossDevice = 17;  // ERROR_NOT_SAME_DEVICE
#else
inline constexpr int kDiskFull = ENOSPC;
inline constexpr int kDiskFails = EIO;
inline constexpr int kCrossDevice = EXDEV;
#endif

enum class FileOp {
  open,
  read,
  write,
  sync,
  info,
  rename,
  unlink,
  remove,
  create_directories,
  may_create_in,
  volume_space,
  volume_path,
  flush_volume
};

// One fault. An operation on an open file is matched by the path the file
// was opened with, a rename by its source.
struct FileFault {
  FileOp op = FileOp::write;
  std::string path_suffix{};   // paths whose generic form ends with this; empty: every path
  int error = EIO;             // the error number the operation fails with
  std::size_t skip = 0;        // matching calls let through before the first failure
  std::optional<int> times{};  // fail this many matching calls, then pass them; empty: for ever
  // A write only: instead of failing, pass on at most this many bytes of
  // the call (0: a write that accepts nothing).
  std::optional<std::size_t> accept{};
};

class FaultFileSystem final : public platform::FileSystem {
 public:
  explicit FaultFileSystem(std::vector<FileFault> faults = {},
                           platform::FileSystem& real = platform::real_file_system());

  void add_fault(FileFault fault);
  // Called before every operation (after the fault is chosen, before it is
  // applied or passed on): a test holds an operation here, or watches.
  void on_call(std::function<void(FileOp, const std::filesystem::path&)> hook);

  // Answers the free-space and mount-point queries in place of the disk
  // (volumes of a test's own making); a fault of `volume_space` still wins.
  void answer_volume_space(std::function<Result<platform::VolumeSpace>(const std::filesystem::path&)> answer);
  void answer_volume_path(std::function<Result<std::filesystem::path>(const std::filesystem::path&)> answer);

  // Whether a flush may wait until after the writing handle is closed (the
  // real file system's answer unless set): false takes the way of a system
  // whose flush needs the writing handle.
  void answer_syncs_after_close(bool answer);
  // Whether a file's volume may be flushed whole (the real file system's
  // answer unless set): true names one volume, numbered 1, for every file.
  void answer_whole_flush_volume(bool answer);

  // Calls of `op` so far, and the failures injected into them.
  std::size_t calls(FileOp op) const;
  std::size_t injected(FileOp op) const;

  platform::OsResult<platform::FileHandle> open(const std::filesystem::path& path, platform::OpenMode mode) override;
  platform::OsResult<std::size_t> read(platform::FileHandle file, std::span<char> into) override;
  platform::OsResult<std::size_t> write(platform::FileHandle file, std::span<const char> data) override;
  platform::OsResult<void> sync(platform::FileHandle file) override;
  void begin_writeback(platform::FileHandle file) override;
  bool syncs_after_close() const override;
  std::optional<std::uint64_t> whole_flush_volume(platform::FileHandle file) override;
  platform::OsResult<void> flush_volume(platform::FileHandle file) override;
  void close(platform::FileHandle file) override;
  platform::OsResult<platform::FileInfo> info(platform::FileHandle file) override;
  platform::OsResult<platform::FileInfo> info(const std::filesystem::path& path) override;
  platform::OsResult<platform::FileInfo> link_info(const std::filesystem::path& path) override;
  platform::OsResult<void> rename(const std::filesystem::path& from, const std::filesystem::path& to) override;
  platform::OsResult<void> unlink(const std::filesystem::path& path) override;
  platform::OsResult<void> remove(const std::filesystem::path& path) override;
  platform::OsResult<void> create_directories(const std::filesystem::path& path) override;
  platform::OsResult<void> may_create_in(const std::filesystem::path& folder) override;
  Result<platform::VolumeSpace> volume_space(const std::filesystem::path& folder) override;
  Result<std::filesystem::path> volume_path(const std::filesystem::path& folder) override;

 private:
  struct Rule {
    FileFault fault;
    std::size_t seen = 0;  // matching calls so far
  };
  // The fault that applies to this call, if any; counts the call.
  std::optional<FileFault> check(FileOp op, const std::filesystem::path& path);
  std::filesystem::path path_of(platform::FileHandle file) const;

  platform::FileSystem& real_;
  mutable std::mutex mutex_;
  std::vector<Rule> rules_;                                         // guarded by mutex_
  std::map<platform::FileHandle, std::filesystem::path> open_;      // guarded by mutex_
  std::map<FileOp, std::size_t> calls_;                             // guarded by mutex_
  std::map<FileOp, std::size_t> injected_;                          // guarded by mutex_
  std::optional<bool> syncs_after_close_;                           // guarded by mutex_
  std::optional<bool> whole_flush_volume_;                          // guarded by mutex_
  std::function<void(FileOp, const std::filesystem::path&)> hook_;  // guarded by mutex_ (copied out to call)
  std::function<Result<platform::VolumeSpace>(const std::filesystem::path&)> space_;   // guarded by mutex_
  std::function<Result<std::filesystem::path>(const std::filesystem::path&)> volume_;  // guarded by mutex_
};

// Makes `fs` the process-wide file system while it lives.
class ScopedFileSystem {
 public:
  explicit ScopedFileSystem(platform::FileSystem& fs) : before_(&platform::replace_file_system(fs)) {}
  ~ScopedFileSystem() { platform::replace_file_system(*before_); }
  ScopedFileSystem(const ScopedFileSystem&) = delete;
  ScopedFileSystem& operator=(const ScopedFileSystem&) = delete;

 private:
  platform::FileSystem* before_;
};

}  // namespace b2::test
