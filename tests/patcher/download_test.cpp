/*
 * Downloads one file from a local mirror server and checks the result, the bytes on disk, the
 * progress counter and the requests the server saw. download_file looks at the local file first:
 * if it is shorter than expected but not empty, a Range request continues it, otherwise the body
 * is fetched whole. The server's reply then decides between appending, rewriting and asking once
 * more. Faults set on the server before a call bring about each reply, and the counter and the
 * request log keep growing until a test resets them.
 */
#include "patcher/download.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "kit/mirror_server.hpp"
#include "patcher/b_test_util.hpp"

namespace b2::patcher {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using test::Fault;
using test::read_file;
using test::write_file;

class Download : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(root / "f.bin", body);
    server = test::MirrorServer::start({root.path(), false});
  }
  std::string url(const std::string& name = "f.bin") const { return server->base_url() + name; }
  // Without a limit of its own a call gets UINT64_MAX, so the expected size can differ from the
  // body without the limit cutting in.
  Result<std::uint64_t> fetch(net::HttpClient c, std::uint64_t expected, std::uint64_t limit = UINT64_MAX) {
    return download_file(c, url(), local, expected, counter, limit);
  }
  // Tells three cases apart: nullopt if there was no such request, "(none)" for a request without
  // a Range, otherwise the header's value.
  std::optional<std::string> range_of_request(std::size_t i) const {
    auto reqs = server->requests();
    if (i >= reqs.size()) return std::nullopt;
    auto it = reqs[i].headers.find("range");
    if (it == reqs[i].headers.end()) return std::string("(none)");
    return it->second;
  }

  test::TempDir root;
  test::TempDir game;
  // The bytes do not repeat, so a part that is doubled, shifted or missing shows in a comparison.
  const std::string body = test::pattern(100'000);
  // Built from game, so it must be declared after it. The folders Data/sub do not exist at first.
  fs::path local = game / "Data/sub/f.bin";
  std::unique_ptr<test::MirrorServer> server;
  net::HttpClient client = test::test_client();
  std::atomic<std::uint64_t> counter{0};
};

TEST_F(Download, NoLocalFileCreatesItAndItsFolders) {
  EXPECT_EQ(fetch(client, body.size()), body.size());
  EXPECT_EQ(read_file(local), body);
  EXPECT_EQ(counter.load(), body.size());
  ASSERT_EQ(server->count("/f.bin"), 1u);
  EXPECT_EQ(range_of_request(0), "(none)");
}

TEST_F(Download, EmptyOrFullLengthFilesAreFetchedWhole) {
  // Continuing needs 0 < local size < expected size. With 100,000 expected, sizes of 0, 100,000
  // and 100,010 all miss that range; in the last case the 10 extra bytes must also be gone
  // afterwards.
  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""},
      {"full length, corrupt", std::string(body.size(), 'z')},
      {"longer", std::string(body.size() + 10, 'z')},
  };
  for (const auto& [what, content] : cases) {
    // Without this, request 0 would still be that of the first case.
    server->clear_requests();
    counter = 0;
    fs::create_directories(local.parent_path());
    write_file(local, content);
    EXPECT_EQ(fetch(client, body.size()), body.size()) << what;
    EXPECT_EQ(read_file(local), body) << what;
    EXPECT_EQ(counter.load(), body.size()) << what;
    EXPECT_EQ(range_of_request(0), "(none)") << what;
  }
}

TEST_F(Download, ExpectedSizeZeroNeverContinues) {
  fs::create_directories(local.parent_path());
  write_file(local, "abc");
  // 3 bytes are not fewer than 0, so nothing is continued. The call still succeeds with all
  // 100,000 bytes: the expected size is not held against what arrives.
  EXPECT_EQ(fetch(client, 0), body.size());
  EXPECT_EQ(range_of_request(0), "(none)");
}

