#include "net/http_client.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "http_client_fixture.hpp"
#include "kit/mirror_server.hpp"
#include "net/proxy.hpp"
#include "net/redact.hpp"

namespace b2::net {
namespace {

using namespace std::chrono_literals;

TEST_F(HttpClientTest, ProductionSettings) {
  auto s = production_settings();
  EXPECT_EQ(s.user_agent, kUserAgent);
  EXPECT_EQ(s.connect_timeout, 15s);
  EXPECT_EQ(s.read_timeout, 45s);
  EXPECT_EQ(s.idle_lifetime, 30s);
  EXPECT_EQ(s.tcp_keepalive, 15s);
  EXPECT_FALSE(s.total_timeout.has_value());
  EXPECT_TRUE(s.resolve_with_doh);
  EXPECT_TRUE(build_http_client().has_value());
}

TEST_F(HttpClientTest, SendsTheUserAgentOverHttp11AndNamesThroughTheResolver) {
  auto client = *build_http_client();
  auto r = client.get(named_url("ten.bin")).send();
  ASSERT_TRUE(r.has_value()) << error_chain_text(r.error());
  EXPECT_EQ(r->status(), 200);
  EXPECT_TRUE(r->is_success());
  EXPECT_EQ(r->status_text(), "200 OK");
  EXPECT_EQ(r->header("CONTENT-LENGTH"), "10");
  EXPECT_EQ(*r->text(), "0123456789");
  auto reqs = server->requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].version, "HTTP/1.1");
  EXPECT_EQ(reqs[0].headers["user-agent"], kUserAgent);
  EXPECT_EQ(reqs[0].headers["host"], "mirror.test:" + std::to_string(server->port()));
  EXPECT_EQ(reqs[0].headers.count("upgrade"), 0u);
  EXPECT_EQ(reqs[0].headers.count("http2-settings"), 0u);
  EXPECT_EQ(reqs[0].headers.count("accept-encoding"), 0u);
  EXPECT_EQ(doh->count("/dns-query"), 1u);
}

TEST_F(HttpClientTest, HttpsWithTheTestCaStaysOnHttp11) {
  auto tls = test::MirrorServer::start({.root = root.path(), .https = true});
  auto s = production_settings();
  s.extra_ca_file = tls->ca_file().string();
  auto client = client_with(s);
  auto r = client.get(tls->base_url() + "ten.bin").send();
  ASSERT_TRUE(r.has_value()) << error_chain_text(r.error());
  EXPECT_EQ(*r->text(), "0123456789");
  ASSERT_EQ(tls->requests().size(), 1u);
  EXPECT_EQ(tls->requests()[0].version, "HTTP/1.1");

  // Without the test CA the certificate is not trusted: a connect failure.
  auto plain = *build_http_client();
  auto refused = plain.get(tls->base_url() + "ten.bin").send();
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().is_connect()) << error_chain_text(refused.error());
}

TEST_F(HttpClientTest, RangeOtherHeadersAndQueryPairs) {
  auto client = *build_http_client();
  auto r = client.get(url("ten.bin"))
               .header("Range", "bytes=3-")
               .header("X-Test", "yes")
               .query({{"name", "a b&c"}, {"type", "A"}})
               .send();
  ASSERT_TRUE(r.has_value()) << error_chain_text(r.error());
  EXPECT_EQ(r->status(), 206);
  EXPECT_EQ(r->header("content-range"), "bytes 3-9/10");
  EXPECT_EQ(*r->text(), "3456789");
  auto req = server->requests().at(0);
  EXPECT_EQ(req.headers["range"], "bytes=3-");
  EXPECT_EQ(req.headers["x-test"], "yes");
  EXPECT_EQ(req.target, "/ten.bin?name=a+b%26c&type=A");
}

TEST_F(HttpClientTest, StatusesOutsideSuccessAreAnswersNotFailures) {
  server->set_body("/gone", "", 404);
  server->set_body("/odd", "", 599);
  auto client = *build_http_client();
  auto a = client.get(url("gone")).send();
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->status_text(), "404 Not Found");
  EXPECT_FALSE(a->is_success());
  auto b = client.get(url("odd")).send();
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(b->status_text(), "599 <unknown status code>");
  auto c = client.get(url("ten.bin")).header("Range", "bytes=10-").send();
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->status_text(), "416 Range Not Satisfiable");
}

