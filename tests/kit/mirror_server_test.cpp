/*
 * Drives the test mirror server over real loopback connections with curl and checks both what the
 * client receives and what the server records. A test writes files or sets a body or fault for a
 * path, fetches it, then compares status, body and headers. The fixture tests get a fresh folder
 * and server each, so counts start at zero; the HTTPS, shared-tree, body-only and shutdown tests
 * start their own. Tests about connection reuse send several requests through one Client, since a
 * reused connection shows only there. Stall tests depend on client timeouts or on the server's
 * destruction being shorter than the stall.
 */
#include "kit/mirror_server.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "kit/curl_fetch.hpp"
#include "platform/path_text.hpp"

namespace b2::test {
namespace {

using namespace std::chrono_literals;

class MirrorServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(root / "ten.bin", "0123456789");
    std::string kb(1000, '\0');
    // The byte at offset i is the letter i % 26, so a slice taken from a wrong offset shows up in
    // a comparison: offset 500 holds 'g' (500 % 26 = 6).
    for (std::size_t i = 0; i < kb.size(); ++i) kb[i] = static_cast<char>('a' + i % 26);
    thousand = kb;
    write_file(root / "files" / "k.bin", kb);
    // The two escaped bytes are the UTF-8 form of one letter. They go through path_from_utf8
    // because a path built from a narrow string takes the platform's own encoding.
    write_file(root / "files" / "dir with space" / platform::path_from_utf8("\xC3\xA4 file.bin"), "umlaut");
    server = MirrorServer::start({.root = root.path()});
  }
  // base_url() ends in a slash, so paths are given here without a leading one, while set_fault()
  // and count() need it: url("ten.bin") goes with "/ten.bin".
  std::string url(const std::string& path) const { return server->base_url() + path; }

  // Declared before the server, so it is destroyed after it: the server stops before its folder is
  // removed.
  TempDir root;
  std::string thousand;
  std::unique_ptr<MirrorServer> server;
};

// A range of nullopt sends no Range header. The other values are what follows "bytes=" in the
// header.
struct RangeCase {
  std::optional<std::string> range;
  long status;
  std::string body;
  std::string content_range;  // "" when none is expected
};

TEST_F(MirrorServerTest, AnswersRangesOfAFile) {
  // The file has ten bytes, so the last valid offset is 9. "8-100" is cut to 8-9, "-3" means the
  // last three bytes and starts at 10 - 3 = 7, and "10-" starts just past the end, which gives 416
  // with only the size in the header.
  const RangeCase cases[] = {
      {std::nullopt, 200, "0123456789", ""}, {"3-", 206, "3456789", "bytes 3-9/10"},
      {"2-4", 206, "234", "bytes 2-4/10"},   {"-3", 206, "789", "bytes 7-9/10"},
      {"8-100", 206, "89", "bytes 8-9/10"},  {"10-", 416, "", "bytes */10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range.value_or("no range"));
    auto r = fetch(url("ten.bin"), {.range = c.range});
    ASSERT_EQ(r.code, CURLE_OK) << curl_easy_strerror(r.code);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.headers["content-range"], c.content_range);
    // The length has to be that of the slice and not of the file: 7 for "3-", 2 for "8-100".
    if (c.status != 416) {
      EXPECT_EQ(r.headers["content-length"], std::to_string(c.body.size()));
    }
  }
}

TEST_F(MirrorServerTest, HeadGivesTheLengthWithoutABody) {
  auto r = fetch(url("files/k.bin"), {.head = true});
  ASSERT_EQ(r.code, CURLE_OK);
  EXPECT_EQ(r.status, 200);
  // The head announces the size a GET would deliver, although no body byte follows.
  EXPECT_EQ(r.headers["content-length"], "1000");
  EXPECT_EQ(r.headers["accept-ranges"], "bytes");
  EXPECT_TRUE(r.body.empty());
  EXPECT_EQ(server->requests().at(0).method, "HEAD");
}

