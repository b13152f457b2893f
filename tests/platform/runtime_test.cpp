/*
 * Exercises the task runtime: work spawned on a thread pool, promises and the tasks they end,
 * callbacks added with then(), and a limiter that bounds how many jobs run at once. Tests that
 * need jobs to overlap hold them on an atomic flag or an unset promise, look at the counts
 * meanwhile, then release and wait. Many jobs and callbacks refer to locals of their test, so
 * those locals have to outlive them.
 */
#include "platform/runtime.hpp"

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/signal_stack.hpp"

using namespace b2;
using namespace std::chrono_literals;

TEST(Runtime, SpawnYieldsTheValueAndAThrowBecomesAFailedTask) {
  auto ok = rt::spawn([] { return 41 + 1; });
  ASSERT_TRUE(ok.wait().has_value());
  // The result stays in the task, so wait() can be called again and gives the same value.
  EXPECT_EQ(*ok.wait(), 42);

  std::atomic<int> hooked{0};
  rt::set_panic_hook([&](std::string_view what) {
    if (what == "boom") ++hooked;
  });
  auto bad = rt::spawn([]() -> int { throw std::runtime_error("boom"); });
  ASSERT_FALSE(bad.wait().has_value());
  EXPECT_EQ(bad.wait().error(), "task failed: boom");
  // Read without a further wait: the hook has to have run before the failed task wakes its waiter.
  EXPECT_EQ(hooked.load(), 1);
  // The hook refers to a local of this test, so it is taken out before that local dies.
  rt::set_panic_hook(nullptr);

  auto v = rt::spawn([] {});
  EXPECT_TRUE(v.wait().has_value());
}

TEST(Runtime, ThenRunsOnceWhetherTheTaskHasEndedOrNot) {
  std::atomic<bool> go{false};
  auto t = rt::spawn([&] {
    while (!go) std::this_thread::sleep_for(1ms);
    return 7;
  });
  std::atomic<int> seen{0};
  rt::Promise<void> first_ran;
  // The callback adds to `seen` before it sets the promise, so whoever waits on first_ran sees the
  // sum.
  t.then([&, first_ran](const Result<int>& r) {
    seen += *r;
    first_ran.set({});
  });
  go = true;
  // then() of the ending thread runs after waiters are woken: wait for it.
  ASSERT_TRUE(first_ran.task().wait_for(10s));
  EXPECT_EQ(seen.load(), 7);
  // The task has ended, so this callback runs inside then() itself: 7 + 7 is 14 with no wait in
  // between.
  t.then([&](const Result<int>& r) { seen += *r; });
  EXPECT_EQ(seen.load(), 14);
}

TEST(Runtime, EveryThenRunsInTheOrderAdded) {
  rt::Promise<int> p;
  auto t = p.task();
  std::vector<int> order;
  t.then([&](const Result<int>& r) { order.push_back(*r); });
  // Placed between the two others to show that a throw neither keeps the next callback from
  // running nor escapes from set().
  t.then([](const Result<int>&) { throw std::runtime_error("a callback that throws"); });
  t.then([&](const Result<int>& r) { order.push_back(*r + 1); });
  EXPECT_TRUE(order.empty());
  // The callbacks run on this thread before set() returns, which is why `order` needs no lock.
  p.set(10);
  EXPECT_EQ(order, (std::vector<int>{10, 11}));
}

TEST(Promise, TheFirstSetEndsTheTaskAndADroppedOneBreaksIt) {
  rt::Promise<std::string> p;
  auto t = p.task();
  EXPECT_FALSE(t.ready());
  p.set(std::string("first"));
  auto copy = p;
  // Copies of a promise share one task, so the second set finds it ended and changes nothing.
  copy.set(fail("second"));
  ASSERT_TRUE(t.ready());
  EXPECT_EQ(t.wait(), "first");

  rt::Task<int> orphan;
  {
    rt::Promise<int> unkept;
    orphan = unkept.task();
    // A second holder of the same promise. Both go at the end of this block, and only the loss of
    // the last one ends the task with kBrokenPromise.
    auto kept_alive = unkept;
  }
  ASSERT_TRUE(orphan.ready());
  EXPECT_EQ(orphan.wait().error(), rt::kBrokenPromise);

  // Set from a pool thread while the owner waits.
  rt::Promise<int> later;
  rt::spawn([later] { later.set(3); });
  EXPECT_EQ(later.task().wait(), 3);
}