TEST_F(HttpClientTest, ReusesConnectionsWithinAClientAndItsCopiesOnly) {
  auto first = *build_http_client();
  HttpClient copy = first;
  ASSERT_TRUE(first.get(url("ten.bin")).send()->text().has_value());
  ASSERT_TRUE(copy.get(url("ten.bin")).send()->text().has_value());
  ASSERT_TRUE(first.get(url("ten.bin")).header("Range", "bytes=1-").send()->text().has_value());
  EXPECT_EQ(server->connections(), 1u);
  auto second = *build_http_client();
  ASSERT_TRUE(second.get(url("ten.bin")).send()->text().has_value());
  EXPECT_EQ(server->connections(), 2u);
  auto reqs = server->requests();
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[0].remote_port, reqs[1].remote_port);
  EXPECT_NE(reqs[0].remote_port, reqs[3].remote_port);
}

// An unused body of up to 64 KiB is read to keep the connection; a longer
// one gives the connection up rather than read it.
TEST_F(HttpClientTest, DiscardingASmallBodyKeepsTheConnection) {
  // Each body comes a moment after its head.
  server->set_fault("/page", {.status = 404, .body = std::string(kDiscardLimit, 'p'), .stall_at = 0, .stall_for = 5ms});
  server->set_fault("/long",
                    {.status = 404, .body = std::string(kDiscardLimit + 1, 'l'), .stall_at = 0, .stall_for = 5ms});
  auto client = *build_http_client();
  for (int i = 0; i < 3; ++i) {
    auto r = client.get(url("page")).send();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->status(), 404);
    r->discard_body();
    EXPECT_EQ(r->next_chunk()->size(), 0u);  // nothing left to read
  }
  EXPECT_EQ(*client.get(url("ten.bin")).send()->text(), "0123456789");
  EXPECT_EQ(server->connections(), 1u);

  auto r = client.get(url("long")).send();
  ASSERT_TRUE(r.has_value());
  r->discard_body();
  EXPECT_EQ(*client.get(url("ten.bin")).send()->text(), "0123456789");
  EXPECT_EQ(server->connections(), 2u);
}

TEST_F(HttpClientTest, ConcurrentRequestsOfOneClient) {
  auto client = *build_http_client();
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      for (int j = 0; j < 5; ++j) {
        auto r = client.get(url("big.bin")).send();
        if (r && r->text() == big) ++ok;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 20);
  EXPECT_LE(server->connections(), 4u);
}

TEST_F(HttpClientTest, StreamsALargeBodyPieceByPiece) {
  auto client = *build_http_client();
  auto r = client.get(url("big.bin")).send();
  ASSERT_TRUE(r.has_value());
  std::size_t pieces = 0;
  std::string got;
  while (true) {
    auto p = r->next_chunk();
    ASSERT_TRUE(p.has_value()) << error_chain_text(p.error());
    if (p->empty()) break;
    ++pieces;
    got.append(p->data(), p->size());
  }
  EXPECT_EQ(got, big);
  EXPECT_GT(pieces, 1u);
  auto after = r->next_chunk();
  ASSERT_TRUE(after.has_value());
  EXPECT_TRUE(after->empty());
}

TEST_F(HttpClientTest, BodyOverTheLimitIsARequestFailure) {
  auto client = *build_http_client();
  auto r = client.get(url("ten.bin")).send();
  auto t = r->text(9);
  ASSERT_FALSE(t.has_value());
  EXPECT_TRUE(t.error().is_request());
  // The client stays usable afterwards.
  EXPECT_EQ(*client.get(url("ten.bin")).send()->text(10), "0123456789");
}

TEST_F(HttpClientTest, SilenceBeforeTheHeadIsATimeout) {
  server->set_fault("/ten.bin", {.stall_before_head = 10s});
  auto client = client_with(fast());
  auto start = std::chrono::steady_clock::now();
  auto r = client.get(url("ten.bin")).send();
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is_timeout()) << error_chain_text(r.error());
  EXPECT_EQ(error_chain_text(r.error()),
            "request for " + url("ten.bin") + " failed -> operation timed out -> no data received for 300 ms");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST_F(HttpClientTest, SilenceInsideTheBodyIsATimeoutWhateverArrived) {
  server->set_fault("/big.bin", {.stall_at = 100000, .stall_for = 10s});
  auto client = client_with(fast());
  auto r = client.get(url("big.bin")).send();
  ASSERT_TRUE(r.has_value());
  std::size_t got = 0;
  std::optional<HttpError> failure;
  while (!failure) {
    auto p = r->next_chunk();
    if (!p)
      failure = p.error();
    else if (p->empty())
      break;
    else
      got += p->size();
  }
  ASSERT_TRUE(failure.has_value());
  EXPECT_TRUE(failure->is_timeout()) << error_chain_text(*failure);
  EXPECT_EQ(got, 100000u);
}

