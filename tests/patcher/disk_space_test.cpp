#include <filesystem>
#include <map>
#include <vector>

#include <gtest/gtest.h>

#include "pass_test_util.hpp"
#include "patcher/disk_space.hpp"
#include "platform/disk_space.hpp"

using namespace b2::patcher;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// A free-space query that answers from a table of per-folder answers, in turn.
struct FakeDisk {
  std::map<std::string, std::vector<b2::Result<std::uint64_t>>> answers;
  std::vector<std::string> asked;
  std::vector<std::chrono::milliseconds> pauses;

  DiskCheckSettings settings() {
    DiskCheckSettings s;
    s.free_space = [this](const fs::path& p) -> b2::Result<std::uint64_t> {
      asked.push_back(p.string());
      auto& list = answers[p.string()];
      if (list.empty()) return b2::fail("No such device (os error 19)");
      auto a = list.front();
      list.erase(list.begin());
      return a;
    };
    s.sleep = [this](std::chrono::milliseconds d) { pauses.push_back(d); };
    return s;
  }
};

}  // namespace

TEST(DiskSpace, CandidatesAreTheFolderThenTheRoot) {
  EXPECT_EQ(disk_candidates("/home/p/game"), (std::vector<fs::path>{"/home/p/game", "/"}));
  EXPECT_EQ(disk_candidates("/"), (std::vector<fs::path>{"/"}));
}

TEST(DiskSpace, EnoughOrExactlyEnoughGoesOn) {
  for (std::uint64_t free : {1'000'000ull, 1'000'001ull}) {
    FakeDisk d;
    d.answers["/g"] = {free};
    b2::test::LogCapture logs;
    EXPECT_TRUE(check_disk_space({"/g", "/"}, 1'000'000, d.settings()));
    EXPECT_EQ(d.asked, std::vector<std::string>{"/g"});
    EXPECT_TRUE(d.pauses.empty());
    EXPECT_TRUE(logs.lines().empty());
  }
}

TEST(DiskSpace, TooLittleSpaceFailsWithRoundedMegabytes) {
  FakeDisk d;
  d.answers["/g"] = {1'000'000ull};
  b2::test::LogCapture logs;
  auto r = check_disk_space({"/g", "/"}, 3'000'000, d.settings());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Not enough disk space: need 3 MB, have 1 MB free");
  EXPECT_TRUE(logs.has("ERROR Not enough disk space: need 3 MB, have 1 MB free"));
}

TEST(DiskSpace, FolderQueryFailingThenRootDecides) {
  FakeDisk d;
  d.answers["/"] = {5'000'000ull};
  b2::test::LogCapture logs;
  auto r = check_disk_space({"/g", "/"}, 3'000'000, d.settings());
  ASSERT_TRUE(r);
  EXPECT_EQ(d.pauses, (std::vector<std::chrono::milliseconds>{150ms, 300ms, 450ms}));
  EXPECT_EQ(logs.lines(), (std::vector<std::string>{
                              "WARN Disk space query failed for /g on attempt 1: No such device (os error 19)",
                              "WARN Disk space query failed for /g on attempt 2: No such device (os error 19)",
                              "WARN Disk space query failed for /g on attempt 3: No such device (os error 19)",
                          }));
}

TEST(DiskSpace, ZeroAnswersAreRetriedAndLaterAnswerDecides) {
  FakeDisk d;
  d.answers["/g"] = {0ull, 0ull, 10ull};
  b2::test::LogCapture logs;
  auto r = check_disk_space({"/g", "/"}, 20, d.settings());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Not enough disk space: need 0 MB, have 0 MB free");
  EXPECT_EQ(d.pauses, (std::vector<std::chrono::milliseconds>{150ms, 300ms}));
  EXPECT_TRUE(logs.has("WARN Disk space query returned 0 for /g on attempt 1"));
  EXPECT_TRUE(logs.has("WARN Disk space query returned 0 for /g on attempt 2"));
}

TEST(DiskSpace, NoAnswerAnywhereProceedsWithWarning) {
  FakeDisk d;
  d.answers["/"] = {0ull, 0ull, 0ull};
  b2::test::LogCapture logs;
  ASSERT_TRUE(check_disk_space({"/g", "/"}, 1ull << 60, d.settings()));
  EXPECT_EQ(d.pauses, (std::vector<std::chrono::milliseconds>{150ms, 300ms, 450ms, 150ms, 300ms, 450ms}));
  EXPECT_EQ(logs.count_prefix("WARN Disk space query failed for /g"), 3u);
  EXPECT_EQ(logs.count_prefix("WARN Disk space query returned 0 for / on attempt"), 3u);
  EXPECT_EQ(logs.lines().back(), "WARN Could not verify disk space after all attempts; proceeding without check");
}

TEST(DiskSpace, PlatformQueryAnswersForAFolderAndFailsForAMissingOne) {
  const fs::path dir = fs::temp_directory_path();
  auto free = b2::platform::free_disk_space(dir);
  ASSERT_TRUE(free) << free.error();
  EXPECT_GT(*free, 0u);
  auto missing = b2::platform::free_disk_space(dir / "b2-no-such-folder/x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}