TEST(Promise, ReadyTasksHaveEnded) {
  auto v = rt::ready();
  ASSERT_TRUE(v.ready());
  EXPECT_TRUE(v.wait().has_value());
  auto e = rt::ready<int>(fail("no"));
  ASSERT_TRUE(e.ready());
  EXPECT_EQ(e.wait().error(), "no");
  int seen = 0;
  // `seen` can be a plain int, since a task that is ready runs the callback before then() returns.
  rt::ready<int>(4).then([&](const Result<int>& r) { seen = *r; });
  EXPECT_EQ(seen, 4);
}

TEST(Runtime, EveryPoolThreadHasASignalStack) {
  // Enough jobs at once to need several threads.
  auto limiter = rt::Limiter::make(8);
  std::atomic<int> arrived{0};
  std::vector<rt::Task<bool>> tasks;
  for (int i = 0; i < 8; ++i) {
    // Each job spins until all eight have arrived, so no thread can serve two of them and eight
    // different threads are checked. With fewer than eight permits the jobs would spin forever.
    tasks.push_back(limiter->run([&] {
      ++arrived;
      while (arrived.load() < 8) std::this_thread::yield();
      return platform::thread_has_signal_stack();
    }));
  }
  for (auto& t : tasks) EXPECT_EQ(t.wait(), true);
}

namespace {

// Jobs inside at once, the most seen, and those that have left.
struct Occupancy {
  std::atomic<int> now{0}, peak{0}, done{0};
  void stay_until(const std::atomic<bool>& release) {
    int n = ++now;
    int p = peak.load();
    // A failed exchange loads the current peak into p, so the loop also ends when another job has
    // stored a higher one. With n = 3 and p = 2, a peak of 4 stored meanwhile makes the exchange
    // fail, p becomes 4 and nothing is written.
    while (n > p && !peak.compare_exchange_weak(p, n)) {
    }
    while (!release) std::this_thread::sleep_for(1ms);
    --now;
    ++done;
  }
};

}  // namespace

