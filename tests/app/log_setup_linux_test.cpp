// The log files' cases that only Linux has: a folder that refuses an
// unprivileged writer, the TZ variable, and the XDG data folder.
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "kit/log_capture.hpp"
#include "kit/mirror_server.hpp"
#include "kit/unprivileged.hpp"
#include "log_file_util.hpp"

namespace fs = std::filesystem;
using b2::test::fill;
using b2::test::line_length;
using b2::test::open_sink;
using b2::test::SinkGuard;
using b2::test::slurp;
using b2::test::TempDir;

namespace {

TEST(KeepOneFile, AFullFileThatCannotBeDeletedAtOpenIsReportedAndTriedAgainLater) {
  b2::test::as_unprivileged_user([] {
    TempDir t;
    auto dir = t.path() / "logs";
    fs::create_directory(dir);
    auto p = dir / "patcher.log";
    fill(p, 10'000'000);
    fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
    SinkGuard guard;
    testing::internal::CaptureStderr();
    auto sink = open_sink(p);
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(sink);
    EXPECT_NE(err.find("cannot delete full log file"), std::string::npos) << err;
    EXPECT_EQ(fs::file_size(p), 10'000'000u);

    b2::log::set_sinks({sink});
    testing::internal::CaptureStderr();
    b2::log::info(b2::log::kApp, "first");
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("cannot delete full log file"), std::string::npos) << err;
    EXPECT_EQ(fs::file_size(p), 10'000'000u);

    fs::permissions(dir, fs::perms::owner_all);
    b2::log::info(b2::log::kApp, "second");
    std::string got = slurp(p);
    EXPECT_EQ(got.size(), line_length("first") + line_length("second"));
    // The kept line goes first, in front of the one that found the way clear.
    EXPECT_EQ(got.find("] first\n"), line_length("first") - 8) << got;
    EXPECT_TRUE(got.ends_with("] second\n")) << got;
  });
}

TEST(LogSetup, TimesAreUtcWhateverTheLocalZone) {
  const char* old = std::getenv("TZ");
  std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("TZ", "XYZ-14", 1);  // fourteen hours east of UTC
  ::tzset();
  std::string got;
  std::string before, after;
  {
    b2::test::LogCapture logs;
    auto stamp = [] {
      std::time_t now = std::time(nullptr);
      std::tm tm{};
      ::gmtime_r(&now, &tm);
      char buf[32];
      std::strftime(buf, sizeof buf, "[%Y-%m-%d][%H:%M:%S]", &tm);
      return std::string(buf);
    };
    before = stamp();
    b2::log::info(b2::log::kApp, "when");
    after = stamp();
    got = logs.text();
  }
  if (saved) {
    ::setenv("TZ", saved->c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
  EXPECT_TRUE(got.find(before + "[app_lib][INFO] when\n") != std::string::npos ||
              got.find(after + "[app_lib][INFO] when\n") != std::string::npos)
      << got << " vs " << before;
}

TEST(LogSetup, DefaultLogFileFollowsTheUserDataFolder) {
  const char* old = std::getenv("XDG_DATA_HOME");
  std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("XDG_DATA_HOME", "/x/share", 1);
  EXPECT_EQ(b2::app::default_log_file("/opt/b2"), "/x/share/com.brimholt2.launcher/logs/Brimholt2.log");
  if (saved) {
    ::setenv("XDG_DATA_HOME", saved->c_str(), 1);
  } else {
    ::unsetenv("XDG_DATA_HOME");
  }
  EXPECT_EQ(b2::app::patcher_log_file("/d"), "/d/patcher.log");
}

}  // namespace
