/*
 * Runs report_progress against a fake process-wide clock, so an interval passes when the test says
 * so and speeds come out as exact numbers. A test changes the shared PassState, calls step() to
 * let one sleep end, then reads the records collected by the sink. step() returns once the task
 * sleeps again or has ended, so the record of that cycle, if there is one, has arrived by then.
 * The clock must be in place before the task starts and stay until it has ended; Reporter arranges
 * this through its member order and destructor.
 */
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pass_test_util.hpp"
#include "patcher/pass_state.hpp"
#include "patcher/progress.hpp"
#include "platform/clock.hpp"

using namespace b2::patcher;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Drives the reporter by hand: its sleep blocks until step() advances the
// fake clock by the sleep's length and lets it go.
// While it lives, it is the process-wide clock.
class ManualTicker final : public b2::platform::Clock {
 public:
  // replace_clock hands back the clock it displaced, which the destructor puts back, so nested
  // tickers must end in reverse order of creation.
  ManualTicker() : before_(&b2::platform::replace_clock(*this)) {}
  ~ManualTicker() override { b2::platform::replace_clock(*before_); }

  ReporterSettings settings(std::chrono::milliseconds interval = 200ms) {
    ReporterSettings s;
    s.interval = interval;
    return s;
  }
  std::chrono::steady_clock::time_point now() override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  void sleep_for(std::chrono::milliseconds d) override {
    std::unique_lock lock(mutex_);
    ++sleeping_;
    cv_.notify_all();
    // The predicate tests a count, not a flag, so a release granted before the wait begins is not
    // lost.
    cv_.wait(lock, [&] { return released_ > 0; });
    --released_;
    --sleeping_;
    // Time moves only after the release and by the full length asked for: three steps of 200 ms
    // put the clock at exactly 0.6 s.
    now_ += d;
    ++woke_;
    cv_.notify_all();
  }

  // One interval: waits until the reporter sleeps, wakes it, and waits until
  // it sleeps again or `task` has ended.
  void step(const b2::rt::Task<void>& task) {
    std::unique_lock lock(mutex_);
    ASSERT_TRUE(cv_.wait_for(lock, 5s, [&] { return sleeping_ > 0; }));
    // Read under the same lock that grants the release, so the sleeper cannot wake between the two
    // and go unnoticed.
    const int woke_before = woke_;
    ++released_;
    cv_.notify_all();
    ASSERT_TRUE(cv_.wait_for(lock, 5s, [&] { return woke_ > woke_before; }));
    // The sleeper needs the mutex to sleep again, so it must be free while this polls. Polling is
    // used because the end of a task does not signal cv_; 5000 rounds of 1 ms give it about 5 s.
    lock.unlock();
    for (int i = 0; i < 5000; ++i) {
      if (task.ready()) return;
      lock.lock();
      bool asleep = sleeping_ > 0;
      lock.unlock();
      if (asleep) return;
      std::this_thread::sleep_for(1ms);
    }
    FAIL() << "reporter neither slept again nor ended";
  }

  // Moves the clock without a wake-up (time spent inside one cycle).
  void advance(std::chrono::milliseconds d) {
    std::lock_guard lock(mutex_);
    now_ += d;
  }

 private:
  b2::platform::Clock* before_;
  std::mutex mutex_;
  std::condition_variable cv_;
  // Starts at the clock's epoch; the reporter's results depend on differences between readings.
  std::chrono::steady_clock::time_point now_{};  // guarded by mutex_
  int sleeping_ = 0;                             // guarded by mutex_
  // Wake-ups granted by step() and not yet taken by a sleeper.
  int released_ = 0;                             // guarded by mutex_
  // Grows with each wake-up and is never reset, so step() can tell a new one from an earlier one.
  int woke_ = 0;                                 // guarded by mutex_
};

// One reporter with everything it uses. The task is declared last and so destroyed first, while
// the ticker and the recorder still exist.
struct Reporter {
  b2::test::EventRecorder events;
  ManualTicker ticker;
  std::shared_ptr<PassState> state = std::make_shared<PassState>();
  std::shared_ptr<ReporterControl> control = std::make_shared<ReporterControl>();
  b2::rt::Task<void> task;

