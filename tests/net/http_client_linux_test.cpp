// The client's cases that need Linux: a connect that hangs in a full
// backlog, proxies from the environment and from GNOME's settings (GIO),
// and redirects from a cpp-httplib server. Windows reads its proxy from
// WinHTTP instead.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gio/gio.h>
#include <httplib.h>

#include <cstdio>
#include <thread>

#include "http_client_fixture.hpp"
#include "kit/mirror_server.hpp"
#include "net/doh_resolver.hpp"
#include "net/http_client.hpp"
#include "net/proxy.hpp"
#include "net/redact.hpp"

namespace b2::net {
namespace {

using namespace std::chrono_literals;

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
// manual HTTP proxy on loopback and nothing exempted: loopback hosts are
// never proxied all the same.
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
  const char* const exempt[] = {nullptr};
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
  // Loopback hosts, the stub provider among them, are reached directly.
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
