#include "net/proxy.hpp"

#include <gio/gio.h>

#include <array>
#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/runtime.hpp"

namespace b2::net {
namespace {

bool env_set(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0';
}

bool curl_can_use(std::string_view proxy) {
  constexpr std::array<std::string_view, 6> kSchemes = {"http://",    "https://",  "socks4://",
                                                        "socks4a://", "socks5://", "socks5h://"};
  for (auto s : kSchemes) {
    if (proxy.starts_with(s)) return true;
  }
  return false;
}

}  // namespace

bool proxy_environment_set() {
  constexpr std::array<const char*, 8> kNames = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                                 "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};
  for (const char* n : kNames) {
    if (env_set(n)) return true;
  }
  return false;
}

void warm_up_proxy_resolver() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (proxy_environment_set()) return;
    // GIO makes the default resolver once, under its own lock; a lookup that
    // comes while this runs waits for it.
    (void)rt::spawn([] { (void)g_proxy_resolver_get_default(); });
  });
}

ProxyChoice choose_proxy(std::string_view url) {
  ProxyChoice choice;
  if (proxy_environment_set()) {
    // curl ignores the upper-case HTTP_PROXY (a CGI program could be handed
    // one by its caller); a desktop program honours it like every other.
    if (url.starts_with("http://") && !env_set("http_proxy") && env_set("HTTP_PROXY") && !env_set("all_proxy") &&
        !env_set("ALL_PROXY")) {
      choice.curl_proxy = std::getenv("HTTP_PROXY");
    }
    choice.proxy_possible = true;
    return choice;
  }
  GProxyResolver* resolver = g_proxy_resolver_get_default();  // not owned
  GError* error = nullptr;
  std::string u(url);
  gchar** proxies = resolver ? g_proxy_resolver_lookup(resolver, u.c_str(), nullptr, &error) : nullptr;
  if (error) g_error_free(error);
  choice.curl_proxy = "";  // direct unless the desktop names a proxy curl can use
  if (proxies) {
    for (gchar** p = proxies; *p; ++p) {
      std::string_view entry(*p);
      if (entry == "direct://") break;
      if (curl_can_use(entry)) {
        choice.curl_proxy = std::string(entry);
        choice.proxy_possible = true;
        break;
      }
    }
    g_strfreev(proxies);
  }
  return choice;
}

}  // namespace b2::net
