/*
 * Tests the query that answers whether a client folder needs updating, without fetching any game
 * file. Each test publishes a manifest, brings the client folder into a chosen state and calls the
 * query with settings whose hooks can be replaced. Swapping the check hook lets a test count,
 * delay or fail single checks, and swapping the client hook makes the set-up fail. The result has
 * two layers: whether the query worked at all, and, if so, the yes or no inside it.
 */
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pass_fixture.hpp"
#include "pass_test_util.hpp"
#include "patcher/file_check.hpp"
#include "patcher/pending.hpp"

using namespace b2;
using namespace b2::patcher;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

class PendingUpdates : public test::PassFixture {
 protected:
  // Four entries, with "a.bin" first, which the timing tests below rely on. "settings.json" is a
  // protected name, so it follows different rules from the other three.
  void make_game() {
    add_file("a.bin", test::content_of("a", 4'000));
    add_file("b/c.bin", test::content_of("c", 3'000));
    add_file("d.bin", test::content_of("d", 2'000));
    add_file("settings.json", R"({"lang":"en"})");
  }
};

}  // namespace

// A file due for deletion does not make the folder out of date. The query leaves it in place and
// never even requests the deletion list.
TEST_F(PendingUpdates, UpToDateFolderAnswersFalseAndChangesNothing) {
  make_game();
  publish({"--delete", "old.bin"});
  install_copy();
  test::write_file(client / "old.bin", "x");
  test::LogCapture logs;
  auto r = has_pending_updates_with(client, pending_settings());
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(*r);
  EXPECT_TRUE(fs::exists(client / "old.bin"));
  EXPECT_EQ(server->count("/m1/files_delete.json"), 0u);
  EXPECT_EQ(file_requests(), 0u);
}

TEST_F(PendingUpdates, ChangedOrMissingFileAnswersTrueButProtectedFileDoesNot) {
  make_game();
  publish();
  install_copy();
  // The player's edited copy differs from the published one, but a protected file that exists is
  // left alone and so is not pending.
  test::write_file(client / "settings.json", R"({"lang":"ro"})");
  auto r = has_pending_updates_with(client, pending_settings());
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(*r);

  // Protection covers an existing file only: once it is missing, it has to be fetched like any
  // other.
  fs::remove(client / "settings.json");
  r = has_pending_updates_with(client, pending_settings());
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(*r);

  install_copy();
  // Same length as the published file but other bytes, so comparing sizes alone would miss the
  // change.
  test::write_file(client / "d.bin", test::content_of("other", 2'000));
  r = has_pending_updates_with(client, pending_settings());
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(*r);
}

TEST_F(PendingUpdates, EmptyOrAllUnsafeManifestAnswersFalseWithoutChecks) {
  add_file("a.bin", "a");
  publish();
  for (const char* doc : {"[]", R"([{"fileName":"../a","size":1,"hash":1},{"fileName":"/b","size":1,"hash":1}])"}) {
    publish_document("files.json", doc);
    int checks = 0;
    auto s = pending_settings();
    // Counts the calls and passes them on to the real check. Zero calls show that unsafe names are
    // dropped before any check starts.
    s.check_task = [&](fs::path t, PatchFile e, const std::shared_ptr<rt::Limiter>& p) {
      ++checks;
      return check_file_task(std::move(t), std::move(e), p);
    };
    auto r = has_pending_updates_with(client, s);
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(*r);
    EXPECT_EQ(checks, 0);
  }
}

TEST_F(PendingUpdates, EarlyTrueLeavesLaterChecksRunning) {
  make_game();
  publish();  // the client folder is empty: the first entry is missing
  // Shared ownership, because the checks go on after the query has returned. Tasks that referred
  // to locals could outlive them.
  auto released = std::make_shared<std::atomic<bool>>(false);
  auto finished = std::make_shared<std::atomic<int>>(0);
  auto s = pending_settings();
  // The real check finds "a.bin" missing and settles the answer, while the other three wait for
  // the release flag.
  s.check_task = [released, finished](fs::path t, PatchFile e, const std::shared_ptr<rt::Limiter>& p) {
    if (e.file_name == "a.bin") return check_file_task(std::move(t), std::move(e), p);
    return p->run([released, finished] {
      while (!released->load()) std::this_thread::sleep_for(1ms);
      ++*finished;
      return false;
    });
  };
  auto r = has_pending_updates_with(client, s);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(*r);
  EXPECT_EQ(finished->load(), 0);  // answered while the others still ran
  // Without this the three waiting tasks would loop for ever.
  released->store(true);
  // Gives up after 5000 sleeps of at least 1 ms, so a lost task fails the test instead of hanging
  // it.
  for (int i = 0; i < 5000 && finished->load() < 3; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(finished->load(), 3);  // and they ran on to their end
}

TEST_F(PendingUpdates, HandlesAreAwaitedInManifestOrder) {
  make_game();
  publish();
  install_copy();
  auto first_done = std::make_shared<std::atomic<bool>>(false);
  auto s = pending_settings();
  // "a.bin" says false after 150 ms and the others say true at once. A query that took the first
  // answer to arrive would return true with first_done still unset, which the last check would
  // catch.
  s.check_task = [first_done](fs::path, PatchFile e, const std::shared_ptr<rt::Limiter>& p) {
    if (e.file_name == "a.bin") {
      return p->run([first_done] {
        std::this_thread::sleep_for(150ms);
        first_done->store(true);
        return false;
      });
    }
    return p->run([] { return true; });  // answers long before the first
  };
  auto r = has_pending_updates_with(client, s);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(*r);
  EXPECT_TRUE(first_done->load());
}

TEST_F(PendingUpdates, FailedCheckCountsAsPending) {
  make_game();
  publish();
  install_copy();
  auto s = pending_settings();
  s.check_task = [](fs::path t, PatchFile e, const std::shared_ptr<rt::Limiter>& p) {
    // The return type is spelled out because a body that only throws would be deduced as void. The
    // other files match the manifest, so a true answer can come only from this failure.
    if (e.file_name == "d.bin") return rt::spawn([]() -> bool { throw std::runtime_error("fault"); });
    return check_file_task(std::move(t), std::move(e), p);
  };
  auto r = has_pending_updates_with(client, s);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(*r);
}

TEST_F(PendingUpdates, ErrorsAreTheClientsAndTheManifestsText) {
  add_file("a.bin", "a");
  publish();
  auto s = pending_settings();
  s.make_client = []() -> Result<net::HttpClient> { return fail("Failed to create HTTP client: x"); };
  auto r = has_pending_updates_with(client, s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to create HTTP client: x");

  // Every mirror has to fail before the query gives up, hence the fault on all three.
  for (int m = 1; m <= 3; ++m) server->set_fault(fmt::format("/m{}/files.json", m), {.status = 503});
  test::LogCapture logs;
  r = has_pending_updates_with(client, pending_settings());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Failed to reach any of 3 patch mirror(s). ")) << r.error();
}