TEST_F(MirrorServerTest, DecodesPercentEncodedPathsAndRefusesMissingOnes) {
  auto r = fetch(url("files/dir%20with%20space/%C3%A4%20file.bin?x=1"));
  ASSERT_EQ(r.code, CURLE_OK);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "umlaut");
  auto reqs = server->requests();
  ASSERT_EQ(reqs.size(), 1u);
  // The recorded path is decoded and has lost the query, whereas the target keeps the escapes and
  // "?x=1". Faults and counts go by the decoded form.
  EXPECT_EQ(reqs[0].path, "/files/dir with space/\xC3\xA4 file.bin");
  EXPECT_EQ(reqs[0].target, "/files/dir%20with%20space/%C3%A4%20file.bin?x=1");

  // In turn a missing file, a folder, a path with a parent step and a broken escape. path_as_is
  // matters for the third: curl would otherwise shorten it to "ten.bin", which exists and would be
  // answered with 200.
  for (const char* missing : {"nope.bin", "files", "files/../ten.bin", "%zz"}) {
    SCOPED_TRACE(missing);
    auto m = fetch(url(missing), {.path_as_is = true});
    ASSERT_EQ(m.code, CURLE_OK);
    EXPECT_TRUE(m.status == 404 || m.status == 400) << m.status;
  }
}

// Tables hold a maker rather than a Fault: GCC 12 warns falsely
// (maybe-uninitialized) on arrays of aggregates holding optional<string>.
using MakeFault = Fault (*)();

struct RangeFaultCase {
  const char* name;
  MakeFault fault;
  long status;
  std::string body;
  std::string content_range;
};

TEST_F(MirrorServerTest, RangeFaults) {
  // Each case is asked for "5-", whose honest answer is "56789". With wrong_offset 2 the answer
  // has eight bytes, and its Content-Range admits the shifted start, so a client can notice it.
  const std::vector<RangeFaultCase> cases = {
      {"ignore_range", [] { return Fault{.ignore_range = true}; }, 200, "0123456789", ""},
      {"wrong_offset", [] { return Fault{.wrong_offset = 2}; }, 206, "23456789", "bytes 2-9/10"},
      {"answer_416", [] { return Fault{.answer_416 = true}; }, 416, "", "bytes */10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Setting a fault replaces the previous one for the path. If ignore_range stayed on from the
    // first case, the second could not answer 206.
    server->set_fault("/ten.bin", c.fault());
    auto r = fetch(url("ten.bin"), {.range = "5-"});
    ASSERT_EQ(r.code, CURLE_OK);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.headers["content-range"], c.content_range);
    // Without a Range header every one of these serves the file.
    auto plain = fetch(url("ten.bin"));
    EXPECT_EQ(plain.status, 200);
    EXPECT_EQ(plain.body, "0123456789");
  }
}

TEST_F(MirrorServerTest, StatusAndBodyFaults) {
  struct Case {
    MakeFault fault;
    long status;
    std::string body;
  };
  // A body without a status is sent with 200. "replaced" has to stay the last case, because the
  // Range check after the loop relies on that fault still being set: "2-" of "replaced" is
  // "placed".
  const std::vector<Case> cases = {
      {[] { return Fault{.status = 500}; }, 500, ""},
      {[] { return Fault{.status = 503, .body = "busy"}; }, 503, "busy"},
      {[] { return Fault{.status = 404}; }, 404, ""},
      {[] { return Fault{.body = "replaced"}; }, 200, "replaced"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    server->set_fault("/ten.bin", c.fault());
    auto r = fetch(url("ten.bin"));
    ASSERT_EQ(r.code, CURLE_OK);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
  }
  // A replaced body still honours Range.
  auto r = fetch(url("ten.bin"), {.range = "2-"});
  EXPECT_EQ(r.status, 206);
  EXPECT_EQ(r.body, "placed");
  server->clear_faults();
  EXPECT_EQ(fetch(url("ten.bin")).body, "0123456789");
}

// With no root there is no file to fall back on, so a path without a set body, such as the one
// under m3, gives 404. The count of 2 covers the whole and the partial fetch of the same path.
TEST(MirrorServerBodies, ServesSetBodiesWithoutARoot) {
  auto server = MirrorServer::start({});
  server->set_body("/m1/files.json", "[]");
  server->set_body("/m2/files.json", "down", 502);
  auto ok = fetch(server->base_url() + "m1/files.json");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "[]");
  EXPECT_EQ(ok.headers["content-type"], "application/json");
  auto part = fetch(server->base_url() + "m1/files.json", {.range = "1-"});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, "]");
  auto bad = fetch(server->base_url() + "m2/files.json");
  EXPECT_EQ(bad.status, 502);
  EXPECT_EQ(bad.body, "down");
  EXPECT_EQ(fetch(server->base_url() + "m3/files.json").status, 404);
  EXPECT_EQ(server->count("/m1/files.json"), 2u);
}

