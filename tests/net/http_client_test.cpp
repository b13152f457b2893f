#include "net/http_client.hpp"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gio/gio.h>
#include <httplib.h>

#include <cstdio>
#include <thread>

#include "kit/mirror_server.hpp"
#include "net/doh_resolver.hpp"
#include "net/proxy.hpp"
#include "net/redact.hpp"

namespace b2::net {
namespace {

using namespace std::chrono_literals;

std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return s;
}

HttpClient client_with(ClientSettings s) {
  auto c = build_http_client_with(std::move(s));
  EXPECT_TRUE(c.has_value());
  return std::move(*c);
}

std::string read_all(Response& r) {
  std::string out;
  while (true) {
    auto piece = r.next_chunk();
    EXPECT_TRUE(piece.has_value()) << (piece ? "" : error_chain_text(piece.error()));
    if (!piece || piece->empty()) return out;
    out.append(piece->data(), piece->size());
  }
}

// Host names in these tests resolve through a stub provider on loopback that
// answers 127.0.0.1; the system resolver is replaced by one that knows nothing.
class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::write_file(root / "ten.bin", "0123456789");
    big = pattern(5 * 1024 * 1024 + 123);
    test::write_file(root / "big.bin", big);
    server = test::MirrorServer::start({.root = root.path()});
    doh = test::MirrorServer::start({});
    doh->set_body("/dns-query", R"({"Answer":[{"type":1,"data":"127.0.0.1"}]})");
    ResolverHooks h;
    h.providers = std::vector<DohProvider>{{doh->base_url() + "dns-query", "application/dns-json"}};
    h.system_lookup = [](const std::string&) { return SystemAnswer{}; };
    set_resolver_hooks_for_test(std::move(h));
  }
  void TearDown() override { set_resolver_hooks_for_test({}); }

  std::string url(const std::string& path) const { return server->base_url() + path; }
  std::string named_url(const std::string& path) const {
    return "http://mirror.test:" + std::to_string(server->port()) + "/" + path;
  }
  ClientSettings fast() const {
    ClientSettings s = production_settings();
    s.read_timeout = 300ms;
    s.connect_timeout = 2s;
    return s;
  }

  test::TempDir root;
  std::string big;
  std::unique_ptr<test::MirrorServer> server;
  std::unique_ptr<test::MirrorServer> doh;
};

TEST_F(HttpClientTest, ProductionSettings) {
  auto s = production_settings();
  EXPECT_EQ(s.user_agent, "Brimholt2-Launcher/1.2.1 (Linux)");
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
  EXPECT_EQ(reqs[0].headers["user-agent"], "Brimholt2-Launcher/1.2.1 (Linux)");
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

TEST_F(HttpClientTest, ConnectionNotEstablishedInTimeIsATimeout) {
  // A listener whose backlog is full leaves further SYNs unanswered.
  int lfd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  ::getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &len);
  ASSERT_EQ(::listen(lfd, 0), 0);
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fillers.push_back(fd);
  }
  std::this_thread::sleep_for(50ms);
  auto s = fast();
  s.connect_timeout = 300ms;
  auto client = client_with(s);
  auto r = client.get("http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/x").send();
  for (int fd : fillers) ::close(fd);
  ::close(lfd);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is_timeout()) << error_chain_text(r.error());
}

struct ProxyEnvironment {
  const char* name;
  std::vector<std::pair<const char*, std::string>> variables;
};

