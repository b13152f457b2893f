/*
 * Runs whole patch passes against a loopback mirror and checks what each leaves behind: the
 * returned result, the files on disk, the events, the log lines and the requests the server saw. A
 * test publishes a game, often replaces a document or sets a fault on the server, and then starts
 * the pass with short pauses. Hooks in the settings and a scoped fault file system stand in for
 * tasks, disk space and flushes. The order they pin down is checking event, manifest, file checks,
 * free space, downloads, flushes, delete list, complete event; a failure ends the pass before the
 * deletes.
 */
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <expected>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kit/fake_clock.hpp"
#include "kit/fault_file_system.hpp"
#include "pass_fixture.hpp"
#include "pass_test_util.hpp"
#include "patcher/file_check.hpp"
#include "patcher/patch_pass.hpp"
#include "patcher/target_groups.hpp"
#include "patcher/update_file.hpp"
#include "platform/disk_space.hpp"
#include "platform/os_error.hpp"

using namespace b2;
using namespace b2::patcher;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The first event of a pass, compared as raw text, so the order of the keys and the form of the
// numbers (0.0, not 0) are part of what the tests hold fixed.
const char* const kChecking =
    R"({"status":"checking","current_file":"","files_total":0,"files_done":0,"bytes_downloaded":0,)"
    R"("bytes_total":0,"speed_bps":0,"percent":0.0,"eta_seconds":0})";

// The last event of a successful pass over n files. Both file counts are n, while the byte fields
// are zero even after a real download. Doubled braces are literal ones for fmt, and {0} puts the
// one argument in both places.
std::string complete_json(int n) {
  return fmt::format(
      R"({{"status":"complete","current_file":"","files_total":{0},"files_done":{0},"bytes_downloaded":0,)"
      R"("bytes_total":0,"speed_bps":0,"percent":100.0,"eta_seconds":0}})",
      n);
}

// Runs the pass on the pool, as the patch command does, with a bound so that
// a hanging pass fails the test instead of the suite.
Result<PatchResult> run_bounded(const EventSink& sink, const fs::path& dir, const PassSettings& s) {
  // The lambda copies the sink, the folder and the settings, so the task doesn't depend on the
  // caller's references.
  auto task = rt::spawn([=] { return run_patch_with(sink, dir, s); });
  if (!task.wait_for(60s)) {
    ADD_FAILURE() << "the pass did not end";
    std::abort();
  }
  return *task.wait();
}

