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
// `current_file` is a PoisonableLock: a copy that failed half-way inside it
// leaves the text in no known state, and readers then get an empty text.
// Counters only grow and no field is reset within a pass.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "platform/poisonable_lock.hpp"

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
    return current_file_.with([&](std::string& file) { file = name; }).has_value();
  }
  // A copy of the name; an empty text while the lock is poisoned.
  std::string current_file() const {
    return current_file_.with([](const std::string& file) { return file; }).value_or(std::string());
  }
  // What a failure inside the lock leaves behind; for tests of the readers.
  void poison_current_file() {
    try {
      (void)current_file_.with([](std::string&) { throw std::runtime_error("a failed copy"); });
    } catch (const std::runtime_error&) {
    }
  }

 private:
  std::mutex first_error_mutex_;
  std::optional<std::string> first_error_;  // guarded by first_error_mutex_

  mutable platform::PoisonableLock<std::string> current_file_{std::string()};
};

}  // namespace b2::patcher
