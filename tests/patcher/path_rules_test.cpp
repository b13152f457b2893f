/*
 * Pins down the two questions asked about a manifest name: may it be written under the game
 * folder, and does it belong to the player's own files that must be kept. The answers are
 * independent, so the table gives both for every name. Further tests walk the lists of protected
 * names, check the normalised form used for matching, and check how a name is joined to the game
 * folder.
 */
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "patcher/local_path.hpp"
#include "patcher/path_rules.hpp"

namespace b2::patcher {
namespace {

// One row of the table. Any pairing of the answers can occur: "..\\settings.json" is unsafe yet
// protected, while "data/x.dll" is safe and unprotected.
struct PathCase {
  // A std::string rather than a C string, because two rows hold a NUL byte. Their explicit length
  // keeps what follows it: 13 letters of "settings.json", the NUL and "x" make 15.
  std::string name;
  bool safe;
  bool protected_;
};

// Every name as the mirror sends it, with both answers.
const PathCase kPathCases[] = {
    {"data/x.dll", true, false},
    {"a\\b.txt", true, false},
    {"./x", true, false},
    {".", true, false},
    {"", true, false},
    {"..", false, false},
    {"../x", false, false},
    {"..\\x", false, false},
    {"x..y", false, false},
    {"file..txt", false, false},
    {"data/../x", false, false},
    {"/x", false, false},
    {"\\x", false, false},
    {"\\\\server\\share\\x", false, false},
    {"C:\\x", false, false},
    {"C:x", false, false},
    {"x:stream", false, false},
    {"Settings.JSON", true, true},
    {".\\settings.json", true, true},
    {"././user.cfg", true, true},
    {"./", true, false},
    {"BGM\\LastPlay.inf", true, true},
    {"log", true, true},
    {"LOG\\client.txt", true, true},
    {"log/locale.cfg", true, true},
    {"screenshot/2024/a.jpg", true, true},
    {"userdata/", true, true},
    {"mark/x", true, true},
    {"whisper_groups_1.cfg", true, true},
    {"WHISPER_GROUPS_1.CFG", true, true},
    {"whisper_groups_.cfg", true, true},
    {"whisper_history_", true, true},
    {"whisper_history_x", true, true},
    {"sub/settings.json", true, false},
    {"logs2/x", true, false},
    {"logbook.txt", true, false},
    {"marker.dat", true, false},
    {"whisper_groups_1.txt", true, false},
    {"whisper_histor", true, false},
    {"settings.json.bak", true, false},
    {"engine.cfg", true, true},
    {"settings.json.corrupt", true, true},
    {"..\\settings.json", false, true},
    {"../../user.cfg", false, true},
    {"./../log/x", false, true},
    // Empty and "." segments name nothing: the name opens the plain file.
    {".//settings.json", true, true},
    {"./\\user.cfg", true, true},
    {".\\/user.cfg", true, true},
    {".//log/client.log", true, true},
    {"bgm//lastplay.inf", true, true},
    {"bgm\\\\LastPlay.inf", true, true},
    {"log/./locale.cfg", true, true},
    {"settings.json/", true, true},
    {"settings.json/.", true, true},
    {"/./settings.json", false, true},
    {"sub//settings.json", true, false},
    {".//sub/./settings.json", true, false},
    {"a/../user.cfg", false, true},
    // The file system would end the name at the NUL byte and act on
    // "settings.json", a name the rules never saw.
    {std::string("settings.json\0x", 15), false, false},
    {std::string("data\0", 5), false, false},
};

TEST(PathRules, TableOfNames) {
  for (const PathCase& c : kPathCases) {
    SCOPED_TRACE("name: \"" + c.name + "\"");
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the trace above
    // tells which row failed.
    EXPECT_EQ(is_safe_relative_path(c.name), c.safe);
    EXPECT_EQ(is_protected_path(c.name), c.protected_);
  }
}

// Loops over the lists themselves, so a name added to either is covered here without a new row.
TEST(PathRules, EveryListedNameIsProtectedAtTheTopOnly) {
  for (std::string_view f : PRESERVED_FILES) {
    EXPECT_TRUE(is_protected_path(f)) << f;
    EXPECT_FALSE(is_protected_path("sub/" + std::string(f))) << f;
  }
  for (std::string_view d : PROTECTED_DIRS) {
    // Two levels down, to show that protection reaches the whole tree and not just direct
    // children.
    EXPECT_TRUE(is_protected_path(std::string(d) + "/a/b")) << d;
    EXPECT_FALSE(is_protected_path("sub/" + std::string(d) + "/a")) << d;
  }
}

TEST(PathRules, NormalisationKeepsOtherBytes) {
  // The bytes C3 84 are a capital "Ä" in UTF-8. They must come out unchanged, since only ASCII
  // letters are lowered.
  EXPECT_EQ(normalize_for_protection("././A\\B\xC3\x84.TXT"), "a/b\xC3\x84.txt");
  EXPECT_EQ(normalize_for_protection("./"), "");
  EXPECT_EQ(normalize_for_protection(".//x"), "x");
  // Split at both kinds of slash this gives ".", "", "A", "", "b", ".", "c", "". Dropping the
  // empty and "." segments leaves a/b/c.
  EXPECT_EQ(normalize_for_protection("./\\A//b/./c/"), "a/b/c");
}

TEST(LocalTarget, BackslashesSeparateFolders) {
  const std::filesystem::path game = "/games/b2";
  EXPECT_EQ(local_target(game, "a\\b.txt"), std::filesystem::path("/games/b2/a/b.txt"));
  // On Linux a backslash is an ordinary character in a file name, so without the conversion
  // filename() would be the whole "a\\b.txt".
  EXPECT_EQ(local_target(game, "a\\b.txt").filename(), "b.txt");
  EXPECT_EQ(local_target(game, "data/x.dll"), std::filesystem::path("/games/b2/data/x.dll"));
  // Paths compare element by element without normalisation, so this shows that the "." stays in
  // the target.
  EXPECT_EQ(local_target(game, "./x"), std::filesystem::path("/games/b2/./x"));
  EXPECT_EQ(local_target(game, "Brimholt2.exe"), std::filesystem::path("/games/b2/Brimholt2.exe"));
}

}  // namespace
}  // namespace b2::patcher
