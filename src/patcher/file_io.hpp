#pragma once

// Small POSIX file helpers of the download and decompression code: an owned
// descriptor, the system's error text, and an 8,192-byte buffered writer.

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <utility>

#include "platform/os_error.hpp"
#include "platform/result.hpp"

namespace b2::patcher {

// Whether the metadata of `path` can be read (something is there).
bool metadata_readable(const std::string& path);

// 0 when the calling process may create files in `folder`, else the errno
// that says why not (EACCES, EROFS, ENOENT, ...).
int folder_refuses_files(const std::string& folder);

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset();

 private:
  int fd_ = -1;
};

// Opening results carry the errno of the failure, so that a caller can
// decide on a retry before it turns the code into text.
using OpenResult = std::expected<UniqueFd, int>;

OpenResult open_read(const std::string& path);
OpenResult create_truncate(const std::string& path);  // 0644, created or truncated
OpenResult open_append(const std::string& path);

// Bytes reach the file in pieces of at most kBufferSize unless a single
// write is larger than the buffer. Errors are "<message> (os error N)";
// a write the system accepts no byte of fails as well. Interrupted calls
// are repeated. Dropping the writer discards what is still buffered.
class BufferedWriter {
 public:
  static constexpr std::size_t kBufferSize = 8192;

  explicit BufferedWriter(UniqueFd fd) : fd_(std::move(fd)) {}

  Status write(std::span<const char> data);
  Status flush();  // buffer into the file
  // The free tail of the buffer, for producers that fill it in place.
  std::span<char> spare() { return {buf_.data() + used_, buf_.size() - used_}; }
  void commit(std::size_t n) { used_ += n; }
  bool full() const { return used_ == buf_.size(); }
  int fd() const { return fd_.get(); }
  UniqueFd release() { return std::move(fd_); }

 private:
  Status write_all(const char* p, std::size_t n);

  UniqueFd fd_;
  std::array<char, kBufferSize> buf_{};
  std::size_t used_ = 0;
};

}  // namespace b2::patcher
