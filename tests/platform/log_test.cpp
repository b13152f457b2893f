/*
 * Captures what the log calls write and checks the layout of a line: date, time, target and level
 * in brackets, then the message.
 */
#include "platform/log.hpp"

#include <regex>

#include <gtest/gtest.h>

#include "kit/log_capture.hpp"

TEST(Log, LineFormatHasUtcDateTimeTargetAndUpperCaseLevel) {
  std::string text;
  std::vector<std::string> got;
  {
    b2::test::LogCapture logs;
    b2::log::info(b2::log::kApp, "{} Launcher v{} starting", "Brimholt2", "1.2.1");
    b2::log::warn(b2::log::kPatcher, "two\nlines");
    b2::log::error(b2::log::kNet, "e");
    b2::log::debug(b2::log::kLauncher, "d");
    b2::log::write("other::module", b2::log::Level::trace, "t");
    // Copied out while the capture is alive; the checks below run after it has ended.
    text = logs.text();
    got = logs.lines();
  }
  // Five calls give six lines, since the warning's message holds a line break.
  ASSERT_EQ(got.size(), 6u);
  const std::regex head(R"(^\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[([a-z_:]+)\]\[([A-Z]+)\] (.*)$)");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(got[0], m, head)) << got[0];
  EXPECT_EQ(m[1], "app_lib");
  EXPECT_EQ(m[2], "INFO");
  EXPECT_EQ(m[3], "Brimholt2 Launcher v1.2.1 starting");
  ASSERT_TRUE(std::regex_match(got[1], m, head));
  EXPECT_EQ(m[2], "WARN");
  // The part after the break stands alone, without a head of its own.
  EXPECT_EQ(got[2], "lines");
  ASSERT_TRUE(std::regex_match(got[3], m, head));
  EXPECT_EQ(m[2], "ERROR");
  ASSERT_TRUE(std::regex_match(got[4], m, head));
  EXPECT_EQ(m[2], "DEBUG");
  ASSERT_TRUE(std::regex_match(got[5], m, head));
  EXPECT_EQ(m[1], "other::module");
  EXPECT_EQ(m[2], "TRACE");
  EXPECT_EQ(text.find('\r'), std::string::npos);
}
