// A compressed copy left beside a file that is already up to date (a pass
// ended between decoding the file and deleting its copy) is removed by the
// next pass, and nothing else that merely looks like such a copy is.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pass_fixture.hpp"
#include "pass_test_util.hpp"
#include "patcher/file_check.hpp"
#include "patcher/patch_pass.hpp"
#include "patcher/pending.hpp"

using namespace b2;
using namespace b2::patcher;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

struct StaleCase {
  const char* label;
  std::vector<std::string> published;  // files of the manifest, all installed
  // A further manifest entry, written into the manifest by hand (the mirror
  // tool refuses a game whose names collide with compressed copies) and
  // installed with its content.
  std::string listed;
  std::string leftover;  // written into the client folder before the pass
  bool leftover_is_folder = false;
  bool one_file_changed = false;  // the pass also downloads "changed.bin"
  bool removed = false;
};

const StaleCase kCases[] = {
    {"CopyBesideUpToDateFile", {"a.dll"}, "", "a.dll.zst", false, false, true},
    {"CopyOfNameWithoutExtension", {"readme"}, "", "readme..zst", false, false, true},
    {"CopyInSubfolder", {"data/maps/coast.pak"}, "", "data/maps/coast.pak.zst", false, false, true},
    {"CopyBesideBackslashName", {"data/a.pak"}, "data\\b.pak", "data/b.pak.zst", false, false, true},
    {"CopyRemovedInPassThatDownloads", {"a.dll"}, "", "a.dll.zst", false, true, true},
    {"ManifestFileNamedLikeCopy", {"a.dll"}, "a.dll.zst", "a.dll.zst", false, false, false},
    {"ManifestFileNamedLikeCopyInOtherCase", {"a.dll"}, "A.DLL.ZST", "a.dll.zst", false, false, false},
    {"CopyUnderProtectedFolder", {"userdata/char.dat"}, "", "userdata/char.dat.zst", false, false, false},
    {"CopyNamedLikePlayerWhisperFile", {"whisper_history_1"}, "", "whisper_history_1..zst", false, false, false},
    {"FolderNamedLikeCopy", {"a.dll"}, "", "a.dll.zst", true, false, false},
};

class StaleCopy : public test::PassFixture, public ::testing::WithParamInterface<StaleCase> {
 protected:
  void prepare(const StaleCase& c) {
    for (const auto& name : c.published) add_file(name, test::content_of(name, 20'000));
    if (c.one_file_changed) add_file("changed.bin", test::content_of("changed", 5'000));
    publish();
    install_copy();
    if (c.one_file_changed) test::write_file(client / "changed.bin", "old");
    if (!c.listed.empty()) {
      std::string rel = c.listed;
      std::ranges::replace(rel, '\\', '/');
      fs::create_directories((client / rel).parent_path());
      test::write_file(client / rel, "a file of the game named " + c.listed);
      auto hash = hash_file(client / rel);
      ASSERT_TRUE(hash) << hash.error();
      auto manifest = nlohmann::json::parse(test::read_file(www / "m1/files.json"));
      manifest.push_back({{"fileName", c.listed}, {"size", fs::file_size(client / rel)}, {"hash", *hash}});
      publish_document("files.json", manifest.dump());
    }
    const fs::path at = client / c.leftover;
    if (c.leftover_is_folder) {
      fs::create_directories(at);
      test::write_file(at / "inside.txt", "x");
    } else if (!fs::exists(at)) {
      fs::create_directories(at.parent_path());
      test::write_file(at, "a whole compressed copy");
    }
    before = snapshot(at);
  }

  // What the leftover path holds, to tell "kept" from "kept but changed".
  std::string snapshot(const fs::path& at) const {
    if (fs::is_directory(at)) return "folder:" + test::read_file(at / "inside.txt");
    return fs::exists(at) ? test::read_file(at) : std::string("<none>");
  }

  std::string before;
};

}  // namespace

TEST_P(StaleCopy, PassRemovesOnlyLeftoverCopies) {
  const StaleCase& c = GetParam();
  prepare(c);
  test::EventRecorder events;
  auto task = rt::spawn([&] { return run_patch_with(events.sink(), client, pass_settings()); });
  ASSERT_TRUE(task.wait_for(60s)) << "the pass did not end";
  const auto& outcome = task.wait();
  ASSERT_TRUE(outcome) << outcome.error();
  const auto& r = *outcome;
  ASSERT_TRUE(r) << r.error();
  const std::size_t total = files.size() + (c.listed.empty() ? 0 : 1);
  EXPECT_EQ(r->message, c.one_file_changed ? fmt::format("Updated 1 of {} files.", total)
                                           : std::string("All files are up to date."));
  const fs::path at = client / c.leftover;
  if (c.removed) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(at)));
  } else {
    EXPECT_EQ(snapshot(at), before);
  }
  expect_client_matches();
}

INSTANTIATE_TEST_SUITE_P(Cases, StaleCopy, ::testing::ValuesIn(kCases),
                         [](const auto& p) { return std::string(p.param.label); });

class StaleCopyQuery : public test::PassFixture {};

// The query only answers; the copy waits for the next pass.
TEST_F(StaleCopyQuery, PendingQueryLeavesLeftoverCopyAlone) {
  add_file("a.dll", test::content_of("a.dll", 20'000));
  publish();
  install_copy();
  test::write_file(client / "a.dll.zst", "a whole compressed copy");
  auto r = has_pending_updates_with(client, pending_settings());
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(*r);
  EXPECT_EQ(test::read_file(client / "a.dll.zst"), "a whole compressed copy");
}
