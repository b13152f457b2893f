// The panic report of a real process: each way of failing leaves the two
// records in both log files, once, and the process ends with the code the
// failure has on Windows.
#include <cstdint>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "kit/mirror_server.hpp"
#include "kit/run_program.hpp"
#include "platform/path_text.hpp"

namespace {

const std::string kHead = R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[app_lib\]\[ERROR\] )";

TEST(WindowsPanic, EachFailureLeavesTheTwoRecordsInBothLogFiles) {
  struct Case {
    std::string what;
    std::uint32_t code;
    std::string first;  // record 1 after "PANIC la "
  };
  const Case cases[] = {
      {"task", 0, R"(\S*panic_child\.cpp:\d+:\d+: task went wrong)"},
      // abort() after the report: the C runtime's code 3, and no second report.
      {"uncaught", 3, "<unknown>: nobody catches this"},
      {"access", 0xC0000005u, "pc 0x[0-9a-f]+: fatal signal SIGSEGV at address 0x10"},
      {"divide", 0xC0000094u, "pc 0x[0-9a-f]+: fatal signal SIGFPE"},
      {"abort", 3, "<unknown>: fatal signal SIGABRT"},
      {"overflow", 0xC00000FDu, "pc 0x[0-9a-f]+: fatal signal SIGSEGV"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    b2::test::TempDir dir;
    const int code = b2::test::run_program({B2_PANIC_CHILD, c.what, b2::platform::path_to_utf8(dir.path())});
    EXPECT_EQ(static_cast<std::uint32_t>(code), c.code);
    const std::string s = b2::test::read_if_present(dir.path() / "patcher.log");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(s, m, std::regex("(^|\n)" + kHead + "PANIC la " + c.first + "\n"))) << s;
    const std::string rest = m.suffix();
    // The stack follows at once, its frames in the child's own module.
    EXPECT_TRUE(std::regex_search(rest, std::regex("^" + kHead + "backtrace:\n")));
    EXPECT_TRUE(std::regex_search(rest, std::regex(R"(b2-panic-child\.exe)", std::regex::icase))) << rest;
    EXPECT_EQ(rest.find("PANIC la "), std::string::npos) << s;
    EXPECT_EQ(b2::test::read_if_present(dir.path() / "default.log"), s);
  }
}

}  // namespace
