/*
 * Runs the game generator as a child process and checks what it writes: repeatable output for a
 * seed, the exact number and total size of files, and refusal of bad arguments. Each test works in
 * its own scratch folder and mostly judges the result through snapshot, which turns a tree into a
 * map that can be compared. One test also passes the generated game to the mirror tool, to see
 * that it can be published and how far it compresses.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>

#include "tool_run.hpp"

namespace {

namespace fs = std::filesystem;
using b2::test::read_file;
using b2::test::run;
using b2::test::ScratchDir;
using b2::test::write_file;

const std::string kGame = B2_MAKE_GAME;
const std::string kMirror = B2_MAKE_MIRROR;

// name -> content of every file below root.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    // Keys are relative to the root, so trees in different folders compare equal. Folders leave no
    // entry, and an empty one goes unnoticed.
    if (e.is_regular_file()) out[fs::relative(e.path(), root).string()] = read_file(e.path());
  }
  return out;
}

TEST(MakeGame, SameSeedGivesTheSameGameAndAnotherSeedAnother) {
  ScratchDir dir;
  for (const char* folder : {"a", "b"}) {
    auto r = run({kGame, "--files", "40", "--size", "3000000", "--seed", "7", (dir / folder).string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
  ASSERT_EQ(run({kGame, "--files", "40", "--size", "3000000", "--seed", "8", (dir / "c").string()}).exit_code, 0);
  const auto a = snapshot(dir / "a");
  EXPECT_EQ(a, snapshot(dir / "b"));
  EXPECT_NE(a, snapshot(dir / "c"));
}

TEST(MakeGame, FilesAndSizesAsAsked) {
  ScratchDir dir;
  auto r = run({kGame, "--files", "120", "--size", "12000000", (dir / "g").string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto files = snapshot(dir / "g");
  ASSERT_EQ(files.size(), 120u);
  std::uint64_t total = 0, smallest = UINT64_MAX, largest = 0;
  bool blank = false, non_ascii = false;
  std::size_t deepest = 0;
  for (const auto& [name, bytes] : files) {
    total += bytes.size();
    smallest = std::min<std::uint64_t>(smallest, bytes.size());
    largest = std::max<std::uint64_t>(largest, bytes.size());
    blank |= name.find(' ') != std::string::npos;
    // Where char is signed, the bytes of a non-ASCII letter are negative, and without the cast the
    // comparison could not succeed.
    non_ascii |= std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    // Slashes give the depth: "a/b/c.txt" counts as 2.
    deepest = std::max<std::size_t>(deepest, static_cast<std::size_t>(std::count(name.begin(), name.end(), '/')));
  }
  EXPECT_EQ(total, 12000000u);
  EXPECT_LT(smallest, 100u);
  EXPECT_GT(largest, 1000000u);
  EXPECT_TRUE(blank);
  EXPECT_TRUE(non_ascii);
  EXPECT_GE(deepest, 2u);
  ASSERT_TRUE(files.contains("Brimholt2.exe"));
  ASSERT_TRUE(files.contains("config.exe"));
  EXPECT_EQ(files.at("Brimholt2.exe").substr(0, 2), "MZ");
}

TEST(MakeGame, DefaultGameIsPublishableAndCompressesLikeGameData) {
  ScratchDir dir;
  auto g = run({kGame, "--files", "150", "--size", "8000000", (dir / "g").string()});
  ASSERT_EQ(g.exit_code, 0) << g.err;
  auto m = run({kMirror, "--level", "3", (dir / "g").string(), (dir / "m").string()});
  ASSERT_EQ(m.exit_code, 0) << m.err;
  // The mirror holds each plain file beside its compressed copy, so one walk yields both sums,
  // told apart by extension.
  std::uint64_t plain = 0, packed = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir / "m" / "files")) {
    if (!e.is_regular_file()) continue;
    (e.path().extension() == ".zst" ? packed : plain) += e.file_size();
  }
  // Stops the test before a division by zero.
  ASSERT_GT(packed, 0u);
  const double ratio = static_cast<double>(plain) / static_cast<double>(packed);
  // With 8,000,000 plain bytes, the copies must come to between 2,000,000 and 4,000,000 bytes.
  EXPECT_GE(ratio, 2.0);
  EXPECT_LE(ratio, 4.0);
}

TEST(MakeGame, RefusesBadArgumentsAndANonEmptyFolder) {
  ScratchDir dir;
  write_file(dir / "full" / "x", "x");
  struct Case {
    std::vector<std::string> argv;
    std::string message;
  };
  for (const auto& c : std::vector<Case>{
           {{kGame}, "expected one OUT_FOLDER"},
           {{kGame, "--files", "0", (dir / "o").string()}, "--files wants a number from 1"},
           {{kGame, "--size", "-5", (dir / "o").string()}, "--size wants a whole number"},
           {{kGame, "--colour", (dir / "o").string()}, "unknown option"},
           {{kGame, (dir / "full").string()}, "exists and is not an empty folder"},
       }) {
    auto r = run(c.argv);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  // The cases with a bad option all name this folder, so it must not have been created before the
  // arguments were refused.
  EXPECT_FALSE(fs::exists(dir / "o"));
}

}  // namespace