  void start(std::uint64_t bytes_total, std::uint32_t files_total, std::chrono::milliseconds interval = 200ms) {
    task = report_progress(events.sink(), bytes_total, files_total, state, control, ticker.settings(interval));
  }
  // Throws when there is no record i, which fails the test, so callers check the number of events
  // first where it matters.
  nlohmann::json record(std::size_t i) const { return nlohmann::json::parse(events.payloads().at(i)); }
  ~Reporter() {
    // Never leave the task blocked in the fake sleep.
    state->stop = true;
    while (task.valid() && !task.ready()) ticker.step(task);
  }
};

}  // namespace

// Bytes that arrive together with stop are not reported: stop wins over a pending change.
TEST(ProgressReporter, SilentFirstIntervalSendsNothingAndStopEndsWithoutRecord) {
  Reporter r;
  r.start(1000, 2);
  r.ticker.step(r.task);
  r.ticker.step(r.task);
  EXPECT_EQ(r.events.size(), 0u);
  r.state->bytes_downloaded = 10;
  r.state->stop = true;
  r.ticker.step(r.task);
  ASSERT_TRUE(r.task.wait_for(5s));
  EXPECT_EQ(r.events.size(), 0u);
}

// 1000 bytes in 0.2 s give 5000 per second. The record that shows completion is also the last one,
// with no second closing record. The payload is compared as text, which pins field order and
// number format too.
TEST(ProgressReporter, EverythingDoneInFirstIntervalGivesExactlyOneRecord) {
  Reporter r;
  r.start(1000, 3);
  r.state->set_current_file("Data\\c.pak");
  r.state->bytes_downloaded = 1000;
  r.state->files_done = 3;
  r.ticker.step(r.task);
  ASSERT_TRUE(r.task.wait_for(5s));
  ASSERT_EQ(r.events.size(), 1u);
  EXPECT_EQ(r.events.events[0].first, "patch-progress");
  EXPECT_EQ(r.events.payloads()[0],
            R"({"status":"downloading","current_file":"Data\\c.pak","files_total":3,"files_done":3,)"
            R"("bytes_downloaded":1000,"bytes_total":1000,"speed_bps":5000,"percent":100.0,"eta_seconds":0})");
}

