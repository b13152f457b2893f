/*
 * Runs the update of single files against a loopback server with three mirror folders and checks
 * what was asked for, what was logged, how long the pauses were and what is left on disk. An
 * attempt asks for the compressed copy first and turns to the plain file when the copy counts as
 * missing; other errors end the attempt. There are six attempts, two per mirror in turn, with a
 * recorded pause between them. Most tests call update_file_now directly through run(), while two
 * go through update_one_file with permits and a shared state.
 */
#include "patcher/update_file.hpp"

#include <filesystem>
#include <mutex>

#include <gtest/gtest.h>

#include "kit/fake_clock.hpp"
#include "kit/mirror_server.hpp"
#include "patcher/b_test_util.hpp"
#include "patcher/pass_test_util.hpp"
#include "patcher/remote_path.hpp"

namespace b2::patcher {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using test::Fault;
using test::read_file;
using test::write_file;

// Three mirrors as three folders of one loopback server: /m1/files/...,
// /m2/files/..., /m3/files/.... Every case runs twice: with the compressed
// copy written beside the target, and held in memory (the files here are
// small).
class Update : public ::testing::TestWithParam<std::uint64_t> {
 protected:
  void SetUp() override {
    settings.memory_copy_limit = GetParam();
    server = test::MirrorServer::start({root.path(), false});
    // Asked for through a callable, so a test can replace the list before it calls run().
    settings.bases = [this] { return bases(3); };
  }
  std::vector<std::string> bases(int n) const {
    std::vector<std::string> b;
    for (int i = 1; i <= n; ++i) b.push_back(fmt::format("{}m{}/files/", server->base_url(), i));
    return b;
  }
  // Publishes `content` under `name` on the mirrors given, compressed, plain or both.
  void publish(const std::string& name, const std::string& content, bool compressed = true, bool plain = true,
               std::vector<int> mirrors = {1, 2, 3}) {
    std::string rel = name;
    // The server folders use slashes, as the request paths do, while manifest names may hold
    // backslashes.
    for (auto& c : rel)
      if (c == '\\') c = '/';
    for (int m : mirrors) {
      fs::path p = root / fmt::format("m{}/files/{}", m, rel);
      fs::create_directories(p.parent_path());
      if (plain) write_file(p, content);
      // On the server ".zst" is simply appended, so "readme" is published as "readme.zst",
      // although its local copy would be "readme..zst".
      if (compressed) write_file(p.string() + ".zst", test::zst(content));
    }
  }
  PatchFile entry(const std::string& name, const std::string& content) const {
    return PatchFile{name, content.size(), test::xxh3(content)};
  }
  // Runs on the test's own thread with the fixture's state. files_done therefore adds up over
  // several calls, and stop stays set after a failure; a set stop does not keep update_file_now
  // from running.
  void run(const PatchFile& e) { update_file_now(game.path(), e, client, state, settings); }
  // These are decoded paths; the encoded form as sent is in the request's target.
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const auto& r : server->requests()) out.push_back(r.path);
    return out;
  }

  test::TempDir root;
  test::TempDir game;
  // Declared after root, so the server is gone before the folder it serves is deleted.
  std::unique_ptr<test::MirrorServer> server;
  net::HttpClient client = test::test_client();
  PassState state;
  UpdateSettings settings;
  // Pauses are recorded, not slept.
  test::RecordingClock clock;
  // Must follow clock: it is then destroyed first, while the clock it installed still exists.
  test::ScopedClock use_clock{clock};
  std::vector<milliseconds> slept() const { return clock.slept(); }
};

