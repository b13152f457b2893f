#pragma once

// Clocks for tests, and putting one in place of the process-wide clock for
// as long as a test needs it. Header only.

#include <chrono>
#include <mutex>
#include <vector>

#include "platform/clock.hpp"

namespace b2::test {

// Records every pause instead of sleeping; its time moves on by each pause.
// After go_real() it is the real clock, and records nothing: a test that
// has seen the pauses it looks for lets the rest of a pass (its reporter's
// cycle) run in real time.
//
// Thread safety: every member may be called from any thread.
class RecordingClock final : public platform::Clock {
 public:
  std::chrono::steady_clock::time_point now() override {
    std::lock_guard lock(mutex_);
    return real_ ? std::chrono::steady_clock::now() : now_;
  }
  void sleep_for(std::chrono::milliseconds d) override {
    {
      std::lock_guard lock(mutex_);
      if (!real_) {
        slept_.push_back(d);
        now_ += d;
        return;
      }
    }
    platform::real_clock().sleep_for(d);
  }
  void go_real() {
    std::lock_guard lock(mutex_);
    real_ = true;
  }
  std::vector<std::chrono::milliseconds> slept() const {
    std::lock_guard lock(mutex_);
    return slept_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    slept_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::chrono::steady_clock::time_point now_{};   // guarded by mutex_
  std::vector<std::chrono::milliseconds> slept_;  // guarded by mutex_
  bool real_ = false;                             // guarded by mutex_
};

// Makes `clock` the process-wide clock while it lives.
class ScopedClock {
 public:
  explicit ScopedClock(platform::Clock& clock) : before_(&platform::replace_clock(clock)) {}
  ~ScopedClock() { platform::replace_clock(*before_); }
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  platform::Clock* before_;
};

}  // namespace b2::test