TEST_F(HttpClientTest, ASlowSteadyTransferNeverTimesOut) {
  server->set_fault("/ten.bin", {.trickle_bytes = 1, .trickle_every = 100ms});
  auto client = client_with(fast());  // 300 ms read time-out, body takes about 1 s
  auto r = client.get(url("ten.bin")).send();
  ASSERT_TRUE(r.has_value()) << error_chain_text(r.error());
  auto t = r->text();
  ASSERT_TRUE(t.has_value()) << error_chain_text(t.error());
  EXPECT_EQ(*t, "0123456789");
}

TEST_F(HttpClientTest, TimeSpentByTheCallerBetweenPiecesDoesNotCount) {
  auto client = client_with(fast());
  auto r = client.get(url("big.bin")).send();
  ASSERT_TRUE(r.has_value());
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(read_all(*r), big);
}

TEST_F(HttpClientTest, RefusedConnectionIsAConnectFailure) {
  auto client = *build_http_client();
  std::string u = "http://127.0.0.1:" + std::to_string(test::closed_port()) + "/x";
  auto r = client.get(u).send();
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is_connect());
  EXPECT_FALSE(r.error().is_timeout());
  EXPECT_EQ(r.error().description, "request for " + u + " failed");
  EXPECT_FALSE(r.error().causes.empty());
}

TEST(ProxyRedaction, EveryQuotedProxyAddressIsHidden) {
  const std::vector<std::string> proxies = {"http://u:p@ss@proxy:3128", "socks5h://tok%40en@socks:1080",
                                            "http://proxy-without-credentials:3128"};
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"Unsupported proxy syntax in 'http://u:p@ss@proxy:3128'",
       "Unsupported proxy syntax in 'http://u:****@proxy:3128'"},
      {"twice: http://u:p@ss@proxy:3128 and http://u:p@ss@proxy:3128",
       "twice: http://u:****@proxy:3128 and http://u:****@proxy:3128"},
      // Another spelling of the same address: its password before "@" goes.
      {"via HTTP://u:p@ss@PROXY:3128", "via HTTP://u:****@PROXY:3128"},
      {"decoded tok@en@socks", "decoded ****@socks"},
      {"Could not resolve proxy: proxy", "Could not resolve proxy: proxy"},
      {"http://proxy-without-credentials:3128 refused", "http://proxy-without-credentials:3128 refused"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_proxies(c.in, proxies), c.out) << c.in;
  EXPECT_EQ(redact_proxies("nothing to hide", {}), "nothing to hide");
}

TEST_F(HttpClientTest, UnparsableUrlFailsAtSend) {
  auto client = *build_http_client();
  Request req = client.get("not a url");
  auto r = req.send();
  ASSERT_FALSE(r.has_value());
  EXPECT_FALSE(r.error().is_timeout() || r.error().is_connect() || r.error().is_request());
  auto ftp = client.get("ftp://127.0.0.1/x").send();
  ASSERT_FALSE(ftp.has_value());
}

TEST(NoProxy, MatchesLikeCurl) {
  struct Case {
    const char* list;
    const char* host;
    bool exempt;
  };
  const Case cases[] = {
      {"*", "mirror.test", true},
      {"mirror.test", "mirror.test", true},
      {"mirror.test", "MIRROR.test.", true},
      {"test", "cdn.mirror.test", true},
      {".mirror.test", "cdn.mirror.test", true},
      {"a.example, mirror.test.", "mirror.test", true},
      {"a.example\tmirror.test", "mirror.test", true},
      {"mirror.test", "nonmirror.test", false},
      {"cdn.mirror.test", "mirror.test", false},
      {"*.mirror.test", "cdn.mirror.test", false},
      {"127.0.0.1", "mirror.test", false},
      {",, ,", "mirror.test", false},
      {"", "mirror.test", false},
  };
  for (const auto& c : cases) EXPECT_EQ(no_proxy_matches(c.list, c.host), c.exempt) << c.list << " / " << c.host;
}

TEST(NoProxy, LoopbackHostsAreKnownByName) {
  for (const char* host : {"127.0.0.1", "127.255.0.9", "::1", "[::1]", "localhost", "LocalHost.", "a.localhost"})
    EXPECT_TRUE(is_loopback_host(host)) << host;
  for (const char* host : {"128.0.0.1", "127.0.0", "127.0.0.1.5", "127.0.0.256", "127.0.0.x", "127.0.0.1x", "::2",
                           "notlocalhost", "localhost.example", "mirror.test", ""})
    EXPECT_FALSE(is_loopback_host(host)) << host;
}

}  // namespace
}  // namespace b2::net