// Whatever proxy variables are set, a host that no proxy carries and that
// nobody can resolve fails with the resolver's own text among the causes.
TEST_F(HttpClientTest, UnresolvableHostFailsToConnectWithTheResolverText) {
  doh->set_body("/dns-query", R"({"Status":3})");
  std::string unused_proxy = "http://127.0.0.1:" + std::to_string(test::closed_port());
  const ProxyEnvironment cases[] = {
      {"no proxy variable", {}},
      {"only no_proxy", {{"no_proxy", "127.0.0.1"}}},
      {"host exempted by no_proxy", {{"http_proxy", unused_proxy}, {"no_proxy", "127.0.0.1, .TEST."}}},
      {"proxy for the other scheme only", {{"https_proxy", unused_proxy}, {"no_proxy", "127.0.0.1"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& [k, v] : c.variables) ::setenv(k, v.c_str(), 1);
    auto client = *build_http_client();
    auto r = client.get("http://nowhere.test/x").send();
    for (const auto& [k, v] : c.variables) ::unsetenv(k);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().is_connect());
    EXPECT_NE(error_chain_text(r.error()).find(" -> could not resolve host 'nowhere.test' via DoH or system DNS"),
              std::string::npos)
        << error_chain_text(r.error());
  }
}

// A proxy that curl cannot use is quoted in its message as given; the
// password must not reach the failure text (and from there the log or the
// page), whatever form the address takes and whichever variable names it.
TEST_F(HttpClientTest, AProxyPasswordNeverReachesAFailureText) {
  for (const char* n :
       {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
    ::unsetenv(n);
  const std::string hostport = "127.0.0.1:" + std::to_string(test::closed_port());
  struct Case {
    std::string proxy;
    std::vector<std::string> secrets;
  };
  const Case cases[] = {
      {"http://u:sec@ret@" + hostport, {"sec@ret", "sec"}},  // "@" in the password
      {"http://u:se:cret@" + hostport, {"se:cret", "cret"}},
      {"http://u:sec%40ret@" + hostport, {"sec%40ret", "sec@ret"}},
      {"socks5h://u:sec@ret@" + hostport, {"sec@ret"}},
      {"u:sec@ret@" + hostport, {"sec@ret"}},         // no scheme
      {"http://sectoken@" + hostport, {"sectoken"}},  // a user name alone may be a token
      {"http://u:sec ret@" + hostport, {"sec ret"}},
      {"http://u:sec/ret@" + hostport, {"sec/ret"}},
      {"HTTP://u:sec@ret@" + hostport, {"sec@ret"}},
  };
  for (const char* variable : {"http_proxy", "HTTP_PROXY", "all_proxy"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(variable) + "=" + c.proxy);
      ::setenv(variable, c.proxy.c_str(), 1);
      auto r = client_with(fast()).get(url("ten.bin")).send();  // a client asks for its proxy once per origin
      ::unsetenv(variable);
      ASSERT_FALSE(r.has_value());
      const std::string text = error_chain_text(r.error());
      for (const auto& secret : c.secrets) EXPECT_EQ(text.find(secret), std::string::npos) << text;
    }
  }
  // What the audit saw, now with the password hidden.
  ::setenv("http_proxy", cases[0].proxy.c_str(), 1);
  auto r = client_with(fast()).get(url("ten.bin")).send();
  ::unsetenv("http_proxy");
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(error_chain_text(r.error()).find("Unsupported proxy syntax in 'http://u:****@" + hostport + "'"),
            std::string::npos)
      << error_chain_text(r.error());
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

// A one-shot stand-in for an HTTP proxy: records the request line of the
// first request and answers "ok".
class ProxyStub {
 public:
  ProxyStub() {
    lfd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(lfd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(lfd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    ::listen(lfd_, 4);
    thread_ = std::thread([this] {
      int fd = ::accept(lfd_, nullptr, nullptr);
      if (fd < 0) return;
      std::string head;
      char buf[1024];
      while (head.find("\r\n\r\n") == std::string::npos) {
        auto n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        head.append(buf, static_cast<std::size_t>(n));
      }
      request_line_ = head.substr(0, head.find("\r\n"));
      std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
      (void)!::write(fd, answer.data(), answer.size());
      ::close(fd);
    });
  }
  ~ProxyStub() {
    ::shutdown(lfd_, SHUT_RDWR);
    ::close(lfd_);
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string request_line() {
    thread_.join();
    thread_ = std::thread([] {});
    return request_line_;
  }

 private:
  int lfd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::string request_line_;
};

TEST_F(HttpClientTest, EnvironmentProxyCarriesRequestsForNamesWeCannotResolve) {
  doh->set_body("/dns-query", R"({"Status":3})");
  ProxyStub proxy;
  ::setenv("http_proxy", proxy.url().c_str(), 1);
  ::setenv("no_proxy", "127.0.0.1", 1);  // the stub providers are reached directly
  auto client = *build_http_client();
  auto r = client.get("http://behind-proxy.test/ten.bin").send();
  ::unsetenv("http_proxy");
  ::unsetenv("no_proxy");
  ASSERT_TRUE(r.has_value()) << error_chain_text(r.error());
  EXPECT_EQ(*r->text(), "ok");
  EXPECT_EQ(proxy.request_line(), "GET http://behind-proxy.test/ten.bin HTTP/1.1");
}

// With no proxy variable set, the desktop's proxy settings decide. GIO reads
// them once per process, so a child process (a fresh run of this binary)
// gets desktop settings of its own: GSettings in memory, GNOME's resolver, a
// manual HTTP proxy on loopback and loopback exempted.
int desktop_proxy_case(const std::string& direct_url, test::MirrorServer& doh) {
  for (const char* n :
       {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
    ::unsetenv(n);
  ::setenv("GSETTINGS_BACKEND", "memory", 1);
  ::setenv("GIO_USE_PROXY_RESOLVER", "gnome", 1);
  ::setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
  auto say = [](const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    return 1;
  };
  ProxyStub proxy;
  GSettings* mode = g_settings_new("org.gnome.system.proxy");
  g_settings_set_string(mode, "mode", "manual");
  const char* const exempt[] = {"127.0.0.0/8", nullptr};
  g_settings_set_strv(mode, "ignore-hosts", exempt);
  GSettings* http = g_settings_new("org.gnome.system.proxy.http");
  g_settings_set_string(http, "host", "127.0.0.1");
  g_settings_set_int(http, "port", std::stoi(proxy.url().substr(proxy.url().rfind(':') + 1)));
  if (std::string type = G_OBJECT_TYPE_NAME(g_proxy_resolver_get_default()); type != "GProxyResolverGnome")
    return say("desktop proxy resolver is " + type);

  auto client = build_http_client();
  if (!client) return say(client.error());
  auto r = client->get("http://behind-proxy.test/ten.bin").send();
  if (!r) return say(error_chain_text(r.error()));
  if (auto t = r->text(); !t || *t != "ok") return say("proxy answer: " + (t ? *t : error_chain_text(t.error())));
  if (auto line = proxy.request_line(); line != "GET http://behind-proxy.test/ten.bin HTTP/1.1")
    return say("request line at the proxy: " + line);
  // The exempted loopback hosts, the stub provider among them, are reached directly.
  if (doh.count("/dns-query") != 1) return say("DoH queries: " + std::to_string(doh.count("/dns-query")));
  auto direct = client->get(direct_url).send();
  if (!direct) return say(error_chain_text(direct.error()));
  if (auto t = direct->text(); !t || *t != "0123456789") return say("direct answer differs");
  return 0;
}

TEST_F(HttpClientTest, DesktopProxySettingsServeRequestsWhenNoVariableIsSet) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // re-runs the binary: GIO starts afresh
  EXPECT_EXIT(::_exit(desktop_proxy_case(url("ten.bin"), *doh)), ::testing::ExitedWithCode(0), "");
}

class RedirectTest : public HttpClientTest {
 protected:
  void SetUp() override {
    HttpClientTest::SetUp();
    std::string target = named_url("ten.bin");
    hops.Get("/to-mirror", [target](const httplib::Request&, httplib::Response& res) { res.set_redirect(target); });
    hops.Get("/to-ftp", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("ftp://127.0.0.1/x"); });
    hops.Get(R"(/loop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      int n = std::stoi(req.matches[1]);
      res.set_redirect("/loop/" + std::to_string(n + 1), 302);
    });
    // /chain/N answers after N redirects.
    hops.Get(R"(/chain/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      int n = std::stoi(req.matches[1]);
      if (n == 0)
        res.set_content("end", "text/plain");
      else
        res.set_redirect("/chain/" + std::to_string(n - 1), n % 2 ? 301 : 307);
    });
    port = hops.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { hops.listen_after_bind(); });
    while (!hops.is_running()) std::this_thread::sleep_for(1ms);
  }
  void TearDown() override {
    hops.stop();
    thread.join();
    HttpClientTest::TearDown();
  }
  std::string hop_url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }

  httplib::Server hops;
  int port = 0;
  std::thread thread;
};

TEST_F(RedirectTest, FollowsToAnotherHostThroughTheResolver) {
  auto client = *build_http_client();
  auto r = client.get(hop_url("/to-mirror")).header("Range", "bytes=8-").send();
  ASSERT_TRUE(r.has_value()) << error_chain_text(r.error());
  EXPECT_EQ(r->status(), 206);
  EXPECT_EQ(*r->text(), "89");
  EXPECT_EQ(doh->count("/dns-query"), 1u);
  EXPECT_EQ(server->requests().at(0).headers["host"], "mirror.test:" + std::to_string(server->port()));
}

TEST_F(RedirectTest, RefusesOtherSchemesAndLongChains) {
  auto client = *build_http_client();
  auto ftp = client.get(hop_url("/to-ftp")).send();
  ASSERT_FALSE(ftp.has_value());
  EXPECT_NE(error_chain_text(ftp.error()).find("only http and https"), std::string::npos);

  auto endless = client.get(hop_url("/loop/0")).send();  // 0 -> 1 ... more than ten hops
  ASSERT_FALSE(endless.has_value());
  EXPECT_NE(error_chain_text(endless.error()).find("too many redirects"), std::string::npos);

  auto ten = client.get(hop_url("/chain/10")).send();
  ASSERT_TRUE(ten.has_value()) << error_chain_text(ten.error());
  EXPECT_EQ(*ten->text(), "end");
  auto eleven = client.get(hop_url("/chain/11")).send();
  ASSERT_FALSE(eleven.has_value());
  EXPECT_EQ(error_chain_text(eleven.error()),
            "request for " + hop_url("/chain/1") + " failed -> too many redirects (more than 10)");
}

}  // namespace
}  // namespace b2::net