TEST(MirrorServerSameFiles, OneTreeBehindSeveralBasesWithFaultsAndRecordsOfEach) {
  TempDir root;
  write_file(root / "m1" / "a.bin", "shared");
  auto server = MirrorServer::start({.root = root.path(), .same_files_as = {{"/m2/", "/m1/"}}});
  // The fault is keyed by the path as asked, so it hits /m2/a.bin but not /m1/a.bin, although both
  // read the same file.
  server->set_fault("/m2/a.bin", {.status = 503});
  EXPECT_EQ(fetch(server->base_url() + "m1/a.bin").body, "shared");
  EXPECT_EQ(fetch(server->base_url() + "m2/a.bin").status, 503);
  server->clear_faults();
  // Range works through the mapping as well: "shared" from offset 3 is "red".
  EXPECT_EQ(fetch(server->base_url() + "m2/a.bin", {.range = "3-"}).body, "red");
  // Only the prefix maps: neither a longer name nor another base.
  EXPECT_EQ(fetch(server->base_url() + "m22/a.bin").status, 404);
  EXPECT_EQ(fetch(server->base_url() + "m3/a.bin").status, 404);
  // Both the 503 and the partial answer count for /m2/, and neither is added to the /m1/ path that
  // supplied the bytes.
  EXPECT_EQ(server->count("/m2/a.bin"), 2u);
  EXPECT_EQ(server->count("/m1/a.bin"), 1u);
}

TEST_F(MirrorServerTest, TimesLimitsAFaultToTheNextRequests) {
  server->set_fault("/ten.bin", {.status = 503, .times = 2});
  std::vector<long> seen;
  for (int i = 0; i < 4; ++i) seen.push_back(fetch(url("ten.bin")).status);
  // The first two requests use up the fault and the next two get the file. Requests answered with
  // a fault are recorded too, hence the count of 4.
  EXPECT_EQ(seen, (std::vector<long>{503, 503, 200, 200}));
  EXPECT_EQ(server->count("/ten.bin"), 4u);
  EXPECT_EQ(server->count("/other"), 0u);
}

TEST_F(MirrorServerTest, ADropForOneRequestThenAWholeFile) {
  // The first request uses up the single drop, so the resume from offset 10 runs undisturbed and
  // brings the other 990 bytes.
  server->set_fault("/files/k.bin", {.drop_after = 10, .times = 1});
  Client client;
  EXPECT_EQ(client.get(url("files/k.bin")).code, CURLE_PARTIAL_FILE);
  auto resumed = client.get(url("files/k.bin"), {.range = "10-"});
  EXPECT_EQ(resumed.code, CURLE_OK);
  EXPECT_EQ(resumed.status, 206);
  EXPECT_EQ(resumed.body, thousand.substr(10));
}

TEST_F(MirrorServerTest, FaultsCombine) {
  server->set_fault("/files/k.bin",
                    {.drop_after = 350, .stall_before_head = 50ms, .trickle_bytes = 100, .trickle_every = 5ms});
  auto r = fetch(url("files/k.bin"));
  EXPECT_EQ(r.code, CURLE_PARTIAL_FILE);
  // Pieces of 100 bytes put the drop inside the fourth one. The body must end at exactly 350, so
  // that piece is cut short and not sent whole up to 400.
  EXPECT_EQ(r.body, thousand.substr(0, 350));
  EXPECT_GE(r.elapsed, 50ms);
}

