/*
 * Checks that manifest entries which would touch the same file on disk, as target or as compressed
 * copy, land in one group, and that a group runs as a single task. The first tests compare groups
 * and keys without any transfer. The later ones run start_update_tasks against a loopback server
 * and count requests, which shows whether a repeated entry was fetched or skipped. A recording
 * clock stands in for the real one during those runs.
 */
#include "patcher/target_groups.hpp"

#include <gtest/gtest.h>

#include "kit/fake_clock.hpp"
#include "kit/mirror_server.hpp"
#include "patcher/b_test_util.hpp"
#include "patcher/local_path.hpp"
#include "patcher/remote_path.hpp"

namespace b2::patcher {
namespace {

namespace fs = std::filesystem;
using Groups = std::vector<std::vector<std::size_t>>;

// Size and hash are fillers: grouping looks at names, and the one transfer test that uses these
// entries never gets a body to check.
std::vector<PatchFile> named(std::initializer_list<const char*> names) {
  std::vector<PatchFile> out;
  for (const char* n : names) out.push_back(PatchFile{n, 1, 1});
  return out;
}

// Groups hold entry indexes and are ordered by their first member. In the "k.zst", "K", "k" case
// the first stays alone, because the copy of "k" is "k..zst", while "K" and "k" meet through case
// folding.
TEST(TargetGroups, CollidingEntriesShareAGroup) {
  const std::pair<std::vector<PatchFile>, Groups> cases[] = {
      {named({}), {}},
      {named({"a.pak", "b.pak", "c.pak"}), {{0}, {1}, {2}}},
      {named({"a/b.pak", "x", "a\\b.pak"}), {{0, 2}, {1}}},
      {named({"Data/UI.dat", "data/ui.DAT"}), {{0, 1}}},
      {named({"./a.pak", "a.pak"}), {{0, 1}}},
      // The compressed copy of "x.tar" is "x.tar.zst", and that of "readme" is "readme..zst".
      {named({"x.tar.zst", "y", "x.tar"}), {{0, 2}, {1}}},
      {named({"readme", "readme..zst", "readme.zst"}), {{0, 1}, {2}}},
      // Chains join: a~b through one key, b~c through another.
      {named({"k.zst", "K", "k"}), {{0}, {1, 2}}},
      {named({"m", "m..zst", "M"}), {{0, 1, 2}}},
  };
  for (const auto& [entries, want] : cases) {
    std::string what;
    for (const auto& e : entries) what += e.file_name + " ";
    EXPECT_EQ(group_by_target("/game", entries), want) << what;
  }
}

// TargetKeys works from the text of a name and must agree with the keys taken from real paths, for
// the target and for its copy. The folders cover a trailing slash, a relative path, an empty one
// and one with dot segments. If the two ways differed, colliding entries could end up in separate
// tasks.
TEST(TargetGroups, KeysWorkedOutOnTheTextAreThoseOfThePaths) {
  const char* names[] = {"a.pak",       "Data/UI.dat",
                         "a\\b\\C.pak", "a/b/",
                         "./a",         "a//b",
                         "a/./b.x",     "a/.b",
                         "readme",      ".hidden",
                         "x.",          "a b/\xc3\xa4\xc3\x9f.PAK",
                         "a\\",         "."};
  for (const char* dir : {"/game", "/game/", "rel/dir", "", "/g/../h/./"}) {
    const TargetKeys keys{fs::path(dir)};
    for (const char* name : names) {
      const fs::path target = local_target(dir, name);
      const auto [key, copy] = keys.of(name);
      EXPECT_EQ(key, target_key(target)) << dir << " + " << name;
      EXPECT_EQ(copy, target_key(compressed_copy_path(target))) << dir << " + " << name;
    }
  }
}

// Three entries for one target give one task, so no two tasks write the same file. Skipped repeats
// still count as done, hence 3 files after one fetch; otherwise the pass would never reach its
// file total.
TEST(TargetGroups, DuplicatesRunOneAfterAnother) {
  test::TempDir root, game;
  const std::string content = test::pattern(200'000);
  fs::create_directories(root / "files/Data");
  test::write_file(root / "files/Data/a.pak.zst", test::zst(content));
  auto server = test::MirrorServer::start({root.path(), false});
  UpdateSettings settings;
  settings.bases = [&] { return std::vector<std::string>{server->base_url() + "files/"}; };
  test::RecordingClock clock;
  // Declared after the clock it installs, so it is undone before that clock is destroyed.
  test::ScopedClock use_clock(clock);

  auto state = std::make_shared<PassState>();
  auto permits = rt::Limiter::make(kUpdatePermits);
  std::vector<PatchFile> entries;
  for (const char* n : {"Data/a.pak", "Data\\a.pak", "Data/a.pak"})
    entries.push_back(PatchFile{n, content.size(), test::xxh3(content)});
  auto tasks = start_update_tasks(game.path(), entries, test::test_client(), permits, state, settings);
  ASSERT_EQ(tasks.size(), 1u);
  rt::wait_all(tasks);
  EXPECT_EQ(state->files_done.load(), 3u);
  EXPECT_FALSE(state->stop.load());
  EXPECT_EQ(test::read_file(game / "Data/a.pak"), content);
  // The repeats ask for the file just verified: it is fetched once.
  EXPECT_EQ(server->count("/files/Data/a.pak.zst"), 1u);
}

TEST(TargetGroups, OnlyARepeatOfTheFileJustVerifiedIsSkipped) {
  test::TempDir root, game;
  const std::string a = test::pattern(20'000, 1), b = test::pattern(20'000, 2);
  test::write_file(root / "files/a.pak.zst", test::zst(a));
  auto server = test::MirrorServer::start({root.path(), false});
  // A body, not a file: on a disk that folds case the two names are one file.
  server->set_body("/files/A.pak.zst", test::zst(b));
  UpdateSettings settings;
  settings.bases = [&] { return std::vector<std::string>{server->base_url() + "files/"}; };
  test::RecordingClock clock;
  test::ScopedClock use_clock(clock);
  const PatchFile one{"a.pak", a.size(), test::xxh3(a)};
  const PatchFile other{"A.pak", b.size(), test::xxh3(b)};  // another file here, grouped by its folded name

  struct Case {
    const char* what;
    std::vector<PatchFile> entries;
    std::size_t a_fetches, other_fetches;
  };
  std::vector<PatchFile> many(10'000, one);
  // A different spelling of the same target in the middle of the run must not cause a second fetch
  // of "a.pak".
  many[5'000].file_name = "./a.pak";
  const Case cases[] = {
      {"ten thousand of one name", many, 1, 0},
      {"another file between", {one, one, other, one}, 2, 1},
  };
  // In the second case the first entry is fetched, the second skipped, "A.pak" fetched, and the
  // last fetched again, because the file verified just before it was "A.pak". On a disk that folds
  // case, skipping it would leave the content of b in place.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from an empty folder, so a file left by the previous one cannot save a
    // fetch and upset the counts.
    std::filesystem::remove_all(game.path());
    std::filesystem::create_directories(game.path());
    server->clear_requests();
    auto state = std::make_shared<PassState>();
    auto tasks = start_update_tasks(game.path(), c.entries, test::test_client(), rt::Limiter::make(kUpdatePermits),
                                    state, settings);
    ASSERT_EQ(tasks.size(), 1u);
    rt::wait_all(tasks);
    EXPECT_FALSE(state->stop.load());
    EXPECT_EQ(state->files_done.load(), c.entries.size());
    EXPECT_EQ(server->count("/files/a.pak.zst"), c.a_fetches);
    EXPECT_EQ(server->count("/files/A.pak.zst"), c.other_fetches);
    EXPECT_EQ(test::read_file(game / "a.pak"), a);
  }
}

// The first entry fails all its attempts and sets stop. The second then makes no request; if it
// ran as well there would be 24.
TEST(TargetGroups, LaterDuplicatesAreSkippedOnceStopIsSet) {
  test::TempDir game;
  auto server = test::MirrorServer::start({game.path() / "empty", false});
  UpdateSettings settings;
  settings.bases = [&] { return std::vector<std::string>{server->base_url() + "files/"}; };
  test::RecordingClock clock;
  test::ScopedClock use_clock(clock);
  auto state = std::make_shared<PassState>();
  auto permits = rt::Limiter::make(kUpdatePermits);
  auto tasks = start_update_tasks(game.path(), named({"gone", "gone"}), test::test_client(), permits, state, settings);
  rt::wait_all(tasks);
  EXPECT_TRUE(state->stop.load());
  // Six attempts of two requests for the first entry only.
  EXPECT_EQ(server->requests().size(), 12u);
}

}  // namespace
}  // namespace b2::patcher