TEST_F(Download, ShorterFileIsContinuedAndItsOffsetCountedOnce) {
  fs::create_directories(local.parent_path());
  write_file(local, body.substr(0, 40'000));
  EXPECT_EQ(fetch(client, body.size()), body.size());
  EXPECT_EQ(range_of_request(0), "bytes=40000-");
  EXPECT_EQ(server->count("/f.bin"), 1u);
  EXPECT_EQ(read_file(local), body);
  // The 40,000 bytes already there are counted once and the 60,000 received are added to them.
  EXPECT_EQ(counter.load(), body.size());
}

TEST_F(Download, IgnoredRangeRewritesFromByteZero) {
  fs::create_directories(local.parent_path());
  write_file(local, std::string(40'000, 'q'));
  Fault f;
  f.ignore_range = true;
  server->set_fault("/f.bin", f);
  EXPECT_EQ(fetch(client, body.size()), body.size());
  EXPECT_EQ(read_file(local), body);
  // The reply is the whole body in spite of the Range, so the old 40,000 bytes must not be
  // counted: the sum is 100,000, not 140,000.
  EXPECT_EQ(counter.load(), body.size());
}

TEST_F(Download, Answer416RecreatesAndAsksOnceMoreWithoutRange) {
  fs::create_directories(local.parent_path());
  write_file(local, std::string(40'000, 'q'));
  Fault f;
  f.answer_416 = true;
  server->set_fault("/f.bin", f);
  EXPECT_EQ(fetch(client, body.size()), body.size());
  EXPECT_EQ(server->count("/f.bin"), 2u);
  EXPECT_EQ(range_of_request(0), "bytes=40000-");
  EXPECT_EQ(range_of_request(1), "(none)");
  EXPECT_EQ(read_file(local), body);
  // The offset that went with the refused Range must not stay in the counter once the file is
  // started afresh.
  EXPECT_EQ(counter.load(), body.size());
}

TEST_F(Download, WrongOffsetIsAppendedAllTheSame) {
  fs::create_directories(local.parent_path());
  write_file(local, body.substr(0, 40'000));
  Fault f;
  f.wrong_offset = 50'000;
  server->set_fault("/f.bin", f);
  auto r = fetch(client, body.size());
  ASSERT_TRUE(r) << r.error();
  // The reply begins at byte 50,000 although 40,000 was asked for, so bytes 40,000 to 49,999 are
  // absent and the file has 90,000 bytes. The call succeeds all the same; success does not vouch
  // for size or content.
  EXPECT_EQ(*r, 40'000u + 50'000u);
  EXPECT_EQ(read_file(local), body.substr(0, 40'000) + body.substr(50'000));
}

TEST_F(Download, FailedStatusesNameTheStatusText) {
  const std::pair<int, const char*> cases[] = {
      {404, "Server returned 404 Not Found"},
      {416, "Server returned 416 Range Not Satisfiable"},
      {500, "Server returned 500 Internal Server Error"},
      {599, "Server returned 599 <unknown status code>"},
  };
  // Here 416 is the final answer and ends as an error like the others; 599 has no registered
  // phrase and gets the placeholder.
  for (const auto& [status, text] : cases) {
    Fault f;
    f.status = status;
    server->set_fault("/f.bin", f);
    EXPECT_EQ(fetch(client, body.size()), fail(text));
  }
  // This 404 comes from a file the server does not have, not from a fault, and reads the same.
  EXPECT_EQ(download_file(client, url("missing.bin"), local, 5, counter, UINT64_MAX),
            fail("Server returned 404 Not Found"));
}

TEST_F(Download, BrokenBodyKeepsWhatArrived) {
  Fault f;
  f.drop_after = 30'000;
  server->set_fault("/f.bin", f);
  auto r = fetch(client, body.size());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Download error: ")) << r.error();
  std::string got = read_file(local);
  // Bytes still waiting to be written when the connection breaks may be lost, so the file can be
  // shorter than what was received, but what it holds is a true prefix.
  EXPECT_LE(got.size(), 30'000u);
  EXPECT_EQ(got, body.substr(0, got.size()));
  EXPECT_EQ(counter.load(), 30'000u) << "every received byte counts, buffered or not";
}

TEST_F(Download, StalledBodyTimesOut) {
  Fault f;
  f.stall_at = 20'000;
  f.stall_for = milliseconds{10'000};
  server->set_fault("/f.bin", f);
  // The 300 ms read time-out ends the wait long before the 10 s stall is over.
  auto r = fetch(test::test_client(milliseconds{300}), body.size());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Download error: ")) << r.error();
}

TEST_F(Download, BodyPastTheLimitFails) {
  auto r = fetch(client, 1000, plain_download_limit(1000));
  EXPECT_EQ(r, fail("Download error: body longer than the expected size"));
  // The part that would pass the limit is not written. What is left may be continued by the next
  // call, which reports the full size either way.
  EXPECT_LE(fs::file_size(local), 1000u);
  // Exactly at the limit is fine.
  EXPECT_EQ(fetch(client, body.size(), plain_download_limit(body.size())), body.size());
}

TEST_F(Download, IntoMemory) {
  const std::string plain_404 = "Server returned 404 Not Found";
  struct Case {
    const char* what;
    std::optional<Fault> fault;
    std::uint64_t limit;
    std::optional<std::string> error;  // the whole text, or its start after "~"
  } cases[] = {
      {"whole body", std::nullopt, body.size(), std::nullopt},
      {"failed status", Fault{.status = 404}, UINT64_MAX, plain_404},
      {"cut body", Fault{.drop_after = 30'000}, UINT64_MAX, "~Download error: "},
      {"past the limit", std::nullopt, body.size() - 1, "Download error: body longer than the expected size"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Faults stay set until cleared; the last case has none of its own and would otherwise inherit
    // the cut body.
    server->clear_faults();
    if (c.fault) server->set_fault("/f.bin", *c.fault);
    counter = 0;
    // The limit is inclusive: 100,000 lets the body through and 99,999 does not.
    auto r = download_to_memory(client, url(), counter, c.limit);
    if (!c.error) {
      EXPECT_EQ(r, body);
      EXPECT_EQ(counter.load(), body.size());
    } else if (c.error->starts_with("~")) {
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().starts_with(c.error->substr(1))) << r.error();
    } else {
      EXPECT_EQ(r, fail(*c.error));
    }
  }
  EXPECT_FALSE(fs::exists(game / "Data")) << "nothing is written";
}

TEST_F(Download, Limits) {
  EXPECT_EQ(plain_download_limit(12345), 12345u);
  // A fixed 1 MiB leaves room for small files, and at 64 MiB the allowance has grown by another.
  // At UINT64_MAX the sum must stop at the maximum, since wrapping round would give a tiny limit.
  EXPECT_EQ(compressed_download_limit(0), 1024u * 1024u);
  EXPECT_EQ(compressed_download_limit(64u << 20), (64u << 20) + (1u << 20) + (1u << 20));
  EXPECT_EQ(compressed_download_limit(UINT64_MAX), UINT64_MAX);
  // Far above what zstd makes of incompressible data.
  EXPECT_GT(compressed_download_limit(1u << 30), ZSTD_compressBound(1u << 30));
}

TEST_F(Download, LocalFailures) {
  // A plain file named Data makes it impossible to create Data/sub. The system's text differs by
  // platform, so only the prefix and the closing bracket of the error number are checked.
  write_file(game / "Data", "a file where a folder should be");
  auto r = fetch(client, body.size());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Failed to create directory: ")) << r.error();
  EXPECT_TRUE(r.error().ends_with(")")) << r.error();

  // A folder where the file should be: the opening names the fault.
  fs::create_directories(game / "dir.bin");
  EXPECT_EQ(download_file(client, url(), game / "dir.bin", 1, counter, UINT64_MAX),
            fail("Failed to create: " + test::folder_in_the_way()));

  // Nothing is expected to listen on port 1. A request that gets no answer is a "Download failed",
  // while a body that breaks off is a "Download error".
  auto refused = download_file(client, "http://127.0.0.1:1/f.bin", game / "x.bin", 5, counter, UINT64_MAX);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Download failed: ")) << refused.error();
}

}  // namespace
}  // namespace b2::patcher