TEST_P(Update, CompressedCopyOnly) {
  const std::string content = test::pattern(50'000);
  publish("Data\\Maps\\new map+1.pak", content);
  test::LogCapture log;
  run(entry("Data\\Maps\\new map+1.pak", content));
  EXPECT_EQ(paths(), std::vector<std::string>{"/m1/files/Data/Maps/new map+1.pak.zst"});
  EXPECT_EQ(server->requests()[0].target, "/m1/files/Data/Maps/new%20map%2B1.pak.zst");
  fs::path target = game / "Data/Maps/new map+1.pak";
  EXPECT_EQ(read_file(target), content);
  EXPECT_FALSE(fs::exists(compressed_copy_path(target)));
  EXPECT_EQ(state.files_done.load(), 1u);
  EXPECT_FALSE(state.stop.load());
  EXPECT_EQ(state.current_file(), "Data\\Maps\\new map+1.pak");
  // Progress counts the bytes transferred, which is the compressed size and not the 50,000 of the
  // finished file.
  EXPECT_EQ(state.bytes_downloaded.load(), test::zst(content).size());
  EXPECT_TRUE(log.lines().empty());
  EXPECT_TRUE(slept().empty());
}

// The 404 comes from a copy that was never published, the 403 from a fault set on its URL. Both
// must lead to the plain file within the same attempt, so the log holds one INFO line and no
// retry.
TEST_P(Update, FallsBackToThePlainFileOn404And403) {
  for (int status : {404, 403}) {
    const std::string content = test::pattern(20'000, static_cast<unsigned>(status));
    const std::string name = fmt::format("plain{}", status);
    publish(name, content, /*compressed=*/false);
    if (status == 403) {
      Fault f;
      f.status = 403;
      server->set_fault("/m1/files/" + name + ".zst", f);
    }
    server->clear_requests();
    test::LogCapture log;
    run(entry(name, content));
    const std::string plain_url = bases(1)[0] + name;
    EXPECT_EQ(log.lines(), std::vector<std::string>{
                               fmt::format("INFO No .zst available for {}, falling back to uncompressed", plain_url)});
    EXPECT_EQ(paths(), (std::vector<std::string>{"/m1/files/" + name + ".zst", "/m1/files/" + name}));
    EXPECT_EQ(read_file(game / name), content);
    // The name has no extension, so the local copy would carry two dots even though the URL has
    // one.
    EXPECT_FALSE(fs::exists(game / (name + "..zst")));
  }
  // Both rounds share the fixture's state, hence 2.
  EXPECT_EQ(state.files_done.load(), 2u);
}

// The plain file is published too, so its absence from the requests shows that a 500 does not lead
// to it. The fault answers one request; the second attempt stays on the same mirror and succeeds.
TEST_P(Update, Status500IsNoFallbackAndTheNextAttemptAsksForTheCopyAgain) {
  const std::string content = test::pattern(20'000);
  publish("a.pak", content);
  Fault f;
  f.status = 500;
  f.times = 1;
  server->set_fault("/m1/files/a.pak.zst", f);
  test::LogCapture log;
  run(entry("a.pak", content));
  EXPECT_EQ(paths(), (std::vector<std::string>{"/m1/files/a.pak.zst", "/m1/files/a.pak.zst"}));
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "ERROR Download error for a.pak: Server returned 500 Internal Server Error",
                             "WARN Retry 2/6 for a.pak",
                             "WARN   from " + bases(1)[0],
                         }));
  EXPECT_EQ(slept(), std::vector<milliseconds>{milliseconds{2000}});
  EXPECT_EQ(state.files_done.load(), 1u);
}

TEST_P(Update, AnyErrorNamingTheDigitsFallsBack) {
  // Nothing listens on port 1: the connection failure quotes the URL, and
  // a URL with "404" in it is taken for a missing copy.
  const std::pair<const char*, bool> cases[] = {
      {"http://127.0.0.1:1/404/files/", true},
      {"http://127.0.0.1:1/403/files/", true},
      {"http://127.0.0.1:1/m/files/", false},
  };
  for (const auto& [base, falls_back] : cases) {
    settings.bases = [b = std::string(base)] { return std::vector<std::string>{b}; };
    test::LogCapture log;
    update_file_now(game.path(), PatchFile{"c.pak", 10, 1}, client, state, settings);
    const std::string line = fmt::format("INFO No .zst available for {}c.pak, falling back to uncompressed", base);
    // One fallback line for each of the six attempts, or none at all.
    EXPECT_EQ(log.count_prefix(line), falls_back ? 6u : 0u) << base;
    // Only the start is compared, since the rest is the text of the connection failure.
    EXPECT_TRUE(log.lines().back().starts_with("ERROR Failed to download c.pak after 6 retries: Download failed: "))
        << base;
  }
}

