#pragma once

// The one shared state of the back end: the game client folder and the flag
// that keeps two patch passes from running at once.
//
// Thread safety: the two fields have locks of their own, which are never
// held together. A lock whose holder left by an exception is poisoned: every
// later taker is told so (and the value stays readable for tests).

#include <expected>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace b2::app {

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
  T value_;              // guarded by mutex_
  bool poisoned_ = false;  // guarded by mutex_
};

struct AppState {
  explicit AppState(std::filesystem::path client) : client_path(std::move(client)), patching(false) {}

  PoisonableLock<std::filesystem::path> client_path;
  PoisonableLock<bool> patching;  // true while a pass started by "start_patching" runs
};

}  // namespace b2::app