TEST_F(MirrorServerTest, DropClosesTheConnectionAfterNBodyBytes) {
  server->set_fault("/files/k.bin", {.drop_after = 100});
  Client client;
  auto r = client.get(url("files/k.bin"));
  EXPECT_EQ(r.code, CURLE_PARTIAL_FILE) << curl_easy_strerror(r.code);
  // The head still promises 1000 bytes. That is what lets curl report a partial file when the
  // connection closes after 100.
  EXPECT_EQ(r.headers["content-length"], "1000");
  EXPECT_EQ(r.body, thousand.substr(0, 100));
  // The connection really is gone: the next request needs a new one.
  server->clear_faults();
  auto again = client.get(url("files/k.bin"));
  EXPECT_EQ(again.code, CURLE_OK);
  EXPECT_EQ(again.body, thousand);
  EXPECT_EQ(server->connections(), 2u);
}

TEST_F(MirrorServerTest, DropAppliesToRangeAnswersToo) {
  server->set_fault("/files/k.bin", {.drop_after = 10});
  auto r = fetch(url("files/k.bin"), {.range = "500-"});
  EXPECT_EQ(r.code, CURLE_PARTIAL_FILE);
  EXPECT_EQ(r.status, 206);
  // The drop counts body bytes sent and not offsets in the file: a body starting at 500 ends after
  // byte 509.
  EXPECT_EQ(r.body, thousand.substr(500, 10));
}

TEST_F(MirrorServerTest, StallBeforeTheHeadSendsNothing) {
  server->set_fault("/ten.bin", {.stall_before_head = 10s});
  auto r = fetch(url("ten.bin"), {.timeout = 200ms});
  EXPECT_EQ(r.code, CURLE_OPERATION_TIMEDOUT);
  // No header bytes at all means that not even the status line left the server before the client
  // gave up.
  EXPECT_EQ(r.header_bytes, 0u);
  EXPECT_TRUE(r.body.empty());
  // The server's destructor ends the stall at once.
}

TEST_F(MirrorServerTest, StallInsideTheBodyHoldsAfterNBytes) {
  server->set_fault("/files/k.bin", {.stall_at = 300, .stall_for = 10s});
  auto r = fetch(url("files/k.bin"), {.timeout = 300ms});
  EXPECT_EQ(r.code, CURLE_OPERATION_TIMEDOUT);
  EXPECT_EQ(r.status, 200);
  // The 300 bytes before the stall must reach the client while the server waits, not sit in a
  // buffer until the stall ends.
  EXPECT_EQ(r.body, thousand.substr(0, 300));
}

TEST_F(MirrorServerTest, ShortStallThenTheRestOfTheBody) {
  server->set_fault("/files/k.bin", {.stall_at = 300, .stall_for = 100ms});
  auto r = fetch(url("files/k.bin"));
  EXPECT_EQ(r.code, CURLE_OK);
  EXPECT_EQ(r.body, thousand);
  // Only a lower bound is checked, since a busy machine may take longer.
  EXPECT_GE(r.elapsed, 100ms);
}

TEST_F(MirrorServerTest, LowSpeedLimitSeesAStall) {
  // With stall_at 0 the head goes out and the wait begins before the first body byte.
  server->set_fault("/files/k.bin", {.stall_at = 0, .stall_for = 10s});
  // curl's low-speed check counts whole seconds; one is the least it takes.
  CURL* easy = curl_easy_init();
  std::string u = url("files/k.bin");
  curl_easy_setopt(easy, CURLOPT_URL, u.c_str());
  // Turns off any proxy set in the environment, so that the request goes straight to loopback.
  curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, 1L);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT, 5L);
  // The unary plus makes the lambda a plain function pointer, which the variadic curl_easy_setopt
  // needs. Returning the full size tells curl that all bytes were taken; any less would abort the
  // transfer with a write error.
  curl_easy_setopt(
      easy, CURLOPT_WRITEFUNCTION, +[](char*, std::size_t s, std::size_t n, void*) { return s * n; });
  EXPECT_EQ(curl_easy_perform(easy), CURLE_OPERATION_TIMEDOUT);
  curl_easy_cleanup(easy);
}

