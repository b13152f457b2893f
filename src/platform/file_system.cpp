/*
 * Keeps the process-wide file system in one atomic pointer and gives File and BufferedWriter their
 * longer members. Buffered bytes reach the disk through write_all, by way of the file system that
 * opened the file.
 */
#include "platform/file_system.hpp"

#include <algorithm>
#include <atomic>

#include <cerrno>

#include "platform/os_error.hpp"

namespace b2::platform {

namespace {
// Null means the real one, so lookups work before anything is set.
std::atomic<FileSystem*> current{nullptr};
}  // namespace

FileSystem& file_system() {
  FileSystem* fs = current.load(std::memory_order_acquire);
  return fs != nullptr ? *fs : real_file_system();
}

FileSystem& replace_file_system(FileSystem& fs) {
  FileSystem* before = current.exchange(&fs, std::memory_order_acq_rel);
  return before != nullptr ? *before : real_file_system();
}

Result<VolumeSpace> FileSystem::volume_space(const std::filesystem::path& folder) {
  // Qualified, since the bare name would find this member and recurse.
  return platform::volume_space(folder);
}

Result<std::filesystem::path> FileSystem::volume_path(const std::filesystem::path& folder) {
  return platform::volume_path(folder);
}

void File::reset() {
  // A default-made File has a null fs_, which this check keeps from being used.
  if (handle_ != kNoFile) fs_->close(handle_);
  handle_ = kNoFile;
}

OsResult<File> open_file(const std::filesystem::path& path, OpenMode mode, FileSystem& fs) {
  auto handle = fs.open(path, mode);
  if (!handle) return std::unexpected(handle.error());
  return File(fs, *handle);
}

Status BufferedWriter::write_all(const char* p, std::size_t n) {
  while (n > 0) {
    auto w = file_.write({p, n});
    if (!w) return fail(system_error_text(w.error()));
    // Retrying after zero bytes could loop forever.
    if (*w == 0) return fail(system_error_text(short_write_error()));
    p += *w;
    n -= *w;
  }
  return {};
}

Status BufferedWriter::write(std::span<const char> data) {
  // With 8000 bytes held, 192 more fit; 193 force a flush first, which keeps the bytes in order.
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
  // Emptied before writing: after a failure the bytes are gone, so another flush cannot write part
  // of them twice.
  std::size_t n = std::exchange(used_, 0);
  return write_all(buf_.data(), n);
}

}  // namespace b2::platform
