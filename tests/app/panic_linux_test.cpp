#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "app/log_setup.hpp"
#include "app/panic.hpp"
#include "kit/mirror_server.hpp"
#include "kit/stack_overflow.hpp"
#include "platform/runtime.hpp"

namespace fs = std::filesystem;

// The functions the tests throw from have external linkage on purpose: stack
// frames are named from the executable's exported symbols.

// Child-process checks: the report reaches the log files and the process
// ends as the failure would have ended it.
class PanicDeath : public ::testing::Test {
 protected:
  // The child is this binary started again: it finds the parent's folder in
  // the environment.
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    if (const char* d = std::getenv("B2_PANIC_TEST_DIR")) {
      dir_ = d;
      return;
    }
    owned_.emplace();
    dir_ = owned_->path();
    ::setenv("B2_PANIC_TEST_DIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    if (!owned_) return;
    ::unsetenv("B2_PANIC_TEST_DIR");
    owned_.reset();
  }
  std::optional<b2::test::TempDir> owned_;  // in the parent only; a child uses the parent's
  fs::path dir_;
};

[[gnu::noinline]] void thrower_on_a_thread() { throw std::runtime_error("nobody catches this"); }

TEST_F(PanicDeath, AnUncaughtExceptionIsLoggedThenAborts) {
  auto log = dir_ / "patcher.log";
  EXPECT_EXIT(
      {
        if (!b2::app::setup_logging((dir_ / "default.log").string(), log.string())) std::_Exit(3);
        b2::app::install_panic_hook();
        std::thread t(thrower_on_a_thread);
        t.join();
      },
      ::testing::KilledBySignal(SIGABRT), "");
  std::string s = b2::test::read_if_present(log);
  EXPECT_TRUE(std::regex_search(s, std::regex(R"(\]\[app_lib\]\[ERROR\] PANIC la <unknown>: nobody catches this\n)")))
      << s;
  // Nothing was unwound before the report: the thrower is on the stack.
  EXPECT_NE(s.find("thrower_on_a_thread"), std::string::npos) << s;
  // Reported once, not a second time for the abort that follows.
  EXPECT_EQ(s.find("SIGABRT"), std::string::npos) << s;
  EXPECT_EQ(b2::test::read_if_present(dir_ / "default.log"), s);
}

TEST_F(PanicDeath, AFatalSignalIsReportedToTheFilesThenEndsTheProcess) {
  auto log = dir_ / "patcher.log";
  EXPECT_EXIT(
      {
        b2::app::set_fatal_report_files({log.string()});
        b2::app::install_panic_hook();
        ::raise(SIGSEGV);
      },
      ::testing::KilledBySignal(SIGSEGV), "");
  std::string s = b2::test::read_if_present(log);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(
      s, m,
      std::regex(
          R"(^(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[app_lib\]\[ERROR\] )PANIC la [^\n]*: fatal signal SIGSEGV[^\n]*\n)")))
      << s;
  std::string rest = m.suffix();
  EXPECT_TRUE(std::regex_search(
      rest, std::regex(R"(^\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[app_lib\]\[ERROR\] backtrace:\n)")))
      << rest;
  // At least a few frames, one per line.
  EXPECT_GT(std::count(rest.begin(), rest.end(), '\n'), 3);
}

TEST_F(PanicDeath, AFaultIsReportedOnce) {
  auto log = dir_ / "patcher.log";
  EXPECT_EXIT(
      {
        b2::app::set_fatal_report_files({log.string()});
        b2::app::install_panic_hook();
        ::kill(::getpid(), SIGBUS);
      },
      ::testing::KilledBySignal(SIGBUS), "");
  std::string s = b2::test::read_if_present(log);
  std::size_t first = s.find("PANIC la ");
  ASSERT_NE(first, std::string::npos) << s;
  EXPECT_EQ(s.find("PANIC la ", first + 1), std::string::npos) << s;
}

// A pool thread's stack has no room left for the handler once it has
// overflowed: the report comes only from a signal stack of the thread's own.
TEST_F(PanicDeath, AStackOverflowOnAPoolThreadIsReported) {
  auto log = dir_ / "patcher.log";
  EXPECT_EXIT(
      {
        b2::app::set_fatal_report_files({log.string()});
        b2::app::install_panic_hook();
        (void)b2::rt::spawn([] { return b2::test::overflow_the_stack(0); }).wait();
      },
      ::testing::KilledBySignal(SIGSEGV), "");
  std::string s = b2::test::read_if_present(log);
  EXPECT_TRUE(std::regex_search(
      s, std::regex(R"(\[app_lib\]\[ERROR\] PANIC la [^\n]*: fatal signal SIGSEGV at address 0x[0-9a-f]+\n)")))
      << s;
  EXPECT_NE(s.find("backtrace:\n"), std::string::npos) << s;
}
