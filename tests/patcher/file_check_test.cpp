/*
 * Tests how the patcher decides whether a file on disk must be downloaded again. Most tests put
 * content into a temporary folder, describe it with a manifest entry and check the answer,
 * directly or through a task that shares permits. Expected hashes are computed from the content in
 * memory, not from the file. The order of checks is tested apart, on bare sizes.
 */
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <xxhash.h>

#include "kit/mirror_server.hpp"
#include "patcher/file_check.hpp"
#include "patcher/file_check_fixture.hpp"
#include "patcher/local_path.hpp"

namespace b2::patcher {
namespace {

namespace fs = std::filesystem;
using ::testing::EndsWith;
using ::testing::StartsWith;

using test::entry_for;
using test::xxh3;

using FileCheck = test::FileCheckFolder;

TEST_F(FileCheck, UpToDateFileNeedsNothing) {
  const std::string content = "hello world";
  fs::path p = put("data/a.bin", content);
  EXPECT_FALSE(needs_update(p, entry_for("data/a.bin", content)));
}

TEST_F(FileCheck, MissingFileIsDownloaded) {
  EXPECT_TRUE(needs_update(dir_ / "nothing.bin", entry_for("nothing.bin", "x")));
}

// Size 3 and hash 4 don't fit the 16 bytes written, so the answer false can come only from the
// name. The spellings vary letter case, separators and a leading dot segment.
TEST_F(FileCheck, ProtectedFileThatExistsIsKeptWhateverItHolds) {
  for (const std::string name : {"settings.json", "Settings.JSON", ".\\settings.json", "./SETTINGS.json",
                                 "log\\client.txt", "whisper_history_7"}) {
    SCOPED_TRACE(name);
    fs::path p = put(name, "the player's own");
    EXPECT_FALSE(needs_update(p, PatchFile{name, 3, 4}));
    fs::remove(p);
  }
}

TEST_F(FileCheck, ProtectedFileThatIsMissingIsDownloaded) {
  EXPECT_TRUE(needs_update(local_target(dir_.path(), "settings.json"), PatchFile{"settings.json", 3, 4}));
  EXPECT_TRUE(needs_update(local_target(dir_.path(), "LOG\\x.txt"), PatchFile{"LOG\\x.txt", 0, 0}));
}

TEST_F(FileCheck, EmptyFileIsHashedAndCompared) {
  fs::path p = put("empty", "");
  EXPECT_FALSE(needs_update(p, PatchFile{"empty", 0, xxh3("")}));
  // The size still matches at 0, so only the hash can tell this entry from the one above.
  EXPECT_TRUE(needs_update(p, PatchFile{"empty", 0, xxh3("") + 1}));
  auto h = hash_file(p);
  ASSERT_TRUE(h.has_value()) << h.error();
  EXPECT_EQ(*h, xxh3(""));
}

TEST_F(FileCheck, HashOfMissingFile) {
  auto h = hash_file(dir_ / "missing");
  ASSERT_FALSE(h.has_value());
  EXPECT_THAT(h.error(), StartsWith("Failed to open file for hashing: "));
  EXPECT_THAT(h.error(), EndsWith("(os error 2)"));
}

TEST_F(FileCheck, HashAcrossManyBlocks) {
  std::string content;
  // Three full blocks and 17 bytes leave a last block that is not full. The bytes run 0, 131, 11
  // and so on, repeating after 251.
  for (std::size_t i = 0; i < 3 * kHashBlockSize + 17; ++i) content.push_back(static_cast<char>(i * 131 % 251));
  fs::path p = put("big.bin", content);
  auto h = hash_file(p);
  ASSERT_TRUE(h.has_value()) << h.error();
  EXPECT_EQ(*h, xxh3(content));
  EXPECT_FALSE(needs_update(p, entry_for("big.bin", content)));
}

// Both entries give size 3, so only the hash separates the two answers.
TEST_F(FileCheck, TaskAnswersThroughThePermits) {
  fs::path p = put("a", "abc");
  auto permits = rt::Limiter::make(kCheckPermits);
  auto fresh = check_file_task(p, entry_for("a", "abc"), permits);
  auto stale = check_file_task(p, entry_for("a", "abd"), permits);
  ASSERT_TRUE(fresh.wait().has_value());
  EXPECT_FALSE(*fresh.wait());
  ASSERT_TRUE(stale.wait().has_value());
  EXPECT_TRUE(*stale.wait());
}

TEST_F(FileCheck, HashesOfFilesInTurnOnOneThreadDoNotMix) {
  // The read buffer and hash state are reused from file to file.
  const std::string big(3 * kHashBlockSize + 7, 'b');
  // Going from large to small to empty would show bytes left over from the file before. The last
  // file differs from the first in its final byte only.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"big", big}, {"small", "xyz"}, {"empty", ""}, {"big2", big.substr(0, big.size() - 1) + "c"}};
  for (const auto& [name, content] : files) {
    auto h = hash_file(put(name, content));
    ASSERT_TRUE(h.has_value()) << name;
    EXPECT_EQ(*h, xxh3(content)) << name;
  }
}

// The result holds indexes, not sizes: 3, 7, 3, 7, 0 gives 1, 3 for the sevens, 0, 2 for the
// threes, then 4.
TEST(CheckOrder, LargestFirstAndEqualSizesInTheirGivenOrder) {
  const std::vector<std::pair<std::vector<std::uint64_t>, std::vector<std::size_t>>> cases = {
      {{}, {}}, {{5}, {0}}, {{1, 9, 4}, {1, 2, 0}}, {{3, 7, 3, 7, 0}, {1, 3, 0, 2, 4}}, {{0, 0, 0}, {0, 1, 2}},
  };
  for (const auto& [sizes, want] : cases) EXPECT_EQ(check_order(sizes), want);
}

}  // namespace
}  // namespace b2::patcher
