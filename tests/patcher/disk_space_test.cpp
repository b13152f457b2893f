/*
 * Checks how the folders to query are chosen and how their answers decide whether there is room,
 * with fake queries in place of real volumes. check_disk_space asks the candidates in order, up to
 * three times each, and the first usable answer settles the matter either way. An error or a zero
 * without a volume size is logged and followed by a pause that grows with the attempt. If no
 * candidate gives a usable answer, the check passes with a warning.
 */
#include <filesystem>
#include <map>
#include <vector>

#include <gtest/gtest.h>

#include "kit/fake_clock.hpp"
#include "pass_test_util.hpp"
#include "patcher/disk_space.hpp"

using namespace b2::patcher;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using b2::platform::VolumeSpace;

// A volume that says how big it is; its answers count, a zero included.
b2::Result<VolumeSpace> sized(std::uint64_t free) { return VolumeSpace{free, 1ull << 40}; }
// A file system that tells nothing of its space answers zeros throughout.
b2::Result<VolumeSpace> unsized() { return VolumeSpace{0, 0}; }

// A free-space query that answers from a table of per-folder answers, in turn.
struct FakeDisk {
  std::map<std::string, std::vector<b2::Result<VolumeSpace>>> answers;
  std::vector<std::string> asked;
  b2::test::RecordingClock clock;
  // Must be declared after clock, which it refers to; it is then also destroyed first.
  b2::test::ScopedClock use_clock{clock};
  std::vector<std::chrono::milliseconds> pauses() const { return clock.slept(); }

  DiskCheckSettings settings() {
    DiskCheckSettings s;
    // The query captures this, so the settings must not outlive the FakeDisk they came from.
    s.free_space = [this](const fs::path& p) -> b2::Result<VolumeSpace> {
      asked.push_back(p.string());
      auto& list = answers[p.string()];
      // operator[] adds an empty list for a folder that is not in the table, so a test makes a
      // folder fail simply by leaving it out. A list that runs out fails from then on.
      if (list.empty()) return b2::fail("No such device (os error 19)");
      auto a = list.front();
      list.erase(list.begin());
      return a;
    };
    return s;
  }
};

}  // namespace

TEST(DiskSpace, CandidatesAreTheFolderThenItsMountPoint) {
  struct Case {
    const char* game;
    b2::Result<fs::path> volume;
    std::vector<fs::path> want;
  };
  const Case cases[] = {
      {"/srv/games/b2", fs::path("/srv"), {"/srv/games/b2", "/srv"}},
      {"/home/p/game", fs::path("/"), {"/home/p/game", "/"}},
      // The game folder is a mount point of its own, written either way.
      {"/mnt/game", fs::path("/mnt/game"), {"/mnt/game"}},
      {"/mnt/game/", fs::path("/mnt/game"), {"/mnt/game/"}},
      {"/", fs::path("/"), {"/"}},
      {"/g", b2::fail("Permission denied (os error 13)"), {"/g"}},
  };
  // The mount point is added only if it is another folder. As fs::path values "/mnt/game/" and
  // "/mnt/game" are unequal, so the comparison has to look past the trailing slash, while the
  // result keeps the folder as it was written. If the volume lookup fails, the folder alone is
  // left.
  for (const auto& c : cases) {
    DiskCheckSettings s;
    std::vector<fs::path> asked;
    s.volume_path = [&](const fs::path& p) {
      asked.push_back(p);
      return c.volume;
    };
    EXPECT_EQ(disk_candidates(c.game, s), c.want) << c.game;
    EXPECT_EQ(asked, std::vector<fs::path>{c.game});
  }
}

TEST(DiskSpace, FullVolumeDecidesAtOnce) {
  FakeDisk d;
  // Zero bytes free on a volume of known size is a real answer, so there is no retry and "/m" is
  // not asked.
  d.answers["/g"] = {sized(0)};
  b2::test::LogCapture logs;
  auto r = check_disk_space({"/g", "/m"}, 3'000'000, d.settings());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Not enough disk space: need 3 MB, have 0 MB free");
  EXPECT_EQ(d.asked, std::vector<std::string>{"/g"});
  EXPECT_TRUE(d.pauses().empty());
  EXPECT_EQ(logs.lines(), std::vector<std::string>{"ERROR Not enough disk space: need 3 MB, have 0 MB free"});

  // Nothing to write fits on a full volume.
  FakeDisk none;
  none.answers["/g"] = {sized(0)};
  EXPECT_TRUE(check_disk_space({"/g", "/m"}, 0, none.settings()));
}

