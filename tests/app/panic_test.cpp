/*
 * Checks the panic report inside the running process: the records written to the log, the place
 * and text read out of an exception in flight, the names in a backtrace, and the hook that reports
 * tasks which throw on the pool. Tests that look at log text hold a LogCapture and search what it
 * collected, so the capture has to exist before the code that logs.
 */
#include "app/panic.hpp"

#include <optional>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "kit/log_capture.hpp"
#include "platform/runtime.hpp"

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
  // Frame 0 has to follow the heading directly, indented by two spaces, so an empty trace does not
  // match.
  EXPECT_TRUE(std::regex_search(s, std::regex(R"(\[app_lib\]\[ERROR\] backtrace:\n  0: )"))) << s;
}

TEST(LogPanic, PayloadAndLocationOfTheExceptionInFlight) {
  // The exception counts as current only inside its catch block, so each call that inspects it is
  // made there.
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
    // An int carries no message, which gives nullopt and not an empty text; the log shows such a
    // payload as "(payload necunoscut)".
    EXPECT_EQ(b2::app::panic_info_of_current_exception().payload, std::nullopt);
  }
}

TEST(Backtrace, NamesTheCallersDemangled) {
  std::string bt = b2::app::capture_backtrace();
  // gtest builds this class name from the suite and test names, so renaming either one means
  // changing the text searched for.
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
  // Both tasks have been waited for by now, so their reports are finished before the capture of
  // stderr ends.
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
