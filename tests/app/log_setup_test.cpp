#include "app/log_setup.hpp"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "kit/fault_file_system.hpp"
#include "kit/mirror_server.hpp"
#include "log_file_util.hpp"
#include "platform/log.hpp"
#include "platform/os_error.hpp"

namespace fs = std::filesystem;
using b2::app::KeepOneFileSink;
using b2::test::fill;
using b2::test::line_length;
using b2::test::open_sink;
using b2::test::SinkGuard;
using b2::test::slurp;
using b2::test::TempDir;

namespace {

TEST(KeepOneFile, FullAfterTheLineRotatesAndTheNewFileHoldsOnlyThatLine) {
  TempDir t;
  auto p = t.path() / "patcher.log";
  fill(p, 9'999'990);
  SinkGuard guard;
  auto sink = open_sink(p);
  ASSERT_TRUE(sink);
  b2::log::set_sinks({sink});
  std::string text(50 - 39, 'a');  // a line of exactly 50 bytes
  ASSERT_EQ(line_length(text), 50u);
  b2::log::info(b2::log::kApp, "{}", text);
  std::string got = slurp(p);
  EXPECT_EQ(got.size(), 50u);
  EXPECT_TRUE(got.ends_with(text + "\n"));
  EXPECT_EQ(sink->tracked_size(), 50u);
  // No numbered or dated copy remains.
  EXPECT_EQ(std::distance(fs::directory_iterator(t.path()), fs::directory_iterator()), 1);
}

TEST(KeepOneFile, ExactlyAtTheLimitAtOpenIsBegunAnewBeforeAnyLine) {
  TempDir t;
  auto p = t.path() / "patcher.log";
  fill(p, 10'000'000);
  auto sink = open_sink(p);
  ASSERT_TRUE(sink);
  EXPECT_EQ(fs::file_size(p), 0u);
  EXPECT_EQ(sink->tracked_size(), 0u);
}

TEST(KeepOneFile, JustBelowTheLimitIsKeptUntilTheFirstLine) {
  TempDir t;
  auto p = t.path() / "patcher.log";
  fill(p, 9'999'999);
  SinkGuard guard;
  auto sink = open_sink(p);
  ASSERT_TRUE(sink);
  EXPECT_EQ(fs::file_size(p), 9'999'999u);
  b2::log::set_sinks({sink});
  b2::log::info(b2::log::kApp, "first");
  EXPECT_EQ(fs::file_size(p), line_length("first"));
}

TEST(KeepOneFile, OneLineLongerThanTheLimitIsWrittenWholeIntoAnEmptyFile) {
  TempDir t;
  auto p = t.path() / "patcher.log";
  SinkGuard guard;
  auto sink = open_sink(p);
  ASSERT_TRUE(sink);
  b2::log::set_sinks({sink});
  std::string big(10'000'100, 'b');
  b2::log::info(b2::log::kApp, "{}", big);
  EXPECT_EQ(fs::file_size(p), line_length(big));
  // The next line does not fit: the file begins anew with it.
  b2::log::info(b2::log::kApp, "after");
  EXPECT_EQ(fs::file_size(p), line_length("after"));
}

TEST(KeepOneFile, LinesAreInTheFileWhenTheWriteReturnsAndAppendToOldContents) {
  TempDir t;
  auto p = t.path() / "patcher.log";
  // Binary: a text stream on Windows would end the line with "\r\n".
  std::ofstream(p, std::ios::binary) << "older line\n";
  SinkGuard guard;
  auto sink = open_sink(p);
  ASSERT_TRUE(sink);
  b2::log::set_sinks({sink});
  b2::log::warn(b2::log::kPatcher, "disk\nfull");
  std::string got = slurp(p);
  const std::regex line(
      R"(older line\n\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[app_lib::patcher\]\[WARN\] disk\nfull\n)");
  EXPECT_TRUE(std::regex_match(got, line)) << got;
}

TEST(KeepOneFile, ALineTheDiskRefusesIsReportedAndWrittenInFrontOfTheNext) {
  TempDir t;
  auto p = t.path() / "patcher.log";
  // The file is opened through the failing disk, which outlives it.
  b2::test::FaultFileSystem disk(
      {{.op = b2::test::FileOp::write, .path_suffix = "patcher.log", .error = ENOSPC, .times = 1}});
  b2::test::ScopedFileSystem use_disk(disk);
  auto sink = open_sink(p);
  ASSERT_TRUE(sink);
  SinkGuard guard;
  b2::log::set_sinks({sink});
  {
    testing::internal::CaptureStderr();
    b2::log::info(b2::log::kApp, "first");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("cannot write log file " + p.string() + ": " + b2::platform::system_error_text(ENOSPC)),
              std::string::npos)
        << err;
    EXPECT_EQ(fs::file_size(p), 0u);
    EXPECT_EQ(sink->tracked_size(), 0u);

    b2::log::info(b2::log::kApp, "second");
  }
  std::string got = slurp(p);
  EXPECT_EQ(got.size(), line_length("first") + line_length("second"));
  EXPECT_EQ(got.find("] first\n"), line_length("first") - 8) << got;
  EXPECT_TRUE(got.ends_with("] second\n")) << got;
  EXPECT_EQ(sink->tracked_size(), got.size());
}

