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
// - Every pool thread has an alternate signal stack of its own, so that a
//   job that overflows its stack is reported like any other fatal signal.
// - A task that is not a job: ready() for one that has already ended, a
//   Promise for one that whoever holds the promise ends later.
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
#include <vector>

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
  std::optional<Result<T>> outcome;                            // guarded by mutex; set once
  std::vector<std::function<void(const Result<T>&)>> on_done;  // guarded by mutex; emptied when run
};

// Ends the task with `outcome`, wakes its waiters, then runs its then()
// callbacks on this thread. A task that has ended keeps its first outcome.
template <class T>
void finish(const std::shared_ptr<TaskState<T>>& state, Result<T> outcome) {
  std::vector<std::function<void(const Result<T>&)>> callbacks;
  {
    std::lock_guard lock(state->mutex);
    if (state->outcome) return;
    state->outcome = std::move(outcome);
    callbacks.swap(state->on_done);
  }
  state->done_cv.notify_all();
  for (auto& cb : callbacks) {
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

// Handle of a job. Copies share one outcome: the job's value, or the text of
// what it threw ("task failed: ..."). Made by spawn(), Limiter::run(),
// Promise::task() and ready(); a default-made handle is not valid().
//
// Trap: a job that waits for another task holds its pool thread while it
// waits. Once kMaxThreads pool threads all wait for tasks that are still
// queued behind them, nothing runs any more: the pool does not grow past its
// limit, and wait() does not run queued jobs itself. Nested waits are fine
// while they stay far below the limit (a Limiter in front of the inner jobs
// keeps them there); beyond that, chain with then() instead of waiting.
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

  // Blocks the calling thread until the job has ended (see the trap above).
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
  // thread when it already has, else on the thread that ends it, after its
  // waiters have been woken (so a wait() can return before `fn` has run).
  // Every call adds one callback; they run once each, in the order added. A
  // callback that throws is reported to the panic hook and stops no other.
  void then(std::function<void(const Result<T>&)> fn) const {
    std::unique_lock lock(state_->mutex);
    if (!state_->outcome) {
      state_->on_done.push_back(std::move(fn));
      return;
    }
    lock.unlock();
    try {
      fn(*state_->outcome);
    } catch (...) {
      report_panic(current_exception_text());
    }
  }

 private:
  std::shared_ptr<detail::TaskState<T>> state_;
};

// What the task of a promise ends with when the last copy of the promise
// goes away unkept, so that nobody waits for it forever.
inline constexpr std::string_view kBrokenPromise = "task abandoned: its promise was never kept";

// The other end of a task, ended by whoever holds the promise: from a
// callback, from another task's then(), or at once. Copies share one task;
// the first set() ends it and later ones are ignored. A then() callback on
// the promise's own task must not hold the promise: each would keep the
// other alive, and a promise dropped unkept would then never end its task.
template <class T>
class Promise {
 public:
  Promise() : core_(std::make_shared<Core>()) {}

  Task<T> task() const { return Task<T>(core_->state); }

  void set(Result<T> outcome) const { detail::finish<T>(core_->state, std::move(outcome)); }

 private:
  struct Core {
    std::shared_ptr<detail::TaskState<T>> state = std::make_shared<detail::TaskState<T>>();
    Core() = default;
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;
    ~Core() { detail::finish<T>(state, fail(std::string(kBrokenPromise))); }
  };
  std::shared_ptr<Core> core_;  // never null
};

// A task that has already ended with `outcome`.
template <class T>
Task<T> ready(Result<T> outcome) {
  auto state = std::make_shared<detail::TaskState<T>>();
  state->outcome = std::move(outcome);
  return Task<T>(std::move(state));
}

// A task without a value that has already ended well.
inline Task<void> ready() { return ready<void>(Result<void>{}); }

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
// running_ == permits_ or a Batch is open.
class Limiter : public std::enable_shared_from_this<Limiter> {
 public:
  static std::shared_ptr<Limiter> make(std::size_t permits) { return std::shared_ptr<Limiter>(new Limiter(permits)); }

  // While a Batch is open, jobs handed in only join the queue: a free permit
  // stays free until the last open Batch ends and then takes queued jobs,
  // while a permit still busy goes on with the queue as always. Thousands of
  // jobs shorter than their own hand-in, handed in one by one, otherwise
  // find a permit free nearly every time, and each then costs a wake-up of
  // a pool thread: a fresh install's 5,000 checks of missing files took
  // 45 ms to hand in that way. Jobs still start in the order handed in.
  class Batch {
   public:
    explicit Batch(Limiter& limiter);
    ~Batch();
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

   private:
    Limiter& limiter_;
  };

  // Batches of `size` jobs, one after the other: next() before each job
  // handed in ends the batch that is full and opens the next, so that long
  // jobs start after `size` hand-ins rather than after the last.
  class Batches {
   public:
    Batches(Limiter& limiter, std::size_t size) : limiter_(limiter), size_(size == 0 ? 1 : size) {}
    void next() {
      if (count_++ % size_ == 0) {
        open_.reset();
        open_.emplace(limiter_);
      }
    }

   private:
    Limiter& limiter_;
    const std::size_t size_;
    std::size_t count_ = 0;
    std::optional<Batch> open_;
  };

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

  // Blocks until no job holds a permit and none is queued. A job's task
  // ends a moment before its thread hands the permit back, so after waiting
  // for every task this is what says that the limiter is at rest. Trap: a
  // job of this limiter that waits here waits for itself, forever.
  void wait_idle() const;
  // The same with a bound; false when the limiter was still busy at its end.
  bool wait_idle_for(std::chrono::milliseconds d) const;

 private:
  explicit Limiter(std::size_t permits) : permits_(permits == 0 ? 1 : permits) {}
  void enqueue(std::function<void()> job);
  void start(std::function<void()> job);
  void end_batch() noexcept;

  const std::size_t permits_;
  mutable std::mutex mutex_;
  mutable std::condition_variable idle_cv_;  // notified when running_ drops to 0
  std::size_t running_ = 0;                  // guarded by mutex_
  std::size_t batches_ = 0;                  // open Batches; guarded by mutex_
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
