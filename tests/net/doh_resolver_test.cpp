/*
 * Tests DohResolver end to end against a local HTTP server that plays two DoH providers,
 * "/dns-query" first and "/resolve" second. The fixture installs hooks that point the resolver at
 * them and replace the system lookup with a settable answer, and it swaps in a clock moved by hand
 * so that cache ages are exact. Tests set the server bodies and the system answer before
 * resolving, then judge the result by the addresses, the number of queries that reached the server
 * and the captured log lines.
 */
#include "net/doh_resolver.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <regex>

#include "kit/fake_clock.hpp"
#include "kit/log_capture.hpp"
#include "kit/mirror_server.hpp"

namespace b2::net {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Builds a provider's JSON reply with one type 1 record per address, repeats included. The
// addresses go in unescaped, so they must not contain quotes or backslashes.
std::string a_records(std::initializer_list<const char*> ips) {
  std::string out = R"({"Status":0,"Answer":[)";
  bool first = true;
  for (const char* ip : ips) {
    if (!first) out += ',';
    first = false;
    out += R"({"name":"x.","type":1,"TTL":60,"data":")" + std::string(ip) + "\"}";
  }
  return out + "]}";
}

// The cache's clock, moved by hand; its sleeps are real.
class SteppedClock final : public b2::platform::Clock {
 public:
  std::chrono::steady_clock::time_point now() override {
    std::lock_guard lock(mu_);
    return now_;
  }
  void sleep_for(std::chrono::milliseconds d) override { b2::platform::real_clock().sleep_for(d); }
  void advance(std::chrono::milliseconds d) {
    std::lock_guard lock(mu_);
    now_ += d;
  }

 private:
  std::mutex mu_;
  // Starting well above zero leaves room for a test to step the clock backwards.
  std::chrono::steady_clock::time_point now_ =
      std::chrono::steady_clock::time_point{} + std::chrono::hours(1000);  // guarded by mu_
};

class DohResolverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server = test::MirrorServer::start({});
    p1 = server->base_url() + "dns-query";
    p2 = server->base_url() + "resolve";
    install({{p1, "application/dns-json"}, {p2, "application/dns-json"}});
  }
  // The installed lookup captures this fixture, so it must be replaced before the fixture is
  // destroyed.
  void TearDown() override { set_resolver_hooks_for_test({}); }

  // Replaces the whole set of hooks, so a test may call it again to change the providers and keeps
  // the same system lookup.
  void install(std::vector<DohProvider> providers) {
    ResolverHooks h;
    h.providers = std::move(providers);
    h.system_lookup = [this](const std::string& host) {
      std::lock_guard lock(mu);
      lookups.push_back(host);
      return system;
    };
    set_resolver_hooks_for_test(std::move(h));
  }
  void set_system(SystemAnswer a) {
    std::lock_guard lock(mu);
    system = std::move(a);
  }
  void advance(std::chrono::milliseconds d) { clock.advance(d); }
  // A failed resolve is reported as a test failure and also gives an empty list. Without that
  // failure, an empty list means that the lookup succeeded and found nothing.
  std::vector<std::string> resolve_host(const std::string& name) {
    auto r = DohResolver{}.resolve_host(name).wait();
    EXPECT_TRUE(r.has_value());
    return r ? *r : std::vector<std::string>{};
  }
  // Counts only requests that reached the server; an answer from the cache leaves the number
  // unchanged.
  std::size_t queries() const { return server->count("/dns-query") + server->count("/resolve"); }

  std::unique_ptr<test::MirrorServer> server;
  std::string p1, p2;
  std::mutex mu;
  SteppedClock clock;
  // Declared after clock, so it is destroyed first and the clock outlives its use.
  test::ScopedClock use_clock{clock};
  SystemAnswer system;               // guarded by mu
  std::vector<std::string> lookups;  // guarded by mu
};

// The second provider has no part here: a single request in total shows that a usable first answer
// ends the search.
TEST_F(DohResolverTest, AsksTheFirstProviderWithTheQueryPairsAndAccept) {
  server->set_body("/dns-query", a_records({"10.0.0.1"}));
  test::LogCapture logs;
  EXPECT_EQ(resolve_host("mirror.test"), std::vector<std::string>{"10.0.0.1"});
  auto reqs = server->requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].target, "/dns-query?name=mirror.test&type=A");
  EXPECT_EQ(reqs[0].headers["accept"], "application/dns-json");
  EXPECT_EQ(reqs[0].headers.count("user-agent"), 0u);
  EXPECT_EQ(reqs[0].version, "HTTP/1.1");
  EXPECT_EQ(logs.count("[app_lib::net]"), 1u);
  EXPECT_EQ(logs.count("DoH (" + p1 + ") resolved mirror.test -> 1 IPv4 address(es)"), 1u);
}

