#include "app/panic.hpp"

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "app/log_setup.hpp"
#include "kit/log_capture.hpp"
#include "kit/mirror_server.hpp"
#include "platform/runtime.hpp"

namespace fs = std::filesystem;

// The tests and the functions they throw from have external linkage on
// purpose: stack frames are named from the executable's exported symbols.

TEST(LogPanic, WritesTheTwoRecords) {
  b2::test::LogCapture c;
  b2::app::log_panic({"src/app/x.cpp:10:5", "it broke"});
  b2::app::log_panic({b2::app::kUnknownLocation, std::nullopt});
  std::string s = c.text();
  EXPECT_TRUE(std::regex_search(s, std::regex(R"(\[app_lib\]\[ERROR\] PANIC la src/app/x\.cpp:10:5: it broke\n)")))
      << s;
  EXPECT_NE(s.find("PANIC la <unknown>: (payload necunoscut)\n"), std::string::npos) << s;
  EXPECT_TRUE(std::regex_search(s, std::regex(R"(\[app_lib\]\[ERROR\] backtrace:\n  0: )"))) << s;
}

TEST(LogPanic, PayloadAndLocationOfTheExceptionInFlight) {
  try {
    b2::app::panic("with a place");
  } catch (...) {
    auto info = b2::app::panic_info_of_current_exception();
    EXPECT_TRUE(info.location.find("panic_test.cpp:") != std::string::npos) << info.location;
    EXPECT_EQ(info.payload, "with a place");
  }
  try {
    throw std::runtime_error("plain");
  } catch (...) {
    auto info = b2::app::panic_info_of_current_exception();
    EXPECT_EQ(info.location, b2::app::kUnknownLocation);
    EXPECT_EQ(info.payload, "plain");
  }
  try {
    throw 42;
  } catch (...) {
    EXPECT_EQ(b2::app::panic_info_of_current_exception().payload, std::nullopt);
  }
}

TEST(Backtrace, NamesTheCallersDemangled) {
  std::string bt = b2::app::capture_backtrace();
  EXPECT_NE(bt.find("Backtrace_NamesTheCallersDemangled_Test::TestBody()"), std::string::npos) << bt;
}

[[gnu::noinline]] int task_that_fails() { b2::app::panic("task went wrong"); }

TEST(PanicHook, ATaskThatThrowsIsLoggedAndTheProcessGoesOn) {
  b2::app::install_panic_hook();
  b2::test::LogCapture c;
  testing::internal::CaptureStderr();
  auto task = b2::rt::spawn([] { return task_that_fails(); });
  const auto& r = task.wait();
  auto number = b2::rt::spawn([]() -> int { throw 7; });
  (void)number.wait();
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().find("task went wrong"), std::string::npos);
  std::string s = c.text();
  EXPECT_TRUE(std::regex_search(s, std::regex(R"(PANIC la \S*panic_test\.cpp:\d+:\d+: task went wrong\n)"))) << s;
  EXPECT_NE(s.find("PANIC la <unknown>: (payload necunoscut)\n"), std::string::npos) << s;
  EXPECT_NE(s.find("backtrace:\n"), std::string::npos);
  // The hook's caller is in the trace: a real stack, not a placeholder.
  EXPECT_NE(s.find("b2::rt::report_panic"), std::string::npos) << s;
  EXPECT_EQ(err, "");
  // Still running: another task works.
  EXPECT_EQ(b2::rt::spawn([] { return 5; }).wait().value(), 5);
}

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