TEST(DiskSpace, EnoughOrExactlyEnoughGoesOn) {
  // The first value is the boundary: free space equal to the need is enough.
  for (std::uint64_t free : {1'000'000ull, 1'000'001ull}) {
    FakeDisk d;
    d.answers["/g"] = {sized(free)};
    b2::test::LogCapture logs;
    EXPECT_TRUE(check_disk_space({"/g", "/"}, 1'000'000, d.settings()));
    EXPECT_EQ(d.asked, std::vector<std::string>{"/g"});
    EXPECT_TRUE(d.pauses().empty());
    EXPECT_TRUE(logs.lines().empty());
  }
}

TEST(DiskSpace, TooLittleSpaceFailsWithRoundedMegabytes) {
  FakeDisk d;
  // Too little space is final. Going on to "/", which has no answers here, would end in the pass
  // with a warning instead of this error.
  d.answers["/g"] = {sized(1'000'000)};
  b2::test::LogCapture logs;
  auto r = check_disk_space({"/g", "/"}, 3'000'000, d.settings());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Not enough disk space: need 3 MB, have 1 MB free");
  EXPECT_TRUE(logs.has("ERROR Not enough disk space: need 3 MB, have 1 MB free"));
}

TEST(DiskSpace, FolderQueryFailingThenRootDecides) {
  FakeDisk d;
  d.answers["/"] = {sized(5'000'000)};
  b2::test::LogCapture logs;
  auto r = check_disk_space({"/g", "/"}, 3'000'000, d.settings());
  ASSERT_TRUE(r);
  // The pause is 150 ms times the attempt number, and the third failure is followed by one as
  // well, before the next folder is asked.
  EXPECT_EQ(d.pauses(), (std::vector<std::chrono::milliseconds>{150ms, 300ms, 450ms}));
  EXPECT_EQ(logs.lines(), (std::vector<std::string>{
                              "WARN Disk space query failed for /g on attempt 1: No such device (os error 19)",
                              "WARN Disk space query failed for /g on attempt 2: No such device (os error 19)",
                              "WARN Disk space query failed for /g on attempt 3: No such device (os error 19)",
                          }));
}

TEST(DiskSpace, ZerosWithoutAVolumeSizeAreRetriedAndLaterAnswerDecides) {
  FakeDisk d;
  d.answers["/g"] = {unsized(), unsized(), sized(10)};
  b2::test::LogCapture logs;
  auto r = check_disk_space({"/g", "/"}, 20, d.settings());
  ASSERT_FALSE(r);
  // 10 bytes are free and 20 are needed: the comparison is made in bytes, even though both show as
  // 0 MB in the text.
  EXPECT_EQ(r.error(), "Not enough disk space: need 0 MB, have 0 MB free");
  EXPECT_EQ(d.pauses(), (std::vector<std::chrono::milliseconds>{150ms, 300ms}));
  EXPECT_TRUE(logs.has("WARN Disk space query returned 0 for /g on attempt 1"));
  EXPECT_TRUE(logs.has("WARN Disk space query returned 0 for /g on attempt 2"));
}

TEST(DiskSpace, NoAnswerAnywhereProceedsWithWarning) {
  FakeDisk d;
  d.answers["/"] = {unsized(), unsized(), unsized()};
  b2::test::LogCapture logs;
  // The need of 2^60 bytes would fail against any plausible answer, so passing shows that it was
  // compared with none.
  ASSERT_TRUE(check_disk_space({"/g", "/"}, 1ull << 60, d.settings()));
  // The attempts, and with them the pauses, start again at 150 ms for the second folder.
  EXPECT_EQ(d.pauses(), (std::vector<std::chrono::milliseconds>{150ms, 300ms, 450ms, 150ms, 300ms, 450ms}));
  EXPECT_EQ(logs.count_prefix("WARN Disk space query failed for /g"), 3u);
  // The prefix runs on to "on attempt" because "for /" alone would also match lines about /g.
  EXPECT_EQ(logs.count_prefix("WARN Disk space query returned 0 for / on attempt"), 3u);
  EXPECT_EQ(logs.lines().back(), "WARN Could not verify disk space after all attempts; proceeding without check");
}
