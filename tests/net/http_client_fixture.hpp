#pragma once

// The HTTP client suites' fixture: a mirror server, and host names that
// resolve through a stub provider on loopback.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "kit/mirror_server.hpp"
#include "net/doh_resolver.hpp"
#include "net/http_client.hpp"

namespace b2::net {

// The user agent names the system the program was built for.
#ifdef _WIN32
inline constexpr const char* kUserAgent = "Brimholt2-Launcher/1.2.1 (Windows)";
#else
inline constexpr const char* kUserAgent = "Brimholt2-Launcher/1.2.1 (Linux)";
#endif

inline std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return s;
}

inline HttpClient client_with(ClientSettings s) {
  auto c = build_http_client_with(std::move(s));
  EXPECT_TRUE(c.has_value());
  return std::move(*c);
}

inline std::string read_all(Response& r) {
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
    s.read_timeout = std::chrono::milliseconds(300);
    s.connect_timeout = std::chrono::seconds(2);
    return s;
  }

  test::TempDir root;
  std::string big;
  std::unique_ptr<test::MirrorServer> server;
  std::unique_ptr<test::MirrorServer> doh;
};

}  // namespace b2::net