// A silent interval leaves the speed sample where it was, so the next speed covers the whole
// stall. Fractions of a second in the ETA are dropped: 9000 / 5000 is 1.8 and gives 1, and later
// 7800 / 1000 gives 7.
TEST(ProgressReporter, SpeedIsAveragedOverAStallAndPercentAndEtaFollow) {
  Reporter r;
  r.start(10'000, 2);
  r.state->bytes_downloaded = 1000;
  r.ticker.step(r.task);  // t = 0.2 s
  ASSERT_EQ(r.events.size(), 1u);
  auto a = r.record(0);
  EXPECT_EQ(a["speed_bps"], 5000);
  EXPECT_EQ(a["percent"], 10.0);
  EXPECT_EQ(a["eta_seconds"], 1);                     // 9000 / 5000
  for (int i = 0; i < 5; ++i) r.ticker.step(r.task);  // a stall of 1 s
  EXPECT_EQ(r.events.size(), 1u);
  r.state->bytes_downloaded = 2200;
  r.ticker.step(r.task);  // t = 1.4 s: 1200 bytes over 1.2 s
  ASSERT_EQ(r.events.size(), 2u);
  auto b = r.record(1);
  EXPECT_EQ(b["speed_bps"], 1000);
  EXPECT_EQ(b["percent"], 22.0);
  EXPECT_EQ(b["eta_seconds"], 7);
  EXPECT_EQ(b["files_done"], 0);
  // A finished file alone is a change.
  r.state->files_done = 1;
  r.ticker.step(r.task);
  ASSERT_EQ(r.events.size(), 3u);
  EXPECT_EQ(r.record(2)["files_done"], 1);
  // No bytes have come since the sample at 1.4 s, so the speed falls to 0 although a record is
  // sent.
  EXPECT_EQ(r.record(2)["speed_bps"], 0);
  EXPECT_FALSE(r.task.ready());
}

// A speed needs more than 0.1 s since the sample. Until then the sample stays, so the bytes still
// differ from it and each interval sends a record. At 0.15 s, 100 / 0.15 is 666.67, cut to 666.
TEST(ProgressReporter, ShortElapsedGivesNoSpeedAndKeepsTheSample) {
  Reporter r;
  r.start(1000, 1, 50ms);
  r.state->bytes_downloaded = 100;
  r.ticker.step(r.task);  // 0.05 s since the sample
  ASSERT_EQ(r.events.size(), 1u);
  EXPECT_EQ(r.record(0)["speed_bps"], 0);
  r.ticker.step(r.task);  // still 100 bytes against a sample of 0: a record, 0.1 s is not enough
  ASSERT_EQ(r.events.size(), 2u);
  EXPECT_EQ(r.record(1)["speed_bps"], 0);
  r.ticker.step(r.task);  // 0.15 s: 100 bytes over the whole time
  ASSERT_EQ(r.events.size(), 3u);
  EXPECT_EQ(r.record(2)["speed_bps"], 666);
  r.ticker.step(r.task);  // sample taken: nothing moved
  EXPECT_EQ(r.events.size(), 3u);
}

// Unclamped, 1500 of 1000 would be 150 percent with -500 bytes left, which would wrap to a huge
// ETA in unsigned arithmetic.
TEST(ProgressReporter, BytesBeyondTotalGivePercent100AndEta0) {
  Reporter r;
  r.start(1000, 2);
  r.state->bytes_downloaded = 1500;
  r.ticker.step(r.task);
  ASSERT_EQ(r.events.size(), 1u);
  auto a = r.record(0);
  EXPECT_EQ(a["percent"], 100.0);
  EXPECT_EQ(a["eta_seconds"], 0);
  EXPECT_GT(a["speed_bps"].get<std::uint64_t>(), 0u);
}

// A total of 0 must not be divided by. Having 0 of 0 bytes is not enough to end the task either:
// the second record comes only once both files are done.
TEST(ProgressReporter, ZeroBytesTotalKeepsPercentZero) {
  Reporter r;
  r.start(0, 2);
  r.state->files_done = 1;
  r.ticker.step(r.task);
  ASSERT_EQ(r.events.size(), 1u);
  EXPECT_EQ(r.record(0)["percent"], 0.0);
  r.state->files_done = 2;
  r.ticker.step(r.task);
  ASSERT_TRUE(r.task.wait_for(5s));
  EXPECT_EQ(r.record(1)["percent"], 0.0);
}

TEST(ProgressReporter, PoisonedCurrentFileIsSentEmpty) {
  Reporter r;
  r.start(100, 1);
  r.state->set_current_file("a.bin");
  r.state->poison_current_file();
  r.state->bytes_downloaded = 100;
  r.state->files_done = 1;
  r.ticker.step(r.task);
  ASSERT_TRUE(r.task.wait_for(5s));
  EXPECT_EQ(r.record(0)["current_file"], "");
}

TEST(ProgressReporter, EndsAfterEveryTaskEndedEvenWithoutEndCondition) {
  {
    // Nothing moved since the last record: ends without one.
    Reporter r;
    r.start(100, 2);
    r.state->bytes_downloaded = 50;
    r.ticker.step(r.task);
    ASSERT_EQ(r.events.size(), 1u);
    // With 50 of 100 bytes and 0 of 2 files, the totals would never be reached; this flag is what
    // ends the task.
    r.control->tasks_ended = true;
    r.ticker.step(r.task);
    ASSERT_TRUE(r.task.wait_for(5s));
    EXPECT_EQ(r.events.size(), 1u);
  }
  {
    // Something moved: one last record, then the end.
    Reporter r;
    r.start(100, 2);
    r.state->bytes_downloaded = 50;
    r.state->files_done = 1;
    r.control->tasks_ended = true;
    r.ticker.step(r.task);
    ASSERT_TRUE(r.task.wait_for(5s));
    ASSERT_EQ(r.events.size(), 1u);
    EXPECT_EQ(r.record(0)["files_done"], 1);
  }
}

TEST(ProgressReporter, FailingSinkDoesNotStopReporting) {
  auto state = std::make_shared<PassState>();
  ManualTicker ticker;
  int calls = 0;
  EventSink sink = [&](std::string_view, std::string_view) -> b2::Status {
    ++calls;
    return b2::fail("no view");
  };
  // Runs with no control object. There is no Reporter destructor here, so the second step must
  // complete both totals to end the task before the locals it refers to go away.
  auto task = report_progress(sink, 100, 2, state, nullptr, ticker.settings());
  state->bytes_downloaded = 10;
  ticker.step(task);
  state->bytes_downloaded = 100;
  state->files_done = 2;
  ticker.step(task);
  ASSERT_TRUE(task.wait_for(5s));
  EXPECT_EQ(calls, 2);
}