// Each attempt makes two requests, copy then plain, so six attempts give twelve. Pauses and retry
// lines lie between attempts: five of each, numbered 2 to 6, and no pause after the last failure.
TEST_P(Update, SixFailingAttempts) {
  test::LogCapture log;
  run(PatchFile{"gone.pak", 10, 1});
  const auto b = bases(3);
  std::vector<std::string> want;
  for (int m : {1, 1, 2, 2, 3, 3}) {
    want.push_back(fmt::format("/m{}/files/gone.pak.zst", m));
    want.push_back(fmt::format("/m{}/files/gone.pak", m));
  }
  EXPECT_EQ(paths(), want);
  EXPECT_EQ(slept(), std::vector<milliseconds>(5, milliseconds{2000}));
  EXPECT_EQ(log.count_prefix("WARN Retry "), 5u);
  for (int attempt = 2; attempt <= 6; ++attempt) {
    EXPECT_TRUE(log.has(fmt::format("WARN Retry {}/6 for gone.pak", attempt)));
  }
  EXPECT_EQ(log.count_prefix("WARN   from "), 5u);
  EXPECT_EQ(log.count_prefix("ERROR Failed to download "), 1u);
  EXPECT_EQ(log.lines().back(), "ERROR Failed to download gone.pak after 6 retries: Server returned 404 Not Found");
  EXPECT_TRUE(state.stop.load());
  EXPECT_EQ(state.files_done.load(), 0u);

  // A second failing file leaves the first text in place.
  run(PatchFile{"other.pak", 10, 1});
  EXPECT_EQ(state.take_first_error(), "Server returned 404 Not Found (after 6 retries)");
}

// Two attempts go to each base before the next, wrapping round at the end: with two bases,
// attempts 5 and 6 return to the first. A 500 causes no fallback, so there is one request per
// attempt and the paths read as the order of mirrors.
TEST_P(Update, BasesPerAttempt) {
  const std::pair<int, std::vector<int>> cases[] = {
      {3, {1, 1, 2, 2, 3, 3}},
      {2, {1, 1, 2, 2, 1, 1}},
      {1, {1, 1, 1, 1, 1, 1}},
  };
  for (const auto& [n, order] : cases) {
    server->clear_requests();
    settings.bases = [this, count = n] { return bases(count); };
    Fault f;
    f.status = 500;
    for (int m = 1; m <= 3; ++m) server->set_fault(fmt::format("/m{}/files/x.pak.zst", m), f);
    test::LogCapture log;
    run(PatchFile{"x.pak", 10, 1});
    std::vector<std::string> want;
    for (int m : order) want.push_back(fmt::format("/m{}/files/x.pak.zst", m));
    EXPECT_EQ(paths(), want) << n << " bases";
    std::vector<std::string> froms;
    for (const auto& l : log.lines())
      if (l.starts_with("WARN   from ")) froms.push_back(l);
    std::vector<std::string> want_froms;
    // Starts at 1 because the first attempt logs no "from" line.
    for (std::size_t i = 1; i < order.size(); ++i)
      want_froms.push_back(fmt::format("WARN   from {}m{}/files/", server->base_url(), order[i]));
    EXPECT_EQ(froms, want_froms) << n << " bases";
  }
}

