#include "platform/runtime.hpp"

#include "platform/signal_stack.hpp"

#include <atomic>
#include <thread>
#include <typeinfo>
#include <vector>

namespace b2::rt {
namespace {

// The pool lives until the process ends: it is never destroyed, so no pool
// thread can outlive the object it runs in during static destruction.
struct Pool {
  std::mutex mutex;
  std::condition_variable work_cv;
  std::deque<std::function<void()>> jobs;  // guarded by mutex
  std::size_t threads = 0;                 // guarded by mutex
  std::size_t idle = 0;                    // guarded by mutex

  void worker() {
    // A stack overflow in a job is then reported like any other fault: the
    // handler of a fatal signal needs a stack of its own on this thread. A
    // thread without one still works; only that report would be lost.
    (void)platform::give_thread_signal_stack();
    std::unique_lock lock(mutex);
    for (;;) {
      if (jobs.empty()) {
        ++idle;
        bool woke = work_cv.wait_for(lock, kIdleTimeout, [&] { return !jobs.empty(); });
        --idle;
        if (!woke) {
          --threads;
          return;
        }
      }
      auto job = std::move(jobs.front());
      jobs.pop_front();
      lock.unlock();
      job();
      job = nullptr;  // release captures before taking the lock again
      lock.lock();
    }
  }

  void push(std::function<void()> job) {
    std::unique_lock lock(mutex);
    jobs.push_back(std::move(job));
    // A new thread only when every idle thread already has a job waiting for it.
    if (idle < jobs.size() && threads < kMaxThreads) {
      ++threads;
      lock.unlock();
      std::thread([this] { worker(); }).detach();
      return;
    }
    lock.unlock();
    work_cv.notify_one();
  }
};

Pool& pool() {
  static Pool* p = new Pool();
  return *p;
}

std::mutex hook_mutex;
PanicHook hook;  // guarded by hook_mutex

}  // namespace

void submit(std::function<void()> job) { pool().push(std::move(job)); }

void set_panic_hook(PanicHook h) {
  std::lock_guard lock(hook_mutex);
  hook = std::move(h);
}

void report_panic(std::string_view what) {
  PanicHook h;
  {
    std::lock_guard lock(hook_mutex);
    h = hook;
  }
  if (h) {
    try {
      h(what);
    } catch (...) {
      // A failing hook must not turn a failed task into a crashed process.
    }
  }
}

std::string current_exception_text() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (const char* s) {
    return s;
  } catch (const std::string& s) {
    return s;
  } catch (...) {
    return "unknown exception";
  }
}

std::size_t Limiter::running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

void Limiter::wait_idle() const {
  std::unique_lock lock(mutex_);
  // Jobs queued in an open Batch hold no permit yet.
  idle_cv_.wait(lock, [&] { return running_ == 0 && queue_.empty(); });
}

bool Limiter::wait_idle_for(std::chrono::milliseconds d) const {
  std::unique_lock lock(mutex_);
  return idle_cv_.wait_for(lock, d, [&] { return running_ == 0 && queue_.empty(); });
}

Limiter::Batch::Batch(Limiter& limiter) : limiter_(limiter) {
  std::lock_guard lock(limiter_.mutex_);
  ++limiter_.batches_;
}

Limiter::Batch::~Batch() { limiter_.end_batch(); }

void Limiter::end_batch() noexcept {
  std::vector<std::function<void()>> jobs;
  {
    std::lock_guard lock(mutex_);
    if (--batches_ > 0) return;
    while (running_ < permits_ && !queue_.empty()) {
      jobs.push_back(std::move(queue_.front()));
      queue_.pop_front();
      ++running_;
    }
  }
  for (auto& job : jobs) {
    try {
      start(std::move(job));
    } catch (...) {
      // As when enqueue's start fails: the pool may have queued the job
      // before the fault, so it is neither run here nor put back.
    }
  }
}

void Limiter::enqueue(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    if (running_ >= permits_ || batches_ > 0) {
      queue_.push_back(std::move(job));
      return;
    }
    ++running_;
  }
  start(std::move(job));
}

void Limiter::start(std::function<void()> job) {
  // The limiter is kept alive by every job it has started. A permit stays
  // with its pool thread while jobs are queued: the next one runs here at
  // once, without a trip through the pool's queue and a wake-up of another
  // thread.
  submit([self = shared_from_this(), job = std::move(job)]() mutable {
    for (;;) {
      job();  // run_into never lets an exception out
      job = nullptr;
      std::lock_guard lock(self->mutex_);
      if (self->queue_.empty()) {
        // `self` keeps the limiter, and so the condition, alive past a
        // waiter that returns and drops its own reference.
        if (--self->running_ == 0) self->idle_cv_.notify_all();
        return;
      }
      job = std::move(self->queue_.front());
      self->queue_.pop_front();
    }
  });
}

std::size_t pool_threads() {
  std::lock_guard lock(pool().mutex);
  return pool().threads;
}

}  // namespace b2::rt