TEST_F(MirrorServerTest, TrickleSendsSmallPiecesAtIntervals) {
  server->set_fault("/files/k.bin", {.trickle_bytes = 100, .trickle_every = 20ms});
  auto r = fetch(url("files/k.bin"));
  EXPECT_EQ(r.code, CURLE_OK);
  EXPECT_EQ(r.body, thousand);
  // 1000 bytes in pieces of 100 make ten pieces with nine pauses between them, at least 180 ms.
  // Fewer than ten write calls are accepted because curl may read several pieces at once.
  EXPECT_GE(r.elapsed, 9 * 20ms);
  EXPECT_GE(r.write_calls, 5u);
}

TEST_F(MirrorServerTest, AStallDoesNotHoldOtherConnections) {
  server->set_fault("/files/k.bin", {.stall_before_head = 10s});
  std::atomic<bool> slow_done{false};
  std::thread slow([&] {
    // The client's timeout is longer than the stall, so it is not the client that ends the request
    // early.
    fetch(url("files/k.bin"), {.timeout = 20s});
    slow_done = true;
  });
  while (server->count("/files/k.bin") == 0) std::this_thread::sleep_for(1ms);
  auto r = fetch(url("ten.bin"));
  EXPECT_EQ(r.code, CURLE_OK);
  EXPECT_EQ(r.body, "0123456789");
  EXPECT_FALSE(slow_done);
  // Has to come before the join, which would otherwise sit out the rest of the 10 second stall.
  server.reset();  // ends the stall and closes the slow connection
  slow.join();
  EXPECT_TRUE(slow_done);
}

TEST_F(MirrorServerTest, RecordsMethodHeadersVersionAndPort) {
  fetch(url("ten.bin"), {.http10 = true, .headers = {"X-Probe: Yes", "User-Agent: kit-test"}});
  auto reqs = server->requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].path, "/ten.bin");
  EXPECT_EQ(reqs[0].version, "HTTP/1.0");
  // Header names are looked up in lower case, while the value keeps the case it was sent in.
  EXPECT_EQ(reqs[0].headers.at("x-probe"), "Yes");
  EXPECT_EQ(reqs[0].headers.at("user-agent"), "kit-test");
  EXPECT_EQ(reqs[0].headers.at("host"), "127.0.0.1:" + std::to_string(server->port()));
  EXPECT_NE(reqs[0].remote_port, 0);
  fetch(url("ten.bin"), {.range = "1-2"});
  reqs = server->requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].version, "HTTP/1.1");
  EXPECT_EQ(reqs[1].headers.at("range"), "bytes=1-2");
  server->clear_requests();
  EXPECT_TRUE(server->requests().empty());
}

TEST_F(MirrorServerTest, CountsConnectionsNotRequests) {
  {
    Client client;
    // Keep-alive holds across a 404 and a 206.
    EXPECT_EQ(client.get(url("ten.bin")).status, 200);
    EXPECT_EQ(client.get(url("nope")).status, 404);
    EXPECT_EQ(client.get(url("files/k.bin"), {.range = "1-"}).status, 206);
    EXPECT_EQ(client.get(url("ten.bin")).status, 200);
  }
  // Four requests, one of them a 404, share one connection, which the equal remote ports confirm.
  // The two further clients below bring the total to 3.
  EXPECT_EQ(server->connections(), 1u);
  auto reqs = server->requests();
  ASSERT_EQ(reqs.size(), 4u);
  for (const auto& r : reqs) EXPECT_EQ(r.remote_port, reqs[0].remote_port);
  Client a, b;
  a.get(url("ten.bin"));
  b.get(url("ten.bin"));
  EXPECT_EQ(server->connections(), 3u);
}

