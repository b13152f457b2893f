/*
 * Drives the command-line entry point inside the test process, with both output streams captured,
 * against the fixture's server and client folder. A full pass prints JSON records one per line and
 * then its result, while `--pending` prints a bare true or false. The tests read the answer from
 * the exit code (0 for success, 1 for a failed pass or query, 2 for a wrong command line) and from
 * the text that run() leaves in the shared streams.
 */
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pass_fixture.hpp"
#include "pass_test_util.hpp"
#include "patch_cli.hpp"

using namespace b2;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

class PatchTool : public test::PassFixture {
 protected:
  // A small game made by b2-make-game, as the demo makes its own.
  void make_demo_game() {
    ASSERT_EQ(test::run_program({B2_MAKE_GAME, "--files", "40", "--size", "2000000", "--seed", "7", game.string()}), 0);
    for (const auto& e : fs::recursive_directory_iterator(game)) {
      // generic_string() joins folders with "/" on every platform, the form in which the tests
      // name files, such as "legacy/old_textures.pak".
      if (e.is_regular_file()) files[fs::relative(e.path(), game).generic_string()] = test::read_file(e.path());
    }
  }
  int run(std::vector<std::string> args) {
    // Both streams are emptied first, so a test that calls run() several times reads the output of
    // its latest call alone.
    out.str("");
    err.str("");
    return tools::patch_cli(args, out, err, pass_settings(), pending_settings());
  }
  std::ostringstream out, err;
  test::LogCapture logs;
};

}  // namespace

TEST_F(PatchTool, PatchesTheDemoGameAndPrintsRecordsThenTheResult) {
  make_demo_game();
  std::string deleted = "legacy/old_textures.pak";
  publish({"--delete", deleted});
  fs::create_directories(client / "legacy");
  test::write_file(client / deleted, "old");
  const std::size_t n = files.size();

  ASSERT_EQ(run({"--pending", client.string()}), 0);
  EXPECT_EQ(out.str(), "true\n");

  ASSERT_EQ(run({client.string()}), 0) << out.str();
  auto lines = lines_of(out.str());
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(nlohmann::json::parse(lines.front())["status"], "checking");
  // The result is the last line, so the closing record is the one before it. The size check above
  // keeps this index at 1 or more, apart from the "checking" line.
  EXPECT_EQ(nlohmann::json::parse(lines[lines.size() - 2])["status"], "complete");
  EXPECT_EQ(lines.back(), fmt::format(R"({{"success":true,"message":"Updated {0} of {0} files.","files_updated":{0},)"
                                      R"("files_total":{0}}})",
                                      n));
  // Covers what lies between the first record and the last two lines: with 5 lines, i is 1 and 2.
  // Adding to i rather than subtracting from size() avoids unsigned wrap-around.
  for (std::size_t i = 1; i + 2 < lines.size(); ++i)
    EXPECT_EQ(nlohmann::json::parse(lines[i])["status"], "downloading") << lines[i];
  expect_client_matches();
  EXPECT_FALSE(fs::exists(client / deleted));

  ASSERT_EQ(run({client.string()}), 0);
  lines = lines_of(out.str());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines.back(), fmt::format(R"({{"success":true,"message":"All files are up to date.","files_updated":0,)"
                                      R"("files_total":{}}})",
                                      n));

  ASSERT_EQ(run({"--pending", client.string()}), 0);
  EXPECT_EQ(out.str(), "false\n");
}

TEST_F(PatchTool, FailuresPrintTheErrorAsAJsonString) {
  add_file("a.bin", "a");
  publish();
  // The body is valid JSON but an object instead of a list. All three mirrors send it, so no good
  // copy is left to fall back on.
  for (int m = 1; m <= 3; ++m) server->set_fault(fmt::format("/m{}/files.json", m), {.body = "{\"not\":\"a list\"}"});
  ASSERT_EQ(run({client.string()}), 1);
  auto lines = lines_of(out.str());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(nlohmann::json::parse(lines[0])["status"], "checking");
  auto text = nlohmann::json::parse(lines[1]);
  ASSERT_TRUE(text.is_string());
  EXPECT_TRUE(text.get<std::string>().starts_with("Failed to parse file manifest: ")) << lines[1];

  // The query prints no "checking" record, so the error is its single line.
  ASSERT_EQ(run({"--pending", client.string()}), 1);
  lines = lines_of(out.str());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(nlohmann::json::parse(lines[0]).get<std::string>().starts_with("Failed to parse file manifest: "));
}

TEST_F(PatchTool, WrongCommandLinesPrintTheUsage) {
  // An empty folder name and a lone argument that begins with a dash count as wrong usage too, not
  // as folders to patch.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {}, {"--pending"}, {"a", "b"}, {"--verbose", "x"}, {"--pending", "a", "b"}, {""}, {"-x"}}) {
    EXPECT_EQ(run(args), 2);
    EXPECT_TRUE(out.str().empty());
    EXPECT_TRUE(err.str().starts_with("usage: b2-patch GAME_FOLDER\n"));
  }
  // The installed program: the same answer, nothing on standard output.
  test::TempDir tmp;
  EXPECT_EQ(test::run_program({B2_PATCH}, tmp / "out.txt"), 2);
  EXPECT_EQ(test::read_file(tmp / "out.txt"), "");
}