TEST(Limiter, BoundsConcurrencyAndQueuedJobsHoldNoThread) {
  auto limiter = rt::Limiter::make(4);
  Occupancy jobs;
  std::atomic<bool> release{false};
  std::vector<rt::Task<void>> tasks;
  for (int i = 0; i < 200; ++i) tasks.push_back(limiter->run([&] { jobs.stay_until(release); }));
  // Polls for at least five seconds at most, so a limiter that starts too few jobs fails the check
  // below instead of hanging.
  for (int i = 0; i < 5000 && jobs.now.load() < 4; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(jobs.now.load(), 4);
  EXPECT_EQ(limiter->running(), 4u);
  // 196 queued jobs, yet the pool has not grown by anything near that.
  EXPECT_LT(rt::pool_threads(), 40u);
  release = true;
  rt::wait_all(tasks);
  EXPECT_EQ(jobs.done.load(), 200);
  EXPECT_EQ(jobs.peak.load(), 4);
}

TEST(Limiter, WaitIdleReturnsOnceNoJobHoldsOrAwaitsAPermit) {
  auto limiter = rt::Limiter::make(2);
  EXPECT_TRUE(limiter->wait_idle_for(0ms));
  rt::Promise<void> release;
  auto gate = release.task();
  std::vector<rt::Task<void>> tasks;
  // Two jobs take the permits and three queue behind them, so the limiter cannot become idle until
  // the gate opens.
  for (int i = 0; i < 5; ++i) tasks.push_back(limiter->run([gate] { (void)gate.wait(); }));
  EXPECT_FALSE(limiter->wait_idle_for(20ms));
  release.set({});
  limiter->wait_idle();
  EXPECT_EQ(limiter->running(), 0u);
  // The tasks are not waited for: once the limiter is idle they have to have ended too.
  for (auto& t : tasks) EXPECT_TRUE(t.ready());
}

TEST(Limiter, AThrowingJobReleasesItsPermit) {
  auto limiter = rt::Limiter::make(1);
  auto a = limiter->run([]() -> int { throw std::logic_error("x"); });
  // With a single permit this job can start only after the throwing one has given its permit back;
  // otherwise the wait below would never return.
  auto b = limiter->run([] { return 2; });
  EXPECT_FALSE(a.wait().has_value());
  ASSERT_TRUE(b.wait().has_value());
  EXPECT_EQ(*b.wait(), 2);
}

TEST(Limiter, QueuedJobsStartInTheOrderHandedIn) {
  // One permit means one job at a time, so `started` shows the order in which the limiter picked
  // them.
  auto limiter = rt::Limiter::make(1);
  std::mutex m;
  std::vector<int> started;
  std::atomic<bool> release{false};
  std::vector<rt::Task<void>> tasks;
  for (int i = 0; i < 50; ++i) {
    tasks.push_back(limiter->run([&, i] {
      {
        std::lock_guard lock(m);
        started.push_back(i);
      }
      // The first holds the permit until every job is queued.
      while (i == 0 && !release) std::this_thread::sleep_for(1ms);
    }));
  }
  release = true;
  rt::wait_all(tasks);
  // wait_all covers the tasks and this covers the permits, so running() is read only after both.
  ASSERT_TRUE(limiter->wait_idle_for(10s));
  EXPECT_EQ(limiter->running(), 0u);
  std::vector<int> want(50);
  for (int i = 0; i < 50; ++i) want[static_cast<std::size_t>(i)] = i;
  std::lock_guard lock(m);
  EXPECT_EQ(started, want);
}

TEST(Limiter, JobsHandedInDuringABatchStartWhenItEndsWithinTheBound) {
  auto limiter = rt::Limiter::make(3);
  Occupancy jobs;
  std::atomic<bool> release{false};
  std::vector<rt::Task<void>> tasks;
  {
    const rt::Limiter::Batch outer(*limiter);
    {
      // Batches nest: the end of this one starts nothing while the outer one is open.
      const rt::Limiter::Batch inner(*limiter);
      for (int i = 0; i < 20; ++i) tasks.push_back(limiter->run([&] { jobs.stay_until(release); }));
    }
    // Only the end of the last open batch lets them start; the limiter is
    // not at rest while they wait.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(jobs.now.load(), 0);
    EXPECT_EQ(limiter->running(), 0u);
    EXPECT_FALSE(limiter->wait_idle_for(0ms));
  }
  for (int i = 0; i < 5000 && jobs.now.load() < 3; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(jobs.now.load(), 3);
  EXPECT_EQ(limiter->running(), 3u);
  release = true;
  rt::wait_all(tasks);
  ASSERT_TRUE(limiter->wait_idle_for(10s));
  EXPECT_EQ(jobs.done.load(), 20);
  EXPECT_EQ(jobs.peak.load(), 3);
}

TEST(Limiter, BatchesStartEachOnceItIsWhole) {
  auto limiter = rt::Limiter::make(8);
  Occupancy jobs;
  std::atomic<bool> release{false};
  std::vector<rt::Task<void>> tasks;
  {
    rt::Limiter::Batches batches(*limiter, 4);
    for (int i = 0; i < 5; ++i) {
      // Called ahead of each run(), so the split falls before the job: the call for i = 4 closes
      // the batch of jobs 0 to 3, and job 4 goes into a new one.
      batches.next();
      tasks.push_back(limiter->run([&] { jobs.stay_until(release); }));
    }
    // The first four started when the fifth was handed in; the fifth waits
    // for its batch to end, though four permits are free.
    for (int i = 0; i < 5000 && jobs.now.load() < 4; ++i) std::this_thread::sleep_for(1ms);
    // Gives a fifth job that started too early time to show up in the count.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(jobs.now.load(), 4);
  }
  // The end of `batches` also ends its last, partly filled batch, which lets the fifth job start.
  for (int i = 0; i < 5000 && jobs.now.load() < 5; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(jobs.now.load(), 5);
  release = true;
  rt::wait_all(tasks);
  EXPECT_EQ(jobs.done.load(), 5);
}
