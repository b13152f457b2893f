#include "platform/runtime.hpp"

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

using namespace b2;
using namespace std::chrono_literals;

TEST(Runtime, SpawnYieldsTheValueAndAThrowBecomesAFailedTask) {
  auto ok = rt::spawn([] { return 41 + 1; });
  ASSERT_TRUE(ok.wait().has_value());
  EXPECT_EQ(*ok.wait(), 42);

  std::atomic<int> hooked{0};
  rt::set_panic_hook([&](std::string_view what) {
    if (what == "boom") ++hooked;
  });
  auto bad = rt::spawn([]() -> int { throw std::runtime_error("boom"); });
  ASSERT_FALSE(bad.wait().has_value());
  EXPECT_EQ(bad.wait().error(), "task failed: boom");
  EXPECT_EQ(hooked.load(), 1);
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
  t.then([&](const Result<int>& r) { seen += *r; });
  go = true;
  t.wait();
  // then() of the ending thread runs after waiters are woken; give it a moment.
  for (int i = 0; i < 1000 && seen == 0; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(seen.load(), 7);
  t.then([&](const Result<int>& r) { seen += *r; });
  EXPECT_EQ(seen.load(), 14);
}

TEST(Limiter, BoundsConcurrencyAndQueuedJobsHoldNoThread) {
  auto limiter = rt::Limiter::make(4);
  std::atomic<int> now{0}, peak{0}, done{0};
  std::atomic<bool> release{false};
  std::vector<rt::Task<void>> tasks;
  for (int i = 0; i < 200; ++i) {
    tasks.push_back(limiter->run([&] {
      int n = ++now;
      int p = peak.load();
      while (n > p && !peak.compare_exchange_weak(p, n)) {
      }
      while (!release) std::this_thread::sleep_for(1ms);
      --now;
      ++done;
    }));
  }
  for (int i = 0; i < 5000 && now.load() < 4; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(now.load(), 4);
  EXPECT_EQ(limiter->running(), 4u);
  // 196 queued jobs, yet the pool has not grown by anything near that.
  EXPECT_LT(rt::pool_threads(), 40u);
  release = true;
  rt::wait_all(tasks);
  EXPECT_EQ(done.load(), 200);
  EXPECT_EQ(peak.load(), 4);
}

TEST(Limiter, AThrowingJobReleasesItsPermit) {
  auto limiter = rt::Limiter::make(1);
  auto a = limiter->run([]() -> int { throw std::logic_error("x"); });
  auto b = limiter->run([] { return 2; });
  EXPECT_FALSE(a.wait().has_value());
  ASSERT_TRUE(b.wait().has_value());
  EXPECT_EQ(*b.wait(), 2);
}

TEST(Limiter, QueuedJobsStartInTheOrderHandedIn) {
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
  // A task's answer is out a moment before its thread hands the permit back.
  for (int i = 0; i < 5000 && limiter->running() != 0; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(limiter->running(), 0u);
  std::vector<int> want(50);
  for (int i = 0; i < 50; ++i) want[static_cast<std::size_t>(i)] = i;
  std::lock_guard lock(m);
  EXPECT_EQ(started, want);
}
