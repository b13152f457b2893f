#pragma once

// A value behind a mutex that remembers a holder who left by an exception:
// the value may be half-changed then, so every later taker is told so
// instead of being handed it.

#include <expected>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace b2::platform {

inline constexpr std::string_view kPoisonedLockText = "poisoned lock: another task failed inside";

template <class T>
class PoisonableLock {
 public:
  explicit PoisonableLock(T value) : value_(std::move(value)) {}

  // Runs fn(value) under the lock and returns what it returns, or the
  // poisoning text without running it. When fn throws, the lock is poisoned
  // and the exception goes on.
  template <class F>
  auto with(F&& fn) -> std::expected<std::invoke_result_t<F, T&>, std::string> {
    using R = std::invoke_result_t<F, T&>;
    std::lock_guard lock(mutex_);
    if (poisoned_) return std::unexpected(std::string(kPoisonedLockText));
    try {
      if constexpr (std::is_void_v<R>) {
        std::forward<F>(fn)(value_);
        return {};
      } else {
        return std::forward<F>(fn)(value_);
      }
    } catch (...) {
      poisoned_ = true;
      throw;
    }
  }

  bool poisoned() const {
    std::lock_guard lock(mutex_);
    return poisoned_;
  }

 private:
  mutable std::mutex mutex_;
  T value_;                // guarded by mutex_
  bool poisoned_ = false;  // guarded by mutex_
};

}  // namespace b2::platform
