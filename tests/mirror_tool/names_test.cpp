/*
 * Checks the naming rules for mirror files by running tables of sample names through the functions
 * of names.hpp. The problem checks return an optional text: nullopt means no objection, otherwise
 * a message of which the tests match only a fragment, leaving the rest of the wording free. Rules
 * for a single name come first, then clashes within a whole list, then the player's own files,
 * which the delete check at the end refuses as well.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "names.hpp"

namespace {

using b2::mirror::collision_problem;
using b2::mirror::compressed_copy_name;
using b2::mirror::delete_name_problem;
using b2::mirror::is_player_file;
using b2::mirror::name_problem;

TEST(MirrorNames, CompressedCopyIsTheAddressTheClientAsksFor) {
  // The launcher asks for the plain file's address followed by ".zst",
  // whatever dots the name has.
  EXPECT_EQ(compressed_copy_name("a.dll"), "a.dll.zst");
  EXPECT_EQ(compressed_copy_name("x.tar.gz"), "x.tar.gz.zst");
  EXPECT_EQ(compressed_copy_name("readme"), "readme.zst");
  EXPECT_EQ(compressed_copy_name(".hidden"), ".hidden.zst");
  EXPECT_EQ(compressed_copy_name("Data/new map+1.pak"), "Data/new map+1.pak.zst");
}

TEST(MirrorNames, PublishableNames) {
  // Includes near misses: "console.txt", "com10.txt" and "lpt.dat" only begin like reserved device
  // names, and the bytes C3 A9 are a valid two-byte UTF-8 character.
  for (const char* n : {"a.dll", "Data/Maps/new map+1.pak", "pack/\xC3\xA9.bin", "readme", ".hidden", "x.tar.gz",
                        "100%.txt", "~x_y-z.txt", "Data/.keep", "console.txt", "com10.txt", "lpt.dat", "a b/c d"}) {
    EXPECT_EQ(name_problem(n), std::nullopt) << n;
  }
}

TEST(MirrorNames, UnpublishableNames) {
  struct Case {
    std::string name;
    std::string because;
  };
  // The UTF-8 rows differ in kind: FF never occurs in UTF-8, C0 AF is an overlong form of "/", ED
  // A0 80 encodes a surrogate, and a lone C3 lacks its second byte. Device names count in any
  // folder, letter case and extension, even with a blank before the dot as in "aux .dat"; C2 B9 is
  // the superscript one, which Windows accepts as a COM digit.
  const std::vector<Case> cases{
      {"", "empty"},
      {"a\\b.txt", "backslash"},
      {"ctl\x01.txt", "control character"},
      {"del\x7F.txt", "control character"},
      {"bad\xFF.txt", "not valid UTF-8"},
      {"over\xC0\xAF.txt", "not valid UTF-8"},
      {"sur\xED\xA0\x80.txt", "not valid UTF-8"},
      {"cut\xC3", "not valid UTF-8"},
      {"file..txt", "\"..\""},
      {"../x", "\"..\""},
      {"/abs", "absolute"},
      {"x:stream", "\":\""},
      {"C:/x", "\":\""},
      {"a*b", "\"*\""},
      {"what?.txt", "\"?\""},
      {"q\"uote", "\"\"\""},
      {"pipe|x", "\"|\""},
      {"lt<gt>", "\"<\""},
      {"CON", "reserved device name"},
      {"Data/nul.txt", "reserved device name"},
      {"aux .dat", "reserved device name"},
      {"COM1.log", "reserved device name"},
      {"lpt9", "reserved device name"},
      {"com\xC2\xB9.x", "reserved device name"},
      {"conin$", "reserved device name"},
      {"trailing.", "ends with a dot or a blank"},
      {"Data /x", "ends with a dot or a blank"},
      {"a//b", "empty path step"},
      {"a/./b", "\".\" path step"},
      {"a/", "empty path step"},
  };
  for (const auto& c : cases) {
    auto p = name_problem(c.name);
    ASSERT_TRUE(p.has_value()) << c.name;
    EXPECT_NE(p->find(c.because), std::string::npos) << c.name << ": " << *p;
  }
}

TEST(MirrorNames, Collisions) {
  struct Case {
    std::vector<std::string> names;
    std::string because;  // empty: no clash
  };
  // Publishing "a" also claims "a.zst", so that name can be neither another file nor, as in
  // "a.zst/b", a folder. Comparison ignores case, which is why "x.pak" clashes with "X.PAK.zst";
  // "Data/x" and "data/y" may still share a folder.
  const std::vector<Case> cases{
      {{"a.txt", "b.txt", "Data/a.txt"}, ""},
      {{"A.txt", "a.txt"}, "differ only in letter case"},
      {{"Data/Map.pak", "data/map.PAK"}, "differ only in letter case"},
      {{"a", "a.zst"}, "compressed copy of \"a\""},
      {{"x.pak", "X.PAK.zst"}, "compressed copy of \"x.pak\""},
      {{"Data", "data/x"}, "needs a folder"},
      {{"a", "a.zst/b"}, "compressed copy of \"a\" is a file"},
      {{"Data/x", "data/y"}, ""},
  };
  for (const auto& c : cases) {
    auto p = collision_problem(c.names);
    // Needs its own branch, because find("") succeeds on any text and would accept a wrong clash
    // message.
    if (c.because.empty()) {
      EXPECT_EQ(p, std::nullopt) << c.names.front();
    } else {
      ASSERT_TRUE(p.has_value()) << c.names.front();
      EXPECT_NE(p->find(c.because), std::string::npos) << *p;
    }
  }
}

TEST(MirrorNames, PlayerFiles) {
  // Letter case and a leading "./" make no difference, and a folder such as "LOG" covers what lies
  // below it.
  for (const char* n : {"settings.json", "Settings.JSON", "./user.cfg", "BGM/LastPlay.inf", "log", "LOG/client.txt",
                        "screenshot/2024/a.jpg", "whisper_groups_1.cfg", "whisper_history_x"}) {
    EXPECT_TRUE(is_player_file(n)) << n;
  }
  // Matching is by whole step and from the root: "logs2/x" is not in "log", and
  // "sub/settings.json" is not the root file.
  for (const char* n : {"sub/settings.json", "logs2/x", "logbook.txt", "marker.dat", "whisper_groups_1.txt",
                        "whisper_histor", "settings.json.bak"}) {
    EXPECT_FALSE(is_player_file(n)) << n;
  }
}

TEST(MirrorNames, DeleteNames) {
  EXPECT_EQ(delete_name_problem("old/a.dll"), std::nullopt);
  EXPECT_NE(delete_name_problem("../x"), std::nullopt);
  // A name that is fine to publish can still be refused here, since it belongs to the player.
  auto p = delete_name_problem("Settings.json");
  ASSERT_TRUE(p.has_value());
  EXPECT_NE(p->find("never deletes"), std::string::npos);
}

}  // namespace