TEST(KeepOneFile, AWriteThatTakesPartOfTheLineIsFollowedUntilTheLineIsWhole) {
  TempDir t;
  auto p = t.path() / "patcher.log";
  b2::test::FaultFileSystem disk({{.op = b2::test::FileOp::write, .path_suffix = "patcher.log", .accept = 7}});
  b2::test::ScopedFileSystem use_disk(disk);
  auto sink = open_sink(p);
  ASSERT_TRUE(sink);
  SinkGuard guard;
  b2::log::set_sinks({sink});
  b2::log::info(b2::log::kApp, "a line written seven bytes at a time");
  std::string got = slurp(p);
  EXPECT_EQ(got.size(), line_length("a line written seven bytes at a time"));
  EXPECT_TRUE(got.ends_with("] a line written seven bytes at a time\n")) << got;
}

TEST(KeepOneFile, OpeningInAMissingFolderFails) {
  TempDir t;
  auto sink = KeepOneFileSink::open((t.path() / "no" / "patcher.log").string());
  EXPECT_FALSE(sink.has_value());
}

TEST(LogSetup, FourTargetsAndEveryModuleReachesBothFiles) {
  TempDir t;
  SinkGuard guard;
  auto def = t.path() / "share" / "com.brimholt2.launcher" / "logs" / "Brimholt2.log";
  auto own = t.path() / "data" / "patcher.log";
  auto r = b2::app::setup_logging(def.string(), own.string());
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(b2::log::sinks().size(), 4u);
  b2::log::write("some::module", b2::log::Level::trace, "t-record");
  b2::log::debug("shell", "d-record");
  b2::log::info(b2::log::kApp, "i-record");
  for (const auto& f : {def, own}) {
    std::string got = slurp(f);
    EXPECT_NE(got.find("[some::module][TRACE] t-record\n"), std::string::npos) << f;
    EXPECT_NE(got.find("[shell][DEBUG] d-record\n"), std::string::npos) << f;
    EXPECT_NE(got.find("[app_lib][INFO] i-record\n"), std::string::npos) << f;
  }
}

TEST(LogSetup, FailsWhenAFolderCannotBeCreated) {
  TempDir t;
  SinkGuard guard;
  std::ofstream(t.path() / "blocker") << "x";
  auto before = b2::log::sinks();
  auto r = b2::app::setup_logging((t.path() / "ok.log").string(), (t.path() / "blocker" / "patcher.log").string());
  EXPECT_FALSE(r.has_value());
  EXPECT_EQ(b2::log::sinks(), before);
}

}  // namespace