TEST_F(MirrorServerTest, ManyConnectionsAtOnce) {
  constexpr int kClients = 32;
  // The stall keeps the requests open long enough to overlap.
  server->set_fault("/files/k.bin", {.stall_before_head = 50ms});
  std::vector<std::thread> threads;
  // Sized before the threads start, so each writes only its own element and nothing is
  // reallocated. The results are read only after every join.
  std::vector<FetchResult> results(kClients);
  for (int i = 0; i < kClients; ++i) {
    threads.emplace_back([&, i] { results[i] = fetch(url("files/k.bin")); });
  }
  for (auto& t : threads) t.join();
  for (const auto& r : results) {
    EXPECT_EQ(r.code, CURLE_OK);
    EXPECT_EQ(r.body, thousand);
  }
  EXPECT_EQ(server->connections(), static_cast<std::size_t>(kClients));
  EXPECT_EQ(server->count("/files/k.bin"), static_cast<std::size_t>(kClients));
}

TEST(MirrorServerHttps, TrustedOnlyWithTheTestCa) {
  TempDir root;
  write_file(root / "ten.bin", "0123456789");
  auto server = MirrorServer::start({.root = root.path(), .https = true});
  EXPECT_TRUE(server->base_url().starts_with("https://127.0.0.1:"));
  ASSERT_TRUE(std::filesystem::exists(server->ca_file()));

  auto ok = fetch(server->base_url() + "ten.bin", {.range = "4-", .ca_file = server->ca_file().string()});
  ASSERT_EQ(ok.code, CURLE_OK) << curl_easy_strerror(ok.code);
  EXPECT_EQ(ok.status, 206);
  EXPECT_EQ(ok.body, "456789");

  const std::string port = std::to_string(server->port());
  auto by_name = fetch("https://localhost:" + port + "/ten.bin",
                       {.ca_file = server->ca_file().string(), .resolve = {"localhost:" + port + ":127.0.0.1"}});
  EXPECT_EQ(by_name.code, CURLE_OK) << curl_easy_strerror(by_name.code);

  // The system store and another server's test CA both refuse it.
  auto other = MirrorServer::start({.https = true});
  for (const auto& ca : {std::string(), other->ca_file().string()}) {
    auto refused = fetch(server->base_url() + "ten.bin", {.ca_file = ca});
    EXPECT_EQ(refused.code, CURLE_PEER_FAILED_VERIFICATION) << curl_easy_strerror(refused.code);
  }
}

TEST(MirrorServerHttps, DropOverTls) {
  TempDir root;
  write_file(root / "k.bin", std::string(1000, 'x'));
  auto server = MirrorServer::start({.root = root.path(), .https = true});
  server->set_fault("/k.bin", {.drop_after = 100});
  auto r = fetch(server->base_url() + "k.bin", {.ca_file = server->ca_file().string()});
  // The exact code is left open, because curl reports a cut TLS connection differently depending
  // on its TLS library. The 100 bytes before the cut must still arrive.
  EXPECT_NE(r.code, CURLE_OK);
  EXPECT_EQ(r.body, std::string(100, 'x'));
}

TEST_F(MirrorServerTest, DropPointPastTheEndClosesAfterTheBody) {
  server->set_fault("/ten.bin", {.drop_after = 100});
  Client client;
  auto a = client.get(url("ten.bin"));
  auto b = client.get(url("ten.bin"));
  EXPECT_EQ(a.code, CURLE_OK);
  EXPECT_EQ(a.body, "0123456789");
  EXPECT_EQ(b.body, "0123456789");
  // Both bodies arrive whole, as 100 lies past the ten bytes, but the connection closes after each
  // answer, so the second request needs a new one.
  EXPECT_EQ(server->connections(), 2u);
}

TEST(MirrorServerShutdown, LeavesIdleKeepAliveConnectionsBehindCleanly) {
  TempDir root;
  write_file(root / "a", "a");
  // Declared outside the block so that it outlives the server. The test passes when the server's
  // destructor returns despite the open connection.
  Client c;
  {
    auto server = MirrorServer::start({.root = root.path()});
    EXPECT_EQ(c.get(server->base_url() + "a").body, "a");
  }  // the client still holds its connection open here
  SUCCEED();
}

}  // namespace
}  // namespace b2::test
