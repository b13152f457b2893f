#pragma once

// The task runtime of the whole program.
//
// Model, chosen once for every task of the engine and the commands:
// - One process-wide pool of threads that grows on demand up to kMaxThreads
//   and lets idle threads go after kIdleTimeout. Work that blocks (a curl
//   transfer, a file read, a pause between retries) simply runs on a pool
//   thread; there is no second "blocking" pool to pick from.
// - Concurrency is bounded by whoever spawns, never by the pool: a `Limiter`
//   keeps a queue of jobs and hands at most N of them to the pool at a time.
//   A job that waits for a permit is an entry in that queue, not a thread, so
//   a manifest of 100,000 entries costs 100,000 small closures and N threads.
// - A job that throws becomes a failed task: its handle carries the text and
//   the panic hook is told; the process goes on.
// - Nothing here ever runs on, or waits on, the GTK main thread: the shell
//   spawns command tasks and receives their answers through its own queue.
//
// Thread safety: every function and every handle may be used from any thread.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "platform/result.hpp"

namespace b2::rt {

inline constexpr std::size_t kMaxThreads = 512;
inline constexpr std::chrono::seconds kIdleTimeout{10};

// Hands a job to the pool; it runs on some pool thread soon. The job must
// not throw (spawn() wraps user code so that it cannot).
void submit(std::function<void()> job);

// Called with the exception's text whenever a spawned job throws. The
// start-up code installs the panic logger here; the default does nothing.
using PanicHook = std::function<void(std::string_view what)>;
void set_panic_hook(PanicHook hook);
void report_panic(std::string_view what);

// Text of the exception in flight; for use inside a catch block.
std::string current_exception_text();

namespace detail {
template <class T>
struct TaskState {
  std::mutex mutex;
  std::condition_variable done_cv;
  std::optional<Result<T>> outcome;               // guarded by mutex
  std::function<void(const Result<T>&)> on_done;  // guarded by mutex; run once
};
}  // namespace detail

// Handle of a spawned job. Copies share one outcome. The outcome is the
// job's value, or the text of what it threw ("task failed: ...").
template <class T>
class Task {
 public:
  Task() = default;
  explicit Task(std::shared_ptr<detail::TaskState<T>> state) : state_(std::move(state)) {}

  bool valid() const { return state_ != nullptr; }

  bool ready() const {
    std::lock_guard lock(state_->mutex);
    return state_->outcome.has_value();
  }

  // Blocks the calling thread until the job has ended.
  const Result<T>& wait() const {
    std::unique_lock lock(state_->mutex);
    state_->done_cv.wait(lock, [&] { return state_->outcome.has_value(); });
    return *state_->outcome;
  }

  template <class Rep, class Period>
  bool wait_for(std::chrono::duration<Rep, Period> d) const {
    std::unique_lock lock(state_->mutex);
    return state_->done_cv.wait_for(lock, d, [&] { return state_->outcome.has_value(); });
  }

  // Runs `fn` with the outcome once the job has ended: at once on this
  // thread when it already has, else on the thread that ends it.
  void then(std::function<void(const Result<T>&)> fn) const {
    std::unique_lock lock(state_->mutex);
    if (state_->outcome) {
      lock.unlock();
      fn(*state_->outcome);
      return;
    }
    state_->on_done = std::move(fn);
  }

 private:
  std::shared_ptr<detail::TaskState<T>> state_;
};

namespace detail {

template <class T>
void finish(const std::shared_ptr<TaskState<T>>& state, Result<T> outcome) {
  std::function<void(const Result<T>&)> cb;
  {
    std::lock_guard lock(state->mutex);
    state->outcome = std::move(outcome);
    cb = std::move(state->on_done);
  }
  state->done_cv.notify_all();
  if (cb) {
    try {
      cb(*state->outcome);
    } catch (...) {
      report_panic(current_exception_text());
    }
  }
}

// Runs `fn` and stores its value, or the text of what it threw.
template <class T, class F>
void run_into(const std::shared_ptr<TaskState<T>>& state, F& fn) {
  try {
    if constexpr (std::is_void_v<T>) {
      fn();
      finish<T>(state, Result<T>{});
    } else {
      finish<T>(state, Result<T>(fn()));
    }
  } catch (...) {
    std::string what = current_exception_text();
    report_panic(what);
    finish<T>(state, fail("task failed: " + what));
  }
}

}  // namespace detail

template <class F>
using TaskResultOf = std::invoke_result_t<F&>;

// Runs `fn` on the pool.
template <class F>
auto spawn(F fn) -> Task<TaskResultOf<F>> {
  using T = TaskResultOf<F>;
  auto state = std::make_shared<detail::TaskState<T>>();
  submit([state, fn = std::move(fn)]() mutable { detail::run_into<T>(state, fn); });
  return Task<T>(state);
}

// A counting semaphore whose waiters are queued jobs rather than blocked
// threads. Jobs start in the order they were handed in; the pool thread of a
// job that ends goes straight on with the next queued one.
//
// Invariant: running_ <= permits_, and the queue is non-empty only while
// running_ == permits_.
class Limiter : public std::enable_shared_from_this<Limiter> {
 public:
  static std::shared_ptr<Limiter> make(std::size_t permits) { return std::shared_ptr<Limiter>(new Limiter(permits)); }

  template <class F>
  auto run(F fn) -> Task<TaskResultOf<F>> {
    using T = TaskResultOf<F>;
    auto state = std::make_shared<detail::TaskState<T>>();
    enqueue([state, fn = std::move(fn)]() mutable { detail::run_into<T>(state, fn); });
    return Task<T>(state);
  }

  std::size_t permits() const { return permits_; }
  // Jobs holding a permit right now.
  std::size_t running() const;

 private:
  explicit Limiter(std::size_t permits) : permits_(permits == 0 ? 1 : permits) {}
  void enqueue(std::function<void()> job);
  void start(std::function<void()> job);

  const std::size_t permits_;
  mutable std::mutex mutex_;
  std::size_t running_ = 0;                  // guarded by mutex_
  std::deque<std::function<void()>> queue_;  // guarded by mutex_
};

// Waits for every task in `tasks` (any container of Task<T>).
template <class Container>
void wait_all(const Container& tasks) {
  for (const auto& t : tasks) t.wait();
}

// Number of pool threads alive right now (for tests and benchmarks).
std::size_t pool_threads();

}  // namespace b2::rt
