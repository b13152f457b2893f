/*
 * Runs the mirror tool as a child process on small games made in scratch folders and checks the
 * published tree, the exit code and the messages. The successful runs mostly use the sample_game
 * fixture and compare the manifest and compressed copies with what the separate xxhsum and zstd
 * programs say, so both must be installed. The refusals come mainly from the fail_cases table,
 * where each entry prepares its own folder and names a fragment of the expected error. Refused
 * runs must also leave no published files behind.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tool_run.hpp"

namespace {

namespace fs = std::filesystem;
using b2::test::read_file;
using b2::test::run;
using b2::test::ScratchDir;
using b2::test::write_file;

const std::string kTool = B2_MAKE_MIRROR;

// Bytes that compress somewhat, like game data: repeated records with a
// changing part.
std::string sample_bytes(std::size_t n, unsigned salt) {
  std::string s(n, '\0');
  // The generator below would stay at zero forever if it started there, so the salt must differ
  // from this constant. Different salts give different files, and the same salt repeats its bytes
  // in each run.
  std::uint32_t x = 2463534242u ^ salt;
  for (std::size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    // In each 16 bytes the first 4 are pseudo-random and the other 12 are the fixed text
    // "rd-of-game..", so about a quarter of the data resists compression.
    s[i] = (i % 16 < 4) ? static_cast<char>(x) : static_cast<char>("record-of-game.."[i % 16]);
  }
  return s;
}

// The fixture game: names with blanks, non-ASCII letters, no extension,
// a leading dot, several dots, an empty file, and one file large enough for
// several read buffers.
const std::map<std::string, std::string>& sample_game() {
  // Built once and shared by the tests. The number of entries also stands in the "Published 9
  // files" check, so adding or removing one means changing that text too.
  static const std::map<std::string, std::string> game{
      {"Brimholt2.exe", sample_bytes(70'000, 1)},
      {"config.exe", sample_bytes(5'000, 2)},
      {"readme", "Read me first.\n"},
      {".hidden", "h"},
      {"x.tar.gz", sample_bytes(900, 3)},
      {"empty.dat", ""},
      {"Data/Maps/new map+1.pak", sample_bytes(3'300'000, 4)},
      {"pack/\xC3\xA9t\xC3\xA9.bin", sample_bytes(20'000, 5)},
      {"Data/100%.txt", "percent"},
  };
  return game;
}

void make_game(const fs::path& root, const std::map<std::string, std::string>& files) {
  // Needed when the map is empty, so that the game folder still exists.
  fs::create_directories(root);
  for (const auto& [name, bytes] : files) write_file(root / name, bytes);
}

nlohmann::json parse_json_file(const fs::path& p) { return nlohmann::json::parse(read_file(p)); }

// xxhsum's own lines: "XXH3 (name) = hex" for each file named.
std::map<std::string, std::uint64_t> reference_hashes(const fs::path& folder, const std::vector<std::string>& names) {
  std::vector<std::string> argv{"xxhsum", "-H3"};
  argv.insert(argv.end(), names.begin(), names.end());
  // Run inside the folder, so that xxhsum prints the names relative to it, as the manifest has
  // them.
  auto r = run(argv, folder);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::map<std::string, std::uint64_t> out;
  // The greedy group reaches to the last ") = ", so a name may itself contain parentheses. A line
  // of another shape is passed over, and its file then fails the caller's check that a hash is
  // there.
  const std::regex line(R"(^XXH3 \((.*)\) = ([0-9a-f]{16})$)");
  std::istringstream in(r.out);
  for (std::string l; std::getline(in, l);) {
    std::smatch m;
    // Hashes use all 64 bits, so the unsigned conversion is needed for values with the top bit
    // set.
    if (std::regex_match(l, m, line)) out[m[1]] = std::stoull(m[2], nullptr, 16);
  }
  return out;
}

TEST(MakeMirror, ManifestListsEveryFileSortedWithHashesAgreeingWithXxhsum) {
  ScratchDir dir;
  make_game(dir / "game", sample_game());
  auto r = run({kTool, (dir / "game").string(), (dir / "mirror").string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("Published 9 files"), std::string::npos) << r.out;

  const std::string text = read_file(dir / "mirror" / "files.json");
  const auto manifest = nlohmann::json::parse(text);
  ASSERT_TRUE(manifest.is_array());
  ASSERT_EQ(manifest.size(), sample_game().size());

  std::vector<std::string> names;
  for (const auto& e : manifest) {
    // Exactly fileName, size and hash, with no further key.
    ASSERT_EQ(e.size(), 3u);
    ASSERT_TRUE(e["size"].is_number_unsigned());
    ASSERT_TRUE(e["hash"].is_number_unsigned());
    names.push_back(e["fileName"].get<std::string>());
  }
  // Strings compare byte by byte, so ".hidden" comes before the capitals and those before the
  // small letters. The next check relies on ".hidden" being the first entry.
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  // Keys in the order the format shows them.
  EXPECT_EQ(text.find("{\"fileName\":\".hidden\",\"size\":1,\"hash\":"), text.find('{'));

  // The hashes come from a separate program, so a mistake in the tool's own hashing cannot confirm
  // itself.
  const auto expected = reference_hashes(dir / "game", names);
  for (const auto& e : manifest) {
    const auto name = e["fileName"].get<std::string>();
    ASSERT_TRUE(sample_game().contains(name)) << name;
    EXPECT_EQ(e["size"].get<std::uint64_t>(), sample_game().at(name).size()) << name;
    ASSERT_TRUE(expected.contains(name)) << name;
    EXPECT_EQ(e["hash"].get<std::uint64_t>(), expected.at(name)) << name;
    EXPECT_EQ(read_file(dir / "mirror" / "files" / name), sample_game().at(name)) << name;
  }
  // The hash is written as a plain JSON integer, also above 2^53.
  EXPECT_EQ(text.find("\"hash\":\""), std::string::npos);
  // Without --delete and --news both files are still written, as an empty array and an empty
  // object.
  EXPECT_EQ(parse_json_file(dir / "mirror" / "files_delete.json"), nlohmann::json::array());
  EXPECT_EQ(parse_json_file(dir / "mirror" / "news.json"), nlohmann::json::object());
}

TEST(MakeMirror, CompressedCopiesPassZstdTestAndDecompressToTheOriginal) {
  ScratchDir dir;
  make_game(dir / "game", sample_game());
  auto r = run({kTool, "--level", "3", (dir / "game").string(), (dir / "mirror").string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const fs::path files = dir / "mirror" / "files";

  std::vector<std::string> test_args{"zstd", "-q", "-t"};
  // This includes empty.dat: an empty file must have a copy too, and that copy must decompress to
  // nothing.
  for (const auto& [name, bytes] : sample_game()) {
    const fs::path copy = files / (name + ".zst");
    ASSERT_TRUE(fs::exists(copy)) << copy;
    test_args.push_back(copy.string());
    const fs::path back = dir / "back" / name;
    fs::create_directories(back.parent_path());
    auto d = run({"zstd", "-q", "-d", copy.string(), "-o", back.string()});
    ASSERT_EQ(d.exit_code, 0) << name << ": " << d.err;
    EXPECT_EQ(read_file(back), bytes) << name;
  }
  auto t = run(test_args);
  EXPECT_EQ(t.exit_code, 0) << t.err;

  // The copy sits at the plain address followed by ".zst": that is what the
  // launcher requests, for names without an extension and with a leading
  // dot too.
  for (const char* n : {"readme.zst", ".hidden.zst", "x.tar.gz.zst", "Data/Maps/new map+1.pak.zst"}) {
    EXPECT_TRUE(fs::is_regular_file(files / n)) << n;
  }
  // These names would appear if the suffix replaced an extension or were joined with a second dot.
  for (const char* n : {"readme..zst", ".hidden..zst", "x.tar.zst"}) EXPECT_FALSE(fs::exists(files / n)) << n;
  // Only the plain files and their copies.
  std::size_t count = 0;
  for (const auto& e : fs::recursive_directory_iterator(files)) count += e.is_regular_file();
  // Each fixture file counts twice, 18 files in all, so a stray temporary file would be noticed.
  EXPECT_EQ(count, 2 * sample_game().size());
}

TEST(MakeMirror, NoZstDeleteAndNewsOptions) {
  ScratchDir dir;
  make_game(dir / "game", sample_game());
  // The spacing and the final newline would be lost if the tool parsed the news and wrote it out
  // again; the comparison at the end asks for the same bytes.
  const std::string news = "{\"slides_big\": [{\"title\": \"Caf\xC3\xA9\"}]}\n";
  write_file(dir / "news.json", news);
  // "old/a.dll" is given twice and must be listed once. The expected order is that of the options,
  // not the alphabet, which would put "b c.txt" first.
  auto r = run({kTool, "--no-zst", "readme", "--no-zst", "Data/Maps/new map+1.pak", "--delete", "old/a.dll", "--delete",
                "b c.txt", "--delete", "old/a.dll", "--news", (dir / "news.json").string(), (dir / "game").string(),
                (dir / "mirror").string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const fs::path files = dir / "mirror" / "files";
  EXPECT_TRUE(fs::exists(files / "readme"));
  EXPECT_FALSE(fs::exists(files / "readme.zst"));
  EXPECT_FALSE(fs::exists(files / "Data/Maps/new map+1.pak.zst"));
  EXPECT_TRUE(fs::exists(files / "x.tar.gz.zst"));
  // A file without a copy is still in the manifest.
  EXPECT_NE(read_file(dir / "mirror" / "files.json").find("\"readme\""), std::string::npos);

  const auto del = parse_json_file(dir / "mirror" / "files_delete.json");
  // Compared as JSON values: the order of the entries matters, the order of keys and the spacing
  // do not.
  EXPECT_EQ(del, nlohmann::json::parse(R"([{"fileName":"old/a.dll","size":0,"hash":0},
                                           {"fileName":"b c.txt","size":0,"hash":0}])"));
  EXPECT_EQ(read_file(dir / "mirror" / "news.json"), news);
}

TEST(MakeMirror, SameGameGivesTheSameManifest) {
  ScratchDir dir;
  make_game(dir / "game", sample_game());
  ASSERT_EQ(run({kTool, (dir / "game").string(), (dir / "m1").string()}).exit_code, 0);
  ASSERT_EQ(run({kTool, (dir / "game").string(), (dir / "m2").string()}).exit_code, 0);
  // Compared as raw text, so the order of entries and the formatting must repeat as well, not just
  // the values.
  EXPECT_EQ(read_file(dir / "m1" / "files.json"), read_file(dir / "m2" / "files.json"));
}

TEST(MakeMirror, EmptyOutputFolderIsUsedAndPlayerFilesAreNoted) {
  ScratchDir dir;
  // "settings.json" is a name the tool treats as the player's own. Publishing it brings a note on
  // standard error, but the run succeeds and the file is published with its copy.
  make_game(dir / "game", {{"a.txt", "a"}, {"settings.json", "{}"}});
  fs::create_directories(dir / "mirror");
  auto r = run({kTool, (dir / "game").string(), (dir / "mirror").string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("\"settings.json\" is a player's own file"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::exists(dir / "mirror" / "files" / "settings.json.zst"));
}

// One refused run. The scratch path is unknown when the table is built, so an option "NEWS" stands
// for dir/news.json and is replaced just before the run. The message is a fragment to be found in
// standard error.
struct FailCase {
  std::string label;
  std::function<void(const ScratchDir&)> prepare;  // makes dir/game (and more)
  std::vector<std::string> options;                // before GAME and MIRROR
  std::string message;
};

// The two names matter to other cases: "A.TXT" clashes with "a.txt", the file "data" with the
// folder "Data", and deleting "Data/B.dat" with the published "Data/b.dat", so case is ignored
// there too.
void plain_game(const ScratchDir& dir) { make_game(dir / "game", {{"a.txt", "a"}, {"Data/b.dat", "bb"}}); }

// Adds one file to the plain game, so a refusal comes from that name, alone or together with the
// two files already there.
void game_with(const ScratchDir& dir, const std::string& name) {
  plain_game(dir);
  write_file(dir / "game" / name, "x");
}

std::vector<FailCase> fail_cases() {
  // In "option without value" the --news option takes the game folder as its value. One folder is
  // then left where two are wanted, which is why the message speaks of the folders and not of
  // --news.
  return {
      {"unknown option", plain_game, {"--fast"}, "unknown option \"--fast\""},
      {"bad level", plain_game, {"--level", "0"}, "--level wants a whole number from 1 to"},
      {"level not a number", plain_game, {"--level", "9x"}, "--level wants a whole number"},
      {"option without value", plain_game, {"--news"}, "expected GAME_FOLDER and MIRROR_FOLDER"},
      {"missing game folder", [](const ScratchDir&) {}, {}, "cannot read the game folder"},
      {"output not empty",
       [](const ScratchDir& d) {
         plain_game(d);
         write_file(d / "mirror" / "old.txt", "x");
       },
       {},
       "is not empty"},
      {"output is a file",
       [](const ScratchDir& d) {
         plain_game(d);
         write_file(d / "mirror", "x");
       },
       {},
       "exists and is not a folder"},
      {"backslash", [](const ScratchDir& d) { game_with(d, "a\\b.txt"); }, {}, "backslash"},
      {"control character", [](const ScratchDir& d) { game_with(d, "tab\there"); }, {}, "control character"},
      {"invalid UTF-8", [](const ScratchDir& d) { game_with(d, "bad\xFF.txt"); }, {}, "not valid UTF-8"},
      {"double dot", [](const ScratchDir& d) { game_with(d, "file..txt"); }, {}, "contains \"..\""},
      {"colon", [](const ScratchDir& d) { game_with(d, "x:y"); }, {}, "contains \":\""},
      {"reserved name", [](const ScratchDir& d) { game_with(d, "Data/CON.txt"); }, {}, "reserved device name"},
      {"trailing dot", [](const ScratchDir& d) { game_with(d, "Data/end."); }, {}, "ends with a dot or a blank"},
      {"asterisk", [](const ScratchDir& d) { game_with(d, "a*.txt"); }, {}, "does not allow"},
      {"letter case", [](const ScratchDir& d) { game_with(d, "A.TXT"); }, {}, "differ only in letter case"},
      {"compressed copy clash",
       [](const ScratchDir& d) { game_with(d, "a.txt.zst"); },
       {},
       "compressed copy of \"a.txt\""},
      {"file and folder", [](const ScratchDir& d) { game_with(d, "data"); }, {}, "needs a folder of that name"},
      {"symbolic link",
       [](const ScratchDir& d) {
         plain_game(d);
         // The target exists, so the refusal is due to the link itself and not to a broken one.
         fs::create_symlink("a.txt", d / "game" / "link.txt");
       },
       {},
       "\"link.txt\" is a symbolic link"},
      {"pipe",
       [](const ScratchDir& d) {
         // Opening a pipe for reading waits for a writer, and there is none here. The tool has to
         // look at the type first, or this case would hang.
         plain_game(d);
         ::mkfifo((d / "game" / "pipe").c_str(), 0644);
       },
       {},
       "\"pipe\" is not a regular file"},
      {"no-zst of a missing file", plain_game, {"--no-zst", "nope.txt"}, "--no-zst \"nope.txt\" names no file"},
      {"unsafe delete name", plain_game, {"--delete", "../x"}, "cannot list for deletion"},
      {"player file delete", plain_game, {"--delete", "log/x.txt"}, "never deletes"},
      {"published and deleted", plain_game, {"--delete", "Data/B.dat"}, "both published and listed for deletion"},
      {"news not JSON",
       [](const ScratchDir& d) {
         plain_game(d);
         // The first value is complete and valid, so a parser that stopped after it would accept
         // the file.
         write_file(d / "news.json", "{\"a\": 1} {}");
       },
       {"--news", "NEWS"},
       "is not one JSON value"},
      {"news with BOM",
       [](const ScratchDir& d) {
         plain_game(d);
         // The three bytes before the braces are the UTF-8 byte-order mark; what follows would be
         // valid JSON.
         write_file(d / "news.json", "\xEF\xBB\xBF{}");
       },
       {"--news", "NEWS"},
       "byte-order mark"},
      {"news missing", plain_game, {"--news", "NEWS"}, "cannot read the news file"},
      // Endless or blocking sources are refused before a byte is read.
      {"news from a device", plain_game, {"--news", "/dev/zero"}, "the news file \"/dev/zero\" is not a regular file"},
      {"news is a pipe",
       [](const ScratchDir& d) {
         plain_game(d);
         ::mkfifo((d / "news.json").c_str(), 0644);
       },
       {"--news", "NEWS"},
       "is not a regular file"},
      {"news is a folder",
       [](const ScratchDir& d) {
         plain_game(d);
         fs::create_directory(d / "news.json");
       },
       {"--news", "NEWS"},
       "is not a regular file"},
      {"news too large",
       [](const ScratchDir& d) {
         plain_game(d);
         write_file(d / "news.json", "{}");
         // 64 * 1024 * 1024 is 67108864, the limit named in the message, so this file is one byte
         // over it.
         fs::resize_file(d / "news.json", 64ull * 1024 * 1024 + 1);  // sparse: costs no disk
       },
       {"--news", "NEWS"},
       "is larger than 67108864 bytes"},
  };
}

TEST(MakeMirror, RefusesWithExitCode2AndAClearMessage) {
  for (const auto& c : fail_cases()) {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    // Must come before the run, as it makes the game folder. In the "missing game folder" case it
    // does nothing, and that absence is what is tested.
    c.prepare(dir);
    std::vector<std::string> argv{kTool};
    for (const auto& o : c.options) argv.push_back(o == "NEWS" ? (dir / "news.json").string() : o);
    argv.push_back((dir / "game").string());
    argv.push_back((dir / "mirror").string());
    auto r = run(argv);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
    // Nothing half-published is left behind.
    EXPECT_FALSE(fs::exists(dir / "mirror" / "files.json"));
    // The mirror path itself is not checked, because some cases create it beforehand as a file or
    // a filled folder.
    EXPECT_FALSE(fs::exists(dir / "mirror" / "files"));
  }
}

// A mirror within the game would itself be part of the tree being published. The refusal must come
// before the output folder is created.
TEST(MakeMirror, RefusesAMirrorInsideTheGameFolder) {
  ScratchDir dir;
  plain_game(dir);
  auto r = run({kTool, (dir / "game").string(), (dir / "game" / "out").string()});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("lies inside the game folder"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir / "game" / "out"));
}

// Called without arguments, the usage text is an error on standard error with exit code 2; when
// asked for, it is normal output with exit code 0.
TEST(MakeMirror, UsageWithoutArgumentsAndHelp) {
  auto r = run({kTool});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("usage: b2-make-mirror [--level N]"), std::string::npos) << r.err;
  auto h = run({kTool, "--help"});
  EXPECT_EQ(h.exit_code, 0);
  EXPECT_NE(h.out.find("usage: b2-make-mirror"), std::string::npos);
}

// Root reads every file whatever its mode, so as root the tool is run as
// the unprivileged "nobody" to see a file it cannot read.
std::vector<std::string> unprivileged(std::vector<std::string> argv) {
  if (::geteuid() != 0) return argv;
  // The supplementary groups are cleared as well, since they could still grant access. The "--"
  // keeps setpriv from reading the tool's options as its own.
  std::vector<std::string> out{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
  out.insert(out.end(), argv.begin(), argv.end());
  return out;
}

TEST(MakeMirror, RefusesAnUnreadableFileOrFolder) {
  struct Case {
    std::string target;  // made unreadable
    std::string message;
  };
  for (const Case& c : {Case{"secret.dat", "cannot read \"secret.dat\": Permission denied"},
                        Case{"Locked", "cannot read the folder \"Locked\""}}) {
    SCOPED_TRACE(c.target);
    ScratchDir dir;
    plain_game(dir);
    // Both targets are made in each round and one of them loses its mode bits afterwards; a folder
    // with mode 0 could not be filled by an ordinary user.
    write_file(dir / "game" / "secret.dat", "s");
    write_file(dir / "game" / "Locked" / "in.dat", "s");
    ::chmod((dir / "game" / c.target).c_str(), 0);
    // Made in advance and opened to everyone, because the unprivileged user may be unable to
    // create it in the scratch folder. An empty output folder is accepted, so the refusal comes
    // from the unreadable source.
    fs::create_directories(dir / "mirror");
    ::chmod((dir / "mirror").c_str(), 0777);
    auto r = run(unprivileged({kTool, (dir / "game").string(), (dir / "mirror").string()}));
    EXPECT_EQ(r.exit_code, 2) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // The folder existed before the run, so the check is that nothing was written into it.
    EXPECT_TRUE(fs::is_empty(dir / "mirror"));
  }
}

}  // namespace
