#pragma once

// The values that the tasks of one patch pass share: the pass, its progress
// reporter and every file update task hold one PassState through a
// shared_ptr. It is the only channel through which an update task reports
// its outcome.
//
// Thread safety: the counters and the flag are atomics, read and written
// without further ordering (relaxed); `first_error` and `current_file` each
// sit behind a mutex of their own that is held only to test, store or copy
// the text, never across a wait and never together with the other one.
// Counters only grow and no field is reset within a pass.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace b2::patcher {

struct PassState {
  // Added to by every download, per received chunk and once per resumed
  // offset; read by the reporter. Atomic.
  std::atomic<std::uint64_t> bytes_downloaded{0};
  // Incremented once per file that is in place and verified. Atomic.
  std::atomic<std::uint32_t> files_done{0};
  // Set by an update task whose file failed all its attempts. Atomic.
  std::atomic<bool> stop{false};

  // Stores `text` when no error is kept yet; the first failure wins.
  // Returns whether it was stored.
  bool offer_first_error(std::string text) {
    std::lock_guard lock(first_error_mutex_);
    if (first_error_) return false;
    first_error_ = std::move(text);
    return true;
  }
  // Takes the kept error out (the pass does this once, at its end).
  std::optional<std::string> take_first_error() {
    std::lock_guard lock(first_error_mutex_);
    return std::exchange(first_error_, std::nullopt);
  }

  // Replaces the name of the file being worked on. A poisoned lock leaves
  // the name unchanged and answers false; the caller goes on.
  bool set_current_file(const std::string& name) {
    std::lock_guard lock(current_file_mutex_);
    if (current_file_poisoned_) return false;
    try {
      current_file_ = name;
    } catch (...) {
      // A copy that failed half-way leaves the text in no known state.
      current_file_poisoned_ = true;
      throw;
    }
    return true;
  }
  // A copy of the name; an empty text while the lock is poisoned.
  std::string current_file() const {
    std::lock_guard lock(current_file_mutex_);
    if (current_file_poisoned_) return {};
    return current_file_;
  }
  // What a failure inside the lock leaves behind; for tests of the readers.
  void poison_current_file() {
    std::lock_guard lock(current_file_mutex_);
    current_file_poisoned_ = true;
  }

 private:
  std::mutex first_error_mutex_;
  std::optional<std::string> first_error_;  // guarded by first_error_mutex_

  mutable std::mutex current_file_mutex_;
  std::string current_file_;            // guarded by current_file_mutex_
  bool current_file_poisoned_ = false;  // guarded by current_file_mutex_
};

}  // namespace b2::patcher