// Adds a six-file game and the two recorders to the fixture. The log capture is in place before a
// test body starts, so the last captured line can be compared with the last thing the pass logged.
class PatchPass : public test::PassFixture {
 protected:
  // The names and sizes cover separate cases: a space and a plus sign that must survive the
  // request path, an empty file, nested folders and a name without an extension. Tests rely on the
  // count of six, so a file added here changes their expected messages.
  void make_game() {
    add_file("Brimholt2.exe", test::content_of("exe", 70'000));
    add_file("data/maps/coast.pak", test::content_of("coast", 120'000));
    add_file("data/maps/new map+1.pak", test::content_of("map", 30'000));
    add_file("data/empty.bin", "");
    add_file("sound/bgm.ogg", test::content_of("bgm", 50'000));
    add_file("readme", "plain text without an extension\n");
  }
  test::EventRecorder events;
  test::LogCapture logs;
};

}  // namespace

TEST_F(PatchPass, FreshInstallDownloadsEveryFileAndAppliesTheDeleteList) {
  make_game();
  // One file has no compressed copy, so the same pass has to fetch both compressed and plain
  // files.
  publish({"--no-zst", "sound/bgm.ogg", "--delete", "legacy/old.pak"});
  fs::create_directories(client / "legacy");
  test::write_file(client / "legacy/old.pak", "old");
  // None of these three folder levels exists, so the pass has to create the game folder itself.
  fs::path nested = client / "not/yet/there";

  auto r = run_bounded(events.sink(), nested, pass_settings());
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->success);
  EXPECT_EQ(r->message, "Updated 6 of 6 files.");
  EXPECT_EQ(r->files_updated, 6u);
  EXPECT_EQ(r->files_total, 6u);
  EXPECT_EQ(patch_result_json(*r),
            R"({"success":true,"message":"Updated 6 of 6 files.","files_updated":6,"files_total":6})");
  // The comparison helper reads from the client member, which therefore has to point at the folder
  // this pass filled.
  client = nested;
  expect_client_matches();
  // Compressed copies are a form of transport; none may stay in the game folder once its file is
  // in place.
  for (const auto& e : fs::recursive_directory_iterator(client)) EXPECT_NE(e.path().extension(), ".zst") << e.path();

  auto p = events.payloads();
  ASSERT_GE(p.size(), 3u);
  EXPECT_EQ(p.front(), kChecking);
  EXPECT_EQ(p.back(), complete_json(6));
  // Skips the first and the last event, which have their own status; everything between must be a
  // progress report. With three events only index 1 is looked at.
  for (std::size_t i = 1; i + 1 < p.size(); ++i) {
    auto j = nlohmann::json::parse(p[i]);
    EXPECT_EQ(j["status"], "downloading");
    EXPECT_EQ(j["files_total"], 6);
  }
  // The next to last event is the reporter's final one. It has to show all six files done, so a
  // reporter that stopped without a closing report would fail here.
  auto last = nlohmann::json::parse(p[p.size() - 2]);
  EXPECT_EQ(last["files_done"], 6);
  // The expected total is the size of the finished files, not of the compressed bytes that travel:
  // for this game 70000 + 120000 + 30000 + 0 + 50000 + 32 = 270032.
  std::uint64_t total = 0;
  for (const auto& [name, content] : files) total += content.size();
  EXPECT_EQ(last["bytes_total"], total);

  EXPECT_TRUE(logs.has("INFO Manifest loaded: 6 files"));
  EXPECT_TRUE(logs.has("INFO 6 files need updating"));
  EXPECT_EQ(logs.lines().back(), "INFO Patching complete: updated 6 of 6 files");
}

// Names beyond ASCII travel as UTF-8 through the published documents and
// the percent-encoded request paths, and reach the disk in its own encoding
// (UTF-16 on Windows).
TEST_F(PatchPass, NamesBeyondAsciiArriveUnderTheirOwnNames) {
  // These letters take two bytes each in UTF-8 and those of the next name three, and both names
  // also hold a space, so the encoding of folder and file names is tried at several widths.
  add_file("data/\u00c4rger \u00fc.pak", test::content_of("ae", 20'000));
  add_file("\u97f3\u697d/\u66f2 1.ogg", test::content_of("jp", 9'000));
  add_file("plain.bin", "x");
  publish();
  auto r = run_bounded(events.sink(), client, pass_settings());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->files_updated, 3u);
  expect_client_matches();
  // A second pass must find each file again under the name the first one wrote. A name changed on
  // its way to the disk would show up here as another update.
  r = run_bounded(events.sink(), client, pass_settings());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->message, "All files are up to date.");
}

TEST_F(PatchPass, UpToDateFolderEndsWithoutDeleting) {
  make_game();
  // The list names a file that does exist in the client folder, so only the early end of an
  // up-to-date pass can keep it.
  publish({"--delete", "legacy/old.pak"});
  install_copy();
  fs::create_directories(client / "legacy");
  test::write_file(client / "legacy/old.pak", "old");
  // Empties the server's record so that the count of file requests below belongs to this pass
  // alone.
  server->clear_requests();

  auto r = run_bounded(events.sink(), client, pass_settings());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(patch_result_json(*r),
            R"({"success":true,"message":"All files are up to date.","files_updated":0,"files_total":6})");
  EXPECT_TRUE(fs::exists(client / "legacy/old.pak"));
  // Exactly two events: with nothing to download, no progress report comes between checking and
  // complete.
  EXPECT_EQ(events.payloads(), (std::vector<std::string>{kChecking, complete_json(6)}));
  EXPECT_EQ(file_requests(), 0u);
  EXPECT_EQ(logs.lines().back(), "INFO 0 files need updating");
}

// Where compressed copies are missing, mirrors such as nginx or an object
// store answer 404 with an error page. Reading that page keeps the
// connection: the pass needs no more connections than it has requests in
// flight (its two documents, then its downloads), however many files it
// fetches.
TEST_F(PatchPass, ErrorPagesForMissingCompressedCopiesCostNoConnection) {
  // Builds one option pair for each file, so none of the 40 has a compressed copy and each
  // download meets the error page before it turns to the plain file.
  std::vector<std::string> args;
  for (int i = 0; i < 40; ++i) {
    const std::string name = fmt::format("data/f{:02}.bin", i);
    add_file(name, test::content_of(name, 3000));
    args.insert(args.end(), {"--no-zst", name});
  }
  publish(args);
  // The blanks bring the page to more than 2000 bytes, so there is a real body to read before the
  // connection can carry another request.
  const std::string page = "<html><head><title>404 Not Found</title></head><body><h1>404 Not Found</h1>" +
                           std::string(2000, ' ') + "</body></html>";
  // The page arrives a moment after the head, as it may from any server.
  const test::Fault not_found{.status = 404, .body = page, .stall_at = 0, .stall_for = 5ms};
  for (const auto& [name, content] : files) {
    for (int m = 1; m <= 3; ++m) server->set_fault(fmt::format("/m{}/files/{}.zst", m, name), not_found);
  }

  auto r = run_bounded(events.sink(), client, pass_settings());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->files_updated, 40u);
  expect_client_matches();
  // A 404 for a compressed copy is an answer and not a failure to retry: the first mirror is asked
  // for it once.
  EXPECT_EQ(server->count("/m1/files/data/f07.bin.zst"), 1u);
  // With three permits the bound is 2 + 3 = 5. Dropping the connection after each error page would
  // need about 40.
  EXPECT_LE(server->connections(), 2 + kUpdatePermits);
}

TEST_F(PatchPass, EmptyManifestIsUpToDate) {
  add_file("a.bin", "a");
  publish();
  // An empty array is a valid manifest and not an error: the pass ends as up to date with 0 of 0
  // files, and its complete event still says 100 percent.
  publish_document("files.json", "[]");
  auto r = run_bounded(events.sink(), client, pass_settings());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->message, "All files are up to date.");
  EXPECT_EQ(r->files_total, 0u);
  EXPECT_EQ(events.payloads().back(), complete_json(0));
  EXPECT_TRUE(logs.has("INFO Manifest loaded: 0 files"));
  EXPECT_TRUE(logs.has("INFO 0 files need updating"));
}

TEST_F(PatchPass, DeleteListRemovesOnlySafeUnprotectedFiles) {
  make_game();
  install_copy();
  // Changes the published file after the client got its copy. The pass needs at least one update
  // here, because an up-to-date pass ends before it looks at the delete list.
  add_file("readme", "changed");
  publish();

  fs::create_directories(client / "legacy");
  fs::create_directories(client / "a folder");
  fs::create_directories(client / "log");
  for (const auto& n : {"legacy/old.pak", "legacy/older.pak", "settings.json", "log/today.log", "a", "keep.txt"})
    test::write_file(client / n, "x");
    // "a:b" is a file of its own here and a stream of "a" on Windows, which no
    // file system there holds as a name: neither may go.
#ifndef _WIN32
  test::write_file(client / "a:b", "x");
#endif
  // Lies one level above the client folder, where the entry "../outside.txt" would lead if it were
  // followed.
  test::write_file(root / "outside.txt", "x");
  nlohmann::json del = nlohmann::json::array();
  // The first two entries are ordinary files, one written with a backslash, and must go. The
  // others try a protected name in another case or behind "./", a protected folder, a way out of
  // the game folder, a colon, leading separators of both kinds, a missing file and a folder; none
  // of these may remove anything or fail the pass.
  for (const auto& n : {"legacy/old.pak", "legacy\\older.pak", "Settings.json", "./settings.json", "log/today.log",
                        "../outside.txt", "a:b", "/keep.txt", "\\keep.txt", "missing.pak", "a folder"})
    del.push_back({{"fileName", n}, {"size", 0}, {"hash", 0}});
  publish_document("files_delete.json", del.dump());

  auto r = run_bounded(events.sink(), client, pass_settings());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->message, "Updated 1 of 6 files.");
  EXPECT_FALSE(fs::exists(client / "legacy/old.pak"));
  EXPECT_FALSE(fs::exists(client / "legacy/older.pak"));
  EXPECT_TRUE(fs::exists(client / "settings.json"));
  EXPECT_TRUE(fs::exists(client / "log/today.log"));
  EXPECT_TRUE(fs::exists(root / "outside.txt"));
  // Compares the content, not just the existence, because "a:b" on Windows addresses a part of
  // this very file.
  EXPECT_EQ(test::read_file(client / "a"), "x");
#ifndef _WIN32
  EXPECT_TRUE(fs::exists(client / "a:b"));
#endif
  EXPECT_TRUE(fs::exists(client / "keep.txt"));
  // An entry that names a folder leaves the folder alone, even though it is empty.
  EXPECT_TRUE(fs::is_directory(client / "a folder"));
  EXPECT_EQ(test::read_file(client / "readme"), "changed");
}

// The player's files under every way a mirror might write their names: a
// leading "./" with a second separator, "." segments and doubled separators
// of either kind in every position all open the same file.
std::vector<std::string> spellings_of(const std::string& name, bool trailing) {
  // Gives 8 spellings from the leads, 5 for each slash in the name and, if asked, 4 from the
  // tails. For "log/client.log" that is 8 + 5 = 13, or 17 with tails; a name without a slash gets
  // 8 or 12.
  std::vector<std::string> out;
  for (const char* lead : {"./", ".//", "./\\", ".\\/", ".\\\\", "././/", "/./", "//"}) out.push_back(lead + name);
  for (const char* sep : {"//", "\\\\", "/./", "\\.\\", "/\\"}) {
    // Replaces one slash at a time and keeps the others, so for "screenshot/2024/a.jpg" the first
    // round gives "screenshot//2024/a.jpg" and the second "screenshot/2024//a.jpg". The search
    // goes on from the original name, so inserted separators are not found again.
    for (std::size_t at = name.find('/'); at != std::string::npos; at = name.find('/', at + 1)) {
      out.push_back(name.substr(0, at) + sep + name.substr(at + 1));
    }
  }
  if (trailing) {
    for (const char* tail : {"/", "//", "/.", "\\"}) out.push_back(name + tail);
  }
  return out;
}

// Names a pass must neither overwrite nor delete: single files, files inside folders, and names
// that share a beginning such as "whisper_". A new protected name belongs here too, so that it is
// tried in all the spellings.
const char* const kPlayerFiles[] = {
    "settings.json",         "settings.json.tmp", "user.cfg",       "engine.cfg",      "patcher_settings",
    "bgm/lastplay.inf",      "log/locale.cfg",    "log/client.log", "logs/x.txt",      "userdata/char.dat",
    "screenshot/2024/a.jpg", "gpucache/data_0",   "whisper/w.txt",  "chatmedia/m.png", "mark/m.dat",
    "whisper_groups_1.cfg",  "whisper_history_x",
};

TEST_F(PatchPass, PlayerFilesSurviveEverySpellingOfTheirNames) {
  add_file("data/a.bin", test::content_of("a", 10'000));
  publish();
  fs::create_directories(client / "legacy");
  test::write_file(client / "legacy/old.pak", "old");

  // Starts from the manifest that was published, so the entry of the ordinary file stays valid and
  // the pass has one real update to make.
  auto manifest = nlohmann::json::parse(test::read_file(www / "m1/files.json"));
  // The list opens with a file that may be deleted. Its removal shows that the list was read and
  // applied, so the survival of the others means something.
  nlohmann::json del = nlohmann::json::array({{{"fileName", "legacy/old.pak"}, {"size", 0}, {"hash", 0}}});
  for (const char* name : kPlayerFiles) {
    test::write_file(client / name, std::string("the player's own ") + name);
    // The mirror offers another content under the plain name, so that a
    // name that got past the rules would overwrite the player's copy.
    const std::string theirs = std::string("the mirror's ") + name + " with more bytes than the player's";
    test::write_file(www / "m1/files" / name, theirs);
    // Uses the true hash and size of the mirror's copy. A wrong hash could make the download fail
    // its check, and the player's file would then survive for the wrong reason.
    auto hash = hash_file(www / "m1/files" / name);
    ASSERT_TRUE(hash) << hash.error();
    for (const auto& spelling : spellings_of(name, false))
      manifest.push_back({{"fileName", spelling}, {"size", theirs.size()}, {"hash", *hash}});
    for (const auto& spelling : spellings_of(name, true))
      del.push_back({{"fileName", spelling}, {"size", 0}, {"hash", 0}});
  }
  publish_document("files.json", manifest.dump());
  publish_document("files_delete.json", del.dump());
  server->clear_requests();

  auto r = run_bounded(events.sink(), client, pass_settings());
  ASSERT_TRUE(r) << r.error();
  // Only the ordinary file counts as updated, however many spellings of the player's names the
  // manifest holds.
  EXPECT_EQ(r->files_updated, 1u);
  EXPECT_EQ(test::read_file(client / "data/a.bin"), files["data/a.bin"]);
  // The delete list was applied, to the ordinary file only.
  EXPECT_FALSE(fs::exists(client / "legacy/old.pak"));
  for (const char* name : kPlayerFiles) {
    ASSERT_TRUE(fs::exists(client / name)) << name;
    // The content tells the two copies apart; a file that had been overwritten would still exist.
    EXPECT_EQ(test::read_file(client / name), std::string("the player's own ") + name);
  }
  // Looks at the requests as well as the disk: no player's file may even be asked for, and the
  // ordinary one is asked for whole, without a Range header.
  for (const auto& req : server->requests()) {
    if (req.path.find("/files/") == std::string::npos) continue;
    EXPECT_TRUE(req.path.ends_with("/files/data/a.bin.zst")) << req.target;
    EXPECT_EQ(req.headers.count("range"), 0u) << req.target;
  }
}

TEST_F(PatchPass, UnusableDeleteListIsSkippedAndMissingOneIsEmpty) {
  make_game();
  publish({"--delete", "legacy/old.pak"});
  fs::create_directories(client / "legacy");
  test::write_file(client / "legacy/old.pak", "x");
  // An empty text is not valid JSON. The pass still succeeds, and deletes nothing.
  publish_document("files_delete.json", "");
  auto r = run_bounded(events.sink(), client, pass_settings());
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(fs::exists(client / "legacy/old.pak"));

  // Without a missing file the second pass would end as up to date and never reach the delete
  // step, so the 404 below would go untested.
  fs::remove(client / "readme");
  server->set_fault("/m1/files_delete.json", {.status = 404});
  r = run_bounded(events.sink(), client, pass_settings());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->message, "Updated 1 of 6 files.");
  EXPECT_TRUE(fs::exists(client / "legacy/old.pak"));
}

// A valid document padded with blanks to one byte more than a pass reads.
std::string overlong_document(const std::string& elements) {
  // The elements must be shorter than the limit, or the unsigned subtraction below would wrap
  // around. For no elements the text is 1 + 67108863 bytes before the closing bracket and 67108865
  // with it.
  std::string text = "[" + elements;
  text.append(kMaxDocumentBytes - text.size(), ' ');
  text += "]";
  return text;
}

TEST_F(PatchPass, OverlongManifestFailsWithTheParseError) {
  make_game();
  publish();
  // But for its length this is a valid empty manifest, which would end the pass as up to date, so
  // the failure can come only from the limit.
  publish_document("files.json", overlong_document(""));
  auto r = run_bounded(events.sink(), client, pass_settings());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "Failed to parse file manifest: error decoding response body: the document is longer than "
            "67108864 bytes");
  // The log line puts its own prefix before the error, while the caller gets the error without it.
  EXPECT_EQ(logs.lines().back(), "ERROR Failed to fetch manifest: " + r.error());
  EXPECT_EQ(file_requests(), 0u);
}

TEST_F(PatchPass, OverlongDeleteListIsUnusable) {
  make_game();
  publish({"--delete", "legacy/old.pak"});
  fs::create_directories(client / "legacy");
  test::write_file(client / "legacy/old.pak", "x");
  // The entry is well formed and names a file that exists, so only the length of the document
  // keeps that file. The downloads go ahead all the same.
  publish_document("files_delete.json", overlong_document(R"({"fileName":"legacy/old.pak","size":0,"hash":0})"));
  auto r = run_bounded(events.sink(), client, pass_settings());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->message, "Updated 6 of 6 files.");
  EXPECT_TRUE(fs::exists(client / "legacy/old.pak"));
}

TEST_F(PatchPass, DeleteListComesFromTheMirrorActiveWhenThePassBegins) {
  make_game();
  publish({"--delete", "legacy/old.pak"});
  // Only the manifest fails on the first mirror. Its delete list can still be read, which lets the
  // test tell the two choices of mirror apart.
  server->set_fault("/m1/files.json", {.status = 500});
  fs::create_directories(client / "legacy");
  test::write_file(client / "legacy/old.pak", "x");

  // No mirror is active yet: the list is asked of the first base, although
  // the manifest then comes from the second.
  auto r = run_bounded(events.sink(), client, pass_settings());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(server->count("/m1/files_delete.json"), 1u);
  EXPECT_EQ(server->count("/m2/files_delete.json"), 0u);
  EXPECT_FALSE(fs::exists(client / "legacy/old.pak"));

  // The next pass asks the mirror that has become active.
  fs::remove(client / "readme");
  r = run_bounded(events.sink(), client, pass_settings());
  ASSERT_TRUE(r) << r.error();
  // The counts run on from the first pass, as the record is not cleared: the first mirror stays at
  // 1 and the second goes from 0 to 1.
  EXPECT_EQ(server->count("/m1/files_delete.json"), 1u);
  EXPECT_EQ(server->count("/m2/files_delete.json"), 1u);
}

TEST_F(PatchPass, UnsafeManifestEntriesAreSkippedButCounted) {
  make_game();
  publish();
  auto manifest = nlohmann::json::parse(test::read_file(www / "m1/files.json"));
  // Five ways to leave the game folder or to name something other than a plain file in it. The
  // last goes down one folder and up two, so its end lies outside although it starts inside.
  for (const auto& n : {"../escape.bin", "a:b.bin", "/abs.bin", "\\abs.bin", "x/../../y.bin"})
    manifest.push_back({{"fileName", n}, {"size", 1}, {"hash", 1}});
  publish_document("files.json", manifest.dump());

  auto r = run_bounded(events.sink(), client, pass_settings());
  ASSERT_TRUE(r) << r.error();
  // The total counts the manifest's entries, 6 + 5 = 11, while the updates count only the six that
  // passed the name check.
  EXPECT_EQ(r->message, "Updated 6 of 11 files.");
  EXPECT_EQ(r->files_total, 11u);
  EXPECT_EQ(logs.count_prefix("WARN Skipping unsafe filename: "), 5u);
  EXPECT_TRUE(logs.has("WARN Skipping unsafe filename: ../escape.bin"));
  EXPECT_TRUE(logs.has("INFO Manifest loaded: 11 files"));
  // The complete event reports 11 of 11 done, so skipped entries do not leave the progress short
  // of its end.
  EXPECT_EQ(events.payloads().back(), complete_json(11));
  EXPECT_FALSE(fs::exists(root / "escape.bin"));
}

TEST_F(PatchPass, AllUnsafeManifestIsUpToDate) {
  add_file("a.bin", "a");
  publish();
  // Both entries are dropped, which leaves nothing to check. The pass must treat that as up to
  // date and still report a total of 2.
  publish_document("files.json", R"([{"fileName":"../a","size":1,"hash":1},{"fileName":"c:x","size":1,"hash":1}])");
  auto r = run_bounded(events.sink(), client, pass_settings());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->message, "All files are up to date.");
  EXPECT_EQ(r->files_total, 2u);
  EXPECT_EQ(logs.count_prefix("WARN Skipping unsafe filename: "), 2u);
}

TEST_F(PatchPass, TooLittleFreeSpaceStopsBeforeAnyDownload) {
  add_file("big.bin", test::content_of("big", 3'000'000));
  publish();
  server->clear_requests();
  auto s = pass_settings();
  // The fault file system is declared before the scope that installs it, so it is still alive when
  // the scope ends and takes it out of use.
  test::FaultFileSystem disk;
  test::ScopedFileSystem use_disk(disk);
  // The first number is the free space and the second the size of the volume: 1,000,000 bytes free
  // against a file of 3,000,000.
  disk.answer_volume_space([](const fs::path&) -> Result<platform::VolumeSpace> {
    return platform::VolumeSpace{1'000'000, 1ull << 40};
  });
  auto r = run_bounded(events.sink(), client, s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Not enough disk space: need 3 MB, have 1 MB free");
  EXPECT_EQ(logs.lines().back(), "ERROR Not enough disk space: need 3 MB, have 1 MB free");
  // The pass stops between the checks and the downloads, so neither a progress report nor a
  // complete event follows the first one.
  EXPECT_EQ(events.payloads(), std::vector<std::string>{kChecking});
  EXPECT_EQ(file_requests(), 0u);
  EXPECT_FALSE(fs::exists(client / "big.bin"));
}

// The test's folder as a file system of its own (device 2) below a root
// file system (device 1), as the platform's device query would see them.
platform::DeviceQuery devices_with_own_volume(const fs::path& volume) {
  return [volume](const fs::path& p) -> std::expected<std::uint64_t, int> {
    const std::string s = p.string();
    // The slash is added before the comparison so that a neighbour such as "/tmp/ab" does not
    // count as inside "/tmp/a".
    if (s == volume.string() || s.starts_with(volume.string() + "/")) {
      // A path that is not there yet answers with ENOENT instead of a device number, so the search
      // for the mount point has to cope with a game folder that does not exist.
      if (!fs::exists(p)) return std::unexpected(ENOENT);
      return 2;
    }
    return 1;
  };
}

TEST_F(PatchPass, FreeSpaceQueryFailingOnTheFolderIsAnsweredByItsMountPoint) {
  make_game();
  publish();
  auto s = pass_settings();
  std::vector<std::string> asked;
  // The disk check's pauses are recorded; once it has its answer, the rest
  // of the pass runs in real time.
  test::RecordingClock clock;
  test::ScopedClock use_clock(clock);
  s.disk.pause_unit = 150ms;
  test::FaultFileSystem disk;
  test::ScopedFileSystem use_disk(disk);
  // Runs the real mount point search on the made-up devices. The device changes just above the
  // test's folder, so that folder is the mount point it should find.
  disk.answer_volume_path(
      [this](const fs::path& p) { return platform::mount_point_of(p, devices_with_own_volume(root.path())); });
  disk.answer_volume_space([&](const fs::path& p) -> Result<platform::VolumeSpace> {
    asked.push_back(p.string());
    if (p == root.path()) {
      clock.go_real();
      return platform::VolumeSpace{1ull << 40, 1ull << 41};
    }
    return fail("Permission denied (os error 13)");
  });
  auto r = run_bounded(events.sink(), client, s);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->files_updated, 6u);
  // Three tries on the game folder itself, then one on its mount point, which answers.
  EXPECT_EQ(asked, (std::vector<std::string>{client.string(), client.string(), client.string(), root.path().string()}));
  // The pause grows by one unit with each failed try: 1, 2 and 3 times 150 ms. The third comes
  // after the last try on the folder, before the mount point is asked.
  EXPECT_EQ(clock.slept(), (std::vector<std::chrono::milliseconds>{150ms, 300ms, 450ms}));
  EXPECT_EQ(logs.count_prefix("WARN Disk space query failed for " + client.string() + " on attempt "), 3u);
}

TEST_F(PatchPass, FullGameVolumeStopsThePassWhileTheRootHasRoom) {
  add_file("big.bin", test::content_of("big", 3'000'000));
  publish();
  server->clear_requests();
  auto s = pass_settings();
  std::vector<std::string> asked;
  test::FaultFileSystem disk;
  test::ScopedFileSystem use_disk(disk);
  disk.answer_volume_path(
      [this](const fs::path& p) { return platform::mount_point_of(p, devices_with_own_volume(root.path())); });
  // Lies two levels below the volume's top, so the mount point is not simply the parent of the
  // game folder.
  const fs::path game_dir = client / "sub";
  disk.answer_volume_space([&](const fs::path& p) -> Result<platform::VolumeSpace> {
    asked.push_back(p.string());
    if (p == game_dir) return fail("Permission denied (os error 13)");
    // Anything under the test's folder has no room, and any other path has plenty. A fallback that
    // climbed on to the root would get the wrong volume's answer and let the pass go ahead.
    const bool on_game_volume = p.string().starts_with(root.path().string());
    return on_game_volume ? platform::VolumeSpace{0, 1ull << 30} : platform::VolumeSpace{1ull << 40, 1ull << 41};
  });
  auto r = run_bounded(events.sink(), game_dir, s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Not enough disk space: need 3 MB, have 0 MB free");
  // The root file system is never asked, since the list ends with the mount point of the game's
  // own volume.
  EXPECT_EQ(asked,
            (std::vector<std::string>{game_dir.string(), game_dir.string(), game_dir.string(), root.path().string()}));
  EXPECT_EQ(file_requests(), 0u);
  EXPECT_EQ(logs.lines().back(), "ERROR Not enough disk space: need 3 MB, have 0 MB free");
}

TEST_F(PatchPass, FailedFileEndsReportingWhileWaitingFilesStillFinish) {
  // Two slow files hold two permits; "bad.bin" fails all its attempts on the
  // third while five more files wait for a permit.
  add_file("slow1.bin", test::content_of("slow1", 20'000));
  add_file("slow2.bin", test::content_of("slow2", 20'000));
  add_file("bad.bin", test::content_of("bad", 1'000));
  for (int i = 0; i < 5; ++i) add_file(fmt::format("wait{}.bin", i), test::content_of(fmt::format("w{}", i), 5'000));
  add_file("worse.bin", test::content_of("worse", 1'000));
  publish();
  // No status is set, so this fault only delays the answer; both slow files do arrive in the end.
  test::Fault slow;
  slow.stall_before_head = 400ms;
  fail_file("slow1.bin", slow);
  fail_file("slow2.bin", slow);
  fail_file("bad.bin", {.status = 500});
  // This file fails too, but each of its answers comes 30 ms late, so its 502 is final only after
  // the 500 of "bad.bin" and must not replace it as the error of the pass.
  test::Fault later;
  later.status = 502;
  later.stall_before_head = 30ms;
  fail_file("worse.bin", later);

  auto r = run_bounded(events.sink(), client, pass_settings());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Server returned 500 Internal Server Error (after 6 retries)");
  EXPECT_EQ(logs.lines().back(), "ERROR Patching failed: Server returned 500 Internal Server Error (after 6 retries)");
  // Every task had already run when the file failed: the other files are in place.
  for (const auto& n : {"slow1.bin", "slow2.bin", "wait0.bin", "wait4.bin"})
    EXPECT_EQ(test::read_file(client / n), files[n]) << n;
  EXPECT_FALSE(fs::exists(client / "bad.bin"));
  // The requests are summed over the three mirrors, so the test fixes the number of attempts, the
  // six named in the message, and not how they are spread.
  EXPECT_EQ(server->count("/m1/files/bad.bin.zst") + server->count("/m2/files/bad.bin.zst") +
                server->count("/m3/files/bad.bin.zst"),
            6u);
  // With a report every 20 ms, a reporter that lived through the 400 ms delay would send about
  // twenty events, so the bound of ten below separates the two cases.
  auto p = events.payloads();
  ASSERT_GE(p.size(), 1u);
  EXPECT_EQ(p.front(), kChecking);
  for (std::size_t i = 1; i < p.size(); ++i) {
    auto j = nlohmann::json::parse(p[i]);
    EXPECT_EQ(j["status"], "downloading");
    // The slow files finish long after the reporter has ended.
    EXPECT_LT(j["files_done"].get<int>(), 7);
  }
  // The reporter ended at its first wake-up after the failure, long before
  // the slow files came in.
  EXPECT_LT(p.size(), 10u);
}

TEST_F(PatchPass, CheckTaskThatFailsCountsAsNeedingUpdate) {
  make_game();
  publish();
  install_copy();
  auto s = pass_settings();
  // Replaces the check of one file with a task that throws and hands the others to the real check.
  s.check_task = [](fs::path target, PatchFile entry, const std::shared_ptr<rt::Limiter>& permits) {
    if (entry.file_name == "data/maps/coast.pak") {
      // The return type has to be written out: a body that only throws would be deduced as void
      // and not give a task of bool.
      return rt::spawn([]() -> bool { throw std::runtime_error("check fault"); });
    }
    return check_file_task(std::move(target), std::move(entry), permits);
  };
  server->clear_requests();
  auto r = run_bounded(events.sink(), client, s);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->message, "Updated 1 of 6 files.");
  // The client already holds the right content, so this request shows that a check without an
  // answer is settled by downloading the file again.
  EXPECT_EQ(server->count("/m1/files/data/maps/coast.pak.zst"), 1u);
  expect_client_matches();
}

TEST_F(PatchPass, UpdateTaskThatFaultsDoesNotHangThePass) {
  make_game();
  publish();
  auto s = pass_settings();
  s.reporter.interval = 200ms;  // the production cycle: the pass must still end soon
  // Takes one file out of the list and gives it a task that throws before it touches the shared
  // state, so its end is never counted there. The rest go through the real start function, and the
  // pass waits on both kinds together.
  s.start_updates = [](const fs::path& dir, const std::vector<PatchFile>& entries, const net::HttpClient& http,
                       const std::shared_ptr<rt::Limiter>& permits, const std::shared_ptr<PassState>& state,
                       const UpdateSettings& us) {
    std::vector<PatchFile> rest;
    std::vector<rt::Task<void>> tasks;
    for (const auto& e : entries) {
      if (e.file_name == "readme") {
        tasks.push_back(rt::spawn([] { throw std::runtime_error("update fault"); }));
      } else {
        rest.push_back(e);
      }
    }
    auto started = start_update_tasks(dir, rest, http, permits, state, us);
    tasks.insert(tasks.end(), started.begin(), started.end());
    return tasks;
  };
  const auto t0 = std::chrono::steady_clock::now();
  auto r = run_bounded(events.sink(), client, s);
  ASSERT_TRUE(r) << r.error();
  // The reporter cannot wait for a count of six finished files, as the faulted task never adds its
  // own. The time bound shows that the end of the tasks is enough to stop it.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 20s);
  // The message counts the files that needed an update, so the faulted one is included although it
  // is not on disk.
  EXPECT_EQ(r->message, "Updated 6 of 6 files.");
  EXPECT_FALSE(fs::exists(client / "readme"));
  EXPECT_EQ(events.payloads().back(), complete_json(6));
}

TEST_F(PatchPass, ManifestFailureIsReturnedUnchanged) {
  add_file("a.bin", "a");
  publish();
  publish_document("files.json", "not json");
  auto r = run_bounded(events.sink(), client, pass_settings());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Failed to parse file manifest: ")) << r.error();
  EXPECT_EQ(logs.lines().back(), "ERROR Failed to fetch manifest: " + r.error());
  // The checking event goes out before the manifest is fetched, and a failure adds no event of its
  // own; the caller learns of it from the result.
  EXPECT_EQ(events.payloads(), std::vector<std::string>{kChecking});
}

TEST_F(PatchPass, ClientThatCannotBeBuiltSendsNothing) {
  add_file("a.bin", "a");
  publish();
  auto s = pass_settings();
  // The client is built before anything is announced, so this failure leaves no event and no log
  // line, only the returned error.
  s.make_client = []() -> Result<net::HttpClient> { return fail("Failed to create HTTP client: no TLS"); };
  auto r = run_bounded(events.sink(), client, s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to create HTTP client: no TLS");
  EXPECT_EQ(events.size(), 0u);
  EXPECT_TRUE(logs.lines().empty());
}

namespace {

// A flush to disk that the test holds until it lets go, counting the files
// that reached it.
struct HeldFlushes {
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t entered = 0;  // guarded by mutex
  bool released = false;    // guarded by mutex
  // Declared before the scope below: members are built in order and destroyed in reverse, so the
  // file system is in use only while it is alive.
  test::FaultFileSystem disk;
  test::ScopedFileSystem use_disk{disk};

  HeldFlushes() {
    // The hook runs on the thread that makes the file call, and blocking here holds that flush.
    // Other operations return at once, so files can still be written while flushes wait.
    disk.on_call([this](test::FileOp op, const fs::path&) {
      if (op != test::FileOp::sync) return;
      std::unique_lock lock(mutex);
      // Counts before it waits, so the test can see flushes that are still held. The wait gives up
      // the mutex, which lets further flushes enter and be counted.
      ++entered;
      changed.notify_all();
      changed.wait(lock, [&] { return released; });
    });
  }
  bool wait_entered(std::size_t n) {
    // The time limit turns a flush that never comes into a false return instead of a hang.
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 30s, [&] { return entered >= n; });
  }
  void release() {
    std::lock_guard lock(mutex);
    // The flag stays set, so a flush that arrives after the release passes without waiting.
    released = true;
    changed.notify_all();
  }
};

}  // namespace

TEST_F(PatchPass, FlushesRunOffThePermitsAndTheEndWaitsForThemAll) {
  // Five files and three update permits: with every flush held, all five
  // still reach their flush, and the pass neither deletes nor ends before
  // the flushes are done. Where a flush can wait until the file is closed,
  // none starts before the pass has written every file; where it needs the
  // writing handle, each runs as its file comes.
  const std::vector<std::string> names = {"f0.bin", "f1.bin", "f2.bin", "f3.bin", "f4.bin"};
  for (const auto& name : names) add_file(name, test::content_of(name, 9'000));
  publish({"--delete", "legacy/old.pak"});
  // A flush after the close is tried only where the system can flush a
  // file through another descriptor of it.
  std::vector<bool> ways = {false};
  if (platform::real_file_system().syncs_after_close()) ways.insert(ways.begin(), true);
  for (bool after_close : ways) {
    SCOPED_TRACE(after_close ? "flushed after the close" : "flushed through the writing handle");
    // Each round needs a folder of its own; the second would otherwise find the files of the first
    // and have nothing to update.
    client = root / (after_close ? "client-after-close" : "client-writing-handle");
    fs::create_directories(client / "legacy");
    test::write_file(client / "legacy/old.pak", "old");
    test::EventRecorder recorded;
    // Made anew for each round, so flushes are held again and the previous file system is back in
    // place between rounds.
    HeldFlushes held;
    held.disk.answer_syncs_after_close(after_close);
    auto s = pass_settings();
    // Started directly and not through the bounded helper, because the test has to look at the
    // pass while it is still running.
    auto pass = rt::spawn([&] { return run_patch_with(recorded.sink(), client, s); });

    // Expectations, not assertions, are used until the release: an early return would destroy the
    // locals the task refers to while it is still held.
    EXPECT_TRUE(held.wait_entered(1));
    // One flush has begun, so in this mode all five files must already be readable under their
    // final names with their full content.
    if (after_close) {
      for (const auto& name : names) EXPECT_EQ(test::read_file(client / name), test::content_of(name, 9'000)) << name;
    }
    // Five held flushes against three permits: if a flush kept its permit, the count would stop at
    // three and this would time out.
    const bool all_entered = held.wait_entered(5);
    EXPECT_TRUE(all_entered);
    EXPECT_FALSE(pass.ready());
    EXPECT_TRUE(fs::exists(client / "legacy/old.pak"));
    for (const auto& p : recorded.payloads()) EXPECT_EQ(p.find(R"("status":"complete")"), std::string::npos) << p;
    held.release();

    ASSERT_TRUE(pass.wait_for(60s));
    // The result has two layers, the outer one for the task and the inner one for the pass, and
    // each is checked before it is opened.
    const auto& ran = pass.wait();
    ASSERT_TRUE(ran) << ran.error();
    const auto& r = *ran;
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->message, "Updated 5 of 5 files.");
    EXPECT_FALSE(fs::exists(client / "legacy/old.pak"));
    EXPECT_EQ(recorded.payloads().back(), complete_json(5));
    expect_client_matches();
  }
}

TEST_F(PatchPass, FailedFlushFailsThePassWithItsText) {
  make_game();
  publish({"--delete", "legacy/old.pak"});
  fs::create_directories(client / "legacy");
  test::write_file(client / "legacy/old.pak", "old");
  auto s = pass_settings();
  const std::string eio = platform::system_error_text(test::kDiskFails);
  // Makes the flush fail while writing still works, so the error can only come from that last step
  // of an update.
  test::FaultFileSystem disk({{.op = test::FileOp::sync, .error = test::kDiskFails}});
  test::ScopedFileSystem use_disk(disk);

  auto r = run_bounded(events.sink(), client, s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Flush error: " + eio);
  EXPECT_EQ(logs.lines().back(), "ERROR Patching failed: Flush error: " + eio);
  // A failed flush counts as a failed update: the old file is kept and no complete event is sent,
  // even though the downloads themselves went through.
  EXPECT_TRUE(fs::exists(client / "legacy/old.pak"));
  for (const auto& p : events.payloads()) EXPECT_EQ(p.find(R"("status":"complete")"), std::string::npos) << p;
}