TEST_P(Update, HashMismatchOnTheLastAttemptLeavesNoTarget) {
  const std::string content = test::pattern(5'000);
  publish("h.pak", content);
  test::LogCapture log;
  // Flipping one bit of the hash while keeping the true size lets the body pass the size check, so
  // it is the hash that refuses it.
  run(PatchFile{"h.pak", content.size(), test::xxh3(content) ^ 1});
  EXPECT_EQ(log.count_prefix("ERROR Hash mismatch for h.pak"), 6u);
  EXPECT_EQ(log.lines().back(), "ERROR Failed to download h.pak after 6 retries: Hash mismatch for h.pak");
  EXPECT_FALSE(fs::exists(game / "h.pak"));
  EXPECT_FALSE(fs::exists(game / "h.pak.zst"));
  EXPECT_EQ(state.take_first_error(), "Hash mismatch for h.pak (after 6 retries)");
}

TEST_P(Update, ResumedFromAWrongOffsetIsRejectedByTheHashThenFetchedWhole) {
  const std::string content = test::pattern(60'000);
  publish("r.pak", content, /*compressed=*/false);
  // A correct beginning of 10,000 bytes, which the plain download tries to continue instead of
  // starting over.
  write_file(game / "r.pak", content.substr(0, 10'000));
  Fault f;
  f.wrong_offset = 20'000;
  f.times = 1;
  server->set_fault("/m1/files/r.pak", f);
  test::LogCapture log;
  run(entry("r.pak", content));
  EXPECT_TRUE(log.has("ERROR Hash mismatch for r.pak"));
  EXPECT_EQ(read_file(game / "r.pak"), content);
  EXPECT_EQ(state.files_done.load(), 1u);
  auto reqs = server->requests();
  // The compressed copy is asked for again in the second attempt and is missing again. The plain
  // request then has no range, because the mismatching target was cleared; resuming from it would
  // build on wrong bytes.
  ASSERT_EQ(reqs.size(), 4u);  // .zst, ranged plain, .zst, whole plain
  EXPECT_EQ(reqs[1].headers["range"], "bytes=10000-");
  EXPECT_EQ(reqs[3].headers.count("range"), 0u);
}

TEST_P(Update, OversizedCompressedCopyIsNoFallback) {
  // A mirror whose copy decodes to more than the manifest says.
  const std::string content = test::pattern(4'000);
  // The copy decodes to 8,000 bytes against 4,000 in the manifest. The plain file is published as
  // well, so the count of 0 below shows that a wrong size is not treated as a missing copy.
  publish("big.pak", content + content);
  test::LogCapture log;
  run(entry("big.pak", content));
  EXPECT_EQ(log.count_prefix("ERROR Download error for big.pak: Decompressed size mismatch: got "), 6u);
  EXPECT_EQ(server->count("/m1/files/big.pak"), 0u);
  EXPECT_TRUE(state.stop.load());
}

TEST_P(Update, FolderWhereAFileGoesIsNeverMovedOrRemoved) {
  const std::string content = test::pattern(2'000);
  struct Case {
    const char* what;
    bool compressed, plain, empty;
    std::string error;
  } cases[] = {
      {"compressed copy, folder with files", true, true, false,
       "Failed to create output: " + test::folder_in_the_way()},
      {"compressed copy, empty folder", true, true, true, "Failed to create output: " + test::folder_in_the_way()},
      {"plain file, empty folder", false, true, true, "Failed to create: " + test::folder_in_the_way()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears what the previous case published; a leftover compressed copy would keep the third
    // case from reaching the plain file.
    fs::remove_all(root / "m1");
    fs::remove_all(root / "m2");
    fs::remove_all(root / "m3");
    publish("Data", content, c.compressed, c.plain);
    fs::create_directories(game / "Data");
    if (!c.empty) write_file(game / "Data/player.cfg", "mine");
    // State outlives a case: stop must be cleared for the check below to mean anything, and the
    // old error taken out because the first text is kept.
    state.stop.store(false);
    (void)state.take_first_error();
    test::LogCapture log;
    run(entry("Data", content));
    EXPECT_TRUE(state.stop.load());
    EXPECT_EQ(state.take_first_error(), fmt::format("{} (after 6 retries)", c.error));
    ASSERT_TRUE(fs::is_directory(game / "Data"));
    if (!c.empty) {
      EXPECT_EQ(read_file(game / "Data/player.cfg"), "mine");
    }
    // No side file: the folder was never moved aside. (The compressed copy
    // of a failed decompression stays, as after any failure to create.)
    for (const auto& e : fs::directory_iterator(game.path()))
      EXPECT_FALSE(e.path().filename().string().starts_with("Data.bak")) << "left behind: " << e.path();
    fs::remove_all(game / "Data");
    // "Data" has no extension, so its copy is "Data..zst". Removing it is no error when it does
    // not exist.
    fs::remove(game / "Data..zst");
  }
}

TEST_P(Update, PoisonedCurrentFileDoesNotStopTheTask) {
  const std::string content = test::pattern(1'000);
  publish("p.pak", content);
  // Poisoning the name shown in progress must not fail the file itself.
  state.poison_current_file();
  run(entry("p.pak", content));
  EXPECT_EQ(state.files_done.load(), 1u);
}

// With stop already set, the task comes back finished, before it logs, sends a request, names a
// current file or holds a permit. It ends with a value, not an error, and the file is not counted
// as done.
TEST_P(Update, TaskEndsAtOnceWhenStopIsSet) {
  const std::string content = test::pattern(1'000);
  publish("s.pak", content);
  auto shared = std::make_shared<PassState>();
  shared->stop = true;
  auto permits = rt::Limiter::make(kUpdatePermits);
  test::LogCapture log;
  auto t = update_one_file(game.path(), entry("s.pak", content), client, permits, shared, settings);
  ASSERT_TRUE(t.ready());
  EXPECT_TRUE(t.wait().has_value());
  EXPECT_TRUE(log.lines().empty());
  EXPECT_TRUE(server->requests().empty());
  EXPECT_EQ(shared->files_done.load(), 0u);
  EXPECT_EQ(shared->current_file(), "");
  EXPECT_EQ(permits->running(), 0u);
}

// The tasks share one limiter and one state. Each file has its own content, so a mix-up between
// tasks would show in the final comparison, and the count must reach exactly 8.
TEST_P(Update, TasksRunThroughThePermits) {
  auto shared = std::make_shared<PassState>();
  auto permits = rt::Limiter::make(kUpdatePermits);
  std::vector<rt::Task<void>> tasks;
  std::vector<std::string> contents;
  for (int i = 0; i < 8; ++i) {
    contents.push_back(test::pattern(30'000, static_cast<unsigned>(i + 10)));
    publish(fmt::format("t{}.pak", i), contents.back());
  }
  for (int i = 0; i < 8; ++i)
    tasks.push_back(
        update_one_file(game.path(), entry(fmt::format("t{}.pak", i), contents[i]), client, permits, shared, settings));
  rt::wait_all(tasks);
  EXPECT_EQ(shared->files_done.load(), 8u);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(read_file(game / fmt::format("t{}.pak", i)), contents[i]);
}

TEST_P(Update, InterruptedTransferLeavesNothingHalfWrittenAndIsFetchedWholeAgain) {
  const std::string content = test::pattern(40'000, 7);
  publish("Data\\cut.pak", content);
  write_file(game / "Data/cut.pak", "the outdated version");
  Fault cut;
  cut.drop_after = 100;
  // Each mirror gets two of the six attempts, so the fault lasts through the whole first run.
  cut.times = 6;
  for (int m = 1; m <= 3; ++m) server->set_fault(fmt::format("/m{}/files/Data/cut.pak.zst", m), cut);
  run(entry("Data\\cut.pak", content));
  ASSERT_TRUE(state.stop.load());
  // The plain file is available on every mirror, yet a transfer cut short must not lead to it.
  EXPECT_TRUE(state.take_first_error()->starts_with("Download error: ")) << "a cut body is no missing copy";
  // Every attempt after the first cleared the target; none left a copy.
  std::vector<std::string> left;
  for (const auto& e : fs::recursive_directory_iterator(game.path()))
    if (!e.is_directory()) left.push_back(e.path().lexically_relative(game.path()).generic_string());
  EXPECT_EQ(left, std::vector<std::string>{});

  server->clear_faults();
  server->clear_requests();
  // The mirrors work again from here. The second run must start from nothing: one request, no
  // range, and a count of 1 because the failed run added none.
  state.stop.store(false);
  run(entry("Data\\cut.pak", content));
  EXPECT_EQ(read_file(game / "Data/cut.pak"), content);
  EXPECT_FALSE(fs::exists(game / "Data/cut.pak.zst"));
  const auto reqs = server->requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].path, "/m1/files/Data/cut.pak.zst");
  EXPECT_EQ(reqs[0].headers.count("range"), 0u);
  EXPECT_EQ(state.files_done.load(), 1u);
}

// With a limit of 0 the copy goes through the disk; with kMemoryCopyLimit it stays in memory. The
// expectations are the same for both.
INSTANTIATE_TEST_SUITE_P(Copy, Update, ::testing::Values(std::uint64_t{0}, kMemoryCopyLimit),
                         [](const ::testing::TestParamInfo<std::uint64_t>& p) {
                           // The test library requires a distinct name for each parameter.
                           return p.param == 0 ? std::string("OnDisk") : std::string("InMemory");
                         });

}  // namespace
}  // namespace b2::patcher
