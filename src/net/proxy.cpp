#include "net/proxy.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>

#include "net/desktop_proxy.hpp"
#include "platform/ascii.hpp"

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

const char* first_set(std::initializer_list<const char*> names) {
  for (const char* n : names) {
    if (env_set(n)) return std::getenv(n);
  }
  return nullptr;
}

}  // namespace

bool is_loopback_host(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host == "::1") return true;
  std::string name(host);
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (!name.empty() && name.back() == '.') name.pop_back();
  if (name == "localhost" || name.ends_with(".localhost")) return true;
  // 127.0.0.0/8 written as four decimal parts.
  if (!name.starts_with("127.")) return false;
  int parts = 0;
  std::size_t at = 0;
  while (at <= name.size()) {
    std::size_t end = name.find('.', at);
    if (end == std::string::npos) end = name.size();
    const std::string_view part = std::string_view(name).substr(at, end - at);
    if (part.empty() || part.size() > 3 || !std::ranges::all_of(part, [](char c) { return c >= '0' && c <= '9'; }) ||
        std::stoi(std::string(part)) > 255)
      return false;
    ++parts;
    at = end + 1;
  }
  return parts == 4;
}

bool no_proxy_matches(std::string_view list, std::string_view host) {
  if (list == "*") return true;
  if (host.ends_with('.')) host.remove_suffix(1);
  std::size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && (list[i] == ',' || list[i] == ' ' || list[i] == '\t')) ++i;
    std::size_t start = i;
    while (i < list.size() && list[i] != ',' && list[i] != ' ' && list[i] != '\t') ++i;
    std::string_view entry = list.substr(start, i - start);
    if (entry.ends_with('.')) entry.remove_suffix(1);
    if (entry.starts_with('.')) entry.remove_prefix(1);
    if (entry.empty()) continue;
    if (platform::ascii_iequal(entry, host)) return true;
    if (entry.size() < host.size() && host[host.size() - entry.size() - 1] == '.' &&
        platform::ascii_iequal(entry, host.substr(host.size() - entry.size())))
      return true;
  }
  return false;
}

bool proxy_environment_set() {
  constexpr std::array<const char*, 8> kNames = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                                 "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};
  for (const char* n : kNames) {
    if (env_set(n)) return true;
  }
  return false;
}

ProxyChoice choose_proxy(std::string_view url, std::string_view host) {
  ProxyChoice choice;
  if (proxy_environment_set()) {
    const bool http = url.starts_with("http://");
    // curl ignores the upper-case HTTP_PROXY (a CGI program could be handed
    // one by its caller); a desktop program honours it like every other.
    if (http && !env_set("http_proxy") && env_set("HTTP_PROXY") && !env_set("all_proxy") && !env_set("ALL_PROXY")) {
      choice.curl_proxy = std::getenv("HTTP_PROXY");
    }
    // Only a proxy that curl will use for this request may take over a name
    // we could not resolve; no_proxy alone, a proxy of the other scheme or an
    // exempted host leave the connection to us.
    const char* proxy = http ? first_set({"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
                             : first_set({"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"});
    const char* exempt = first_set({"no_proxy", "NO_PROXY"});
    choice.proxy_possible = proxy != nullptr && !(exempt && no_proxy_matches(exempt, host));
    return choice;
  }
  choice.curl_proxy = "";  // direct unless the desktop names a proxy curl can use
  // Browsers and Windows's own proxy settings never send loopback through a
  // proxy, and a proxy elsewhere could not reach this machine's loopback.
  if (is_loopback_host(host)) return choice;
  for (const std::string& entry : desktop_proxies(url)) {
    if (entry == "direct://") break;
    if (curl_can_use(entry)) {
      choice.curl_proxy = entry;
      choice.proxy_possible = true;
      break;
    }
  }
  return choice;
}

}  // namespace b2::net