// A first answer that is well-formed but yields no usable IPv4 address.
struct SilentCase {
  const char* name;
  std::string first_body;
};

TEST_F(DohResolverTest, AnswersWithoutUsableRecordsGoSilentlyToTheNextProvider) {
  const SilentCase cases[] = {
      {"no Answer", R"({"Status":3})"},
      {"only CNAME records", R"({"Answer":[{"type":5,"data":"a.test."},{"type":5,"data":"b.test."}]})"},
      {"malformed addresses", R"({"Answer":[{"type":1,"data":"010.0.0.1"},{"type":1,"data":"10.0.1"},)"
                              R"({"type":1,"data":"10.0.0.1 "}]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one host name, so a cached result from the previous case would keep the
    // queries from being sent.
    clear_resolve_cache_for_test();
    server->clear_requests();
    server->set_body("/dns-query", c.first_body);
    server->set_body("/resolve", R"({"Status":3})");
    // With both providers giving nothing, the system address is what proves that the lookup went
    // on to the end.
    set_system({{"10.9.9.9"}, {}});
    test::LogCapture logs;
    EXPECT_EQ(resolve_host("mirror.test"), std::vector<std::string>{"10.9.9.9"});
    EXPECT_EQ(server->count("/dns-query"), 1u);
    EXPECT_EQ(server->count("/resolve"), 1u);
    EXPECT_TRUE(logs.lines().empty());
  }
}

// A first answer that counts as an error; log_part is the text expected right after the provider's
// address in the warning.
struct InvalidCase {
  const char* name;
  std::string body;
  int status;
  std::string log_part;
};

TEST_F(DohResolverTest, BadAnswersAreLoggedAndTheNextProviderAnswers) {
  const InvalidCase cases[] = {
      {"Answer null", R"({"Answer":null})", 200, ") parse failed for mirror.test: "},
      {"type above 65535", R"({"Answer":[{"type":65536,"data":"10.0.0.1"}]})", 200, ") parse failed for mirror.test: "},
      {"type as text", R"({"Answer":[{"type":"1","data":"10.0.0.1"}]})", 200, ") parse failed for mirror.test: "},
      {"not JSON", "<html>", 200, ") parse failed for mirror.test: "},
      {"body over 1 MiB", std::string(kDohBodyLimit + 1, ' '), 200, ") parse failed for mirror.test: "},
      {"status", "", 503, ") returned status 503 Service Unavailable for mirror.test"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clear_resolve_cache_for_test();
    server->set_body("/dns-query", c.body, c.status);
    server->set_body("/resolve", a_records({"10.0.0.2"}));
    test::LogCapture logs;
    EXPECT_EQ(resolve_host("mirror.test"), std::vector<std::string>{"10.0.0.2"});
    EXPECT_EQ(logs.count("[app_lib::net][WARN] DoH (" + p1 + c.log_part), 1u) << testing::PrintToString(logs.lines());
    EXPECT_EQ(logs.count("[app_lib::net][INFO] DoH (" + p2 + ") resolved mirror.test -> 1 IPv4 address(es)"), 1u);
    // Exactly two lines: the warning about the first provider and the success of the second.
    EXPECT_EQ(logs.lines().size(), 2u);
  }
}

TEST_F(DohResolverTest, MergesDohFirstWithoutRepeatsAndCountsEveryRecord) {
  server->set_body("/dns-query", a_records({"10.0.0.1", "10.0.0.1", "10.0.0.2"}));
  set_system({{"10.0.0.2", "10.0.0.3"}, {"::1"}});
  test::LogCapture logs;
  EXPECT_EQ(resolve_host("mirror.test"), (std::vector<std::string>{"10.0.0.1", "10.0.0.2", "10.0.0.3", "::1"}));
  EXPECT_EQ(logs.count("resolved mirror.test -> 3 IPv4 address(es)"), 1u);
  EXPECT_EQ(server->count("/resolve"), 0u);
}

TEST_F(DohResolverTest, FirstProviderRefusedSecondAnswers) {
  std::string refused = "http://127.0.0.1:" + std::to_string(test::closed_port()) + "/dns-query";
  // Overrides the providers from SetUp so that the first one points at a port where nothing
  // listens.
  install({{refused, "application/dns-json"}, {p2, "application/dns-json"}});
  server->set_body("/resolve", a_records({"10.0.0.1", "10.0.0.2"}));
  set_system({{"10.0.0.2"}, {"fe80::1"}});
  test::LogCapture logs;
  auto r = DohResolver{}.resolve("mirror.test").wait();
  ASSERT_TRUE(r.has_value()) << r.error();
  std::vector<std::string> ips;
  for (const auto& a : *r) {
    ips.push_back(a.ip);
    // The resolver knows only the host, so the port stays 0.
    EXPECT_EQ(a.port, 0);
  }
  EXPECT_EQ(ips, (std::vector<std::string>{"10.0.0.1", "10.0.0.2", "fe80::1"}));
  EXPECT_TRUE(r->back().is_v6);
  auto lines = logs.lines();
  ASSERT_EQ(lines.size(), 2u);
  // Date and time in UTC, the target, the level, one blank, the text.
  const std::regex warn(R"(^\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[app_lib::net\]\[WARN\] )");
  const std::regex info(R"(^\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[app_lib::net\]\[INFO\] )");
  // The bracketed fields touch each other, so the first "] " is the one after the level, and the
  // message starts two characters later.
  auto text = [](const std::string& line) { return line.substr(line.find("] ") + 2); };
  EXPECT_TRUE(std::regex_search(lines[0], warn)) << lines[0];
  EXPECT_TRUE(text(lines[0]).starts_with("DoH (" + refused + ") request failed for mirror.test: request for " +
                                         refused + "?name=mirror.test&type=A failed -> "))
      << lines[0];
  EXPECT_TRUE(std::regex_search(lines[1], info)) << lines[1];
  EXPECT_EQ(text(lines[1]), "DoH (" + p2 + ") resolved mirror.test -> 2 IPv4 address(es)");
}

// The two entry points differ when nothing is found: resolve() returns an error, while
// resolve_host() succeeds with an empty list. The second call asks both providers again, taking
// the count from 2 to 4, so the empty result was not stored.
TEST_F(DohResolverTest, BothSourcesEmptyFailsAndCachesNothing) {
  server->set_body("/dns-query", R"({"Status":3})");
  server->set_body("/resolve", R"({"Status":3})");
  auto r = DohResolver{}.resolve("nowhere.test").wait();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "could not resolve host 'nowhere.test' via DoH or system DNS");
  EXPECT_EQ(queries(), 2u);
  EXPECT_TRUE(resolve_host("nowhere.test").empty());
  EXPECT_EQ(queries(), 4u);
}

TEST_F(DohResolverTest, CacheIsFreshUnder300SecondsAndKeyedExactly) {
  server->set_body("/dns-query", a_records({"10.0.0.1"}));
  EXPECT_EQ(resolve_host("mirror.test"), std::vector<std::string>{"10.0.0.1"});
  EXPECT_EQ(queries(), 1u);
  // Half a second below the limit, the entry still answers, with no query and no log line.
  advance(299500ms);
  {
    test::LogCapture logs;
    EXPECT_EQ(resolve_host("mirror.test"), std::vector<std::string>{"10.0.0.1"});
    EXPECT_TRUE(logs.lines().empty());
  }
  EXPECT_EQ(queries(), 1u);
  // Another spelling of the same host is a separate cache key, so it costs a query of its own.
  EXPECT_EQ(resolve_host("Mirror.test"), std::vector<std::string>{"10.0.0.1"});
  EXPECT_EQ(queries(), 2u);
  // The age is now 299.5 s + 0.5 s = 300 s, and the limit itself already counts as stale. The new
  // body shows that the answer was really fetched again.
  advance(500ms);  // 300 s after the first store
  server->set_body("/dns-query", a_records({"10.0.0.5"}));
  EXPECT_EQ(resolve_host("mirror.test"), std::vector<std::string>{"10.0.0.5"});
  EXPECT_EQ(queries(), 3u);
}

TEST_F(DohResolverTest, StaleEntryWhoseRefreshFailsIsNotUsed) {
  server->set_body("/dns-query", a_records({"10.0.0.1"}));
  EXPECT_EQ(resolve_host("mirror.test"), std::vector<std::string>{"10.0.0.1"});
  advance(301s);
  server->set_body("/dns-query", R"({"Status":3})");
  server->set_body("/resolve", R"({"Status":3})");
  EXPECT_TRUE(resolve_host("mirror.test").empty());
  EXPECT_TRUE(resolve_host("mirror.test").empty());
  // One query fills the cache, then two lookups ask both providers: 1 + 2 + 2 = 5. The old address
  // is not a fallback, and the failed refresh does not make it fresh again.
  EXPECT_EQ(queries(), 5u);
}

TEST_F(DohResolverTest, ClockReadingEarlierThanTheStoreCountsAsFresh) {
  server->set_body("/dns-query", a_records({"10.0.0.1"}));
  resolve_host("mirror.test");
  // The entry now seems to come from 5 s in the future; its negative age must not wrap round to a
  // huge one and force a new query.
  advance(-5000ms);
  resolve_host("mirror.test");
  EXPECT_EQ(queries(), 1u);
}

}  // namespace
}  // namespace b2::net
