/*
 * Checks the state that the tasks of a pass share: counters that add up across threads, a first
 * error with one winner, and a current file name that reads empty once poisoned.
 */
#include "patcher/pass_state.hpp"

#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace b2::patcher {
namespace {

TEST(PassState, StartsEmpty) {
  PassState s;
  EXPECT_EQ(s.bytes_downloaded.load(), 0u);
  EXPECT_EQ(s.files_done.load(), 0u);
  EXPECT_FALSE(s.stop.load());
  EXPECT_EQ(s.current_file(), "");
  EXPECT_EQ(s.take_first_error(), std::nullopt);
}

TEST(PassState, FirstErrorKeepsTheFirstFailure) {
  PassState s;
  EXPECT_TRUE(s.offer_first_error("one"));
  EXPECT_FALSE(s.offer_first_error("two"));
  EXPECT_EQ(s.take_first_error(), "one");
}

TEST(PassState, FirstErrorHasOneWinnerUnderContention) {
  PassState s;
  std::atomic<int> won{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      // Each thread offers its own text, so exactly one of the eight calls may return true; the
      // test leaves open which.
      if (s.offer_first_error(fmt::format("e{}", i))) won.fetch_add(1);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(won.load(), 1);
  EXPECT_TRUE(s.take_first_error().has_value());
}

TEST(PassState, CountersAddUpAcrossThreads) {
  PassState s;
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i)
    threads.emplace_back([&] {
      // Relaxed adds are enough because the joins come before the loads: 3 threads, 10000 adds of
      // 7, give 210000.
      for (int k = 0; k < 10000; ++k) s.bytes_downloaded.fetch_add(7, std::memory_order_relaxed);
      s.files_done.fetch_add(1, std::memory_order_relaxed);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(s.bytes_downloaded.load(), 3u * 10000u * 7u);
  EXPECT_EQ(s.files_done.load(), 3u);
}

TEST(PassState, PoisonedCurrentFileReadsEmptyAndRefusesChanges) {
  PassState s;
  EXPECT_TRUE(s.set_current_file("Data/a.pak"));
  EXPECT_EQ(s.current_file(), "Data/a.pak");
  // A poisoned name must not throw at its readers; it reads as empty and later sets return false.
  s.poison_current_file();
  EXPECT_EQ(s.current_file(), "");
  EXPECT_FALSE(s.set_current_file("b.pak"));
  EXPECT_EQ(s.current_file(), "");
}

}  // namespace
}  // namespace b2::patcher
