#include "net/desktop_proxy.hpp"

#include <windows.h>
#include <winhttp.h>

#include <optional>

#include "net/proxy.hpp"
#include "platform/windows/wide.hpp"

namespace b2::net {

// Reading the user's settings is one registry read: nothing to warm up.
void warm_up_proxy_resolver() {}

namespace {

// One entry of the settings' list: "host:port" for every scheme, or
// "scheme=host:port" for one; "socks=" names a SOCKS proxy.
std::optional<std::string> entry_for(std::string_view entry, std::string_view scheme) {
  const auto eq = entry.find('=');
  if (eq == std::string_view::npos) return "http://" + std::string(entry);
  const std::string_view which = entry.substr(0, eq);
  const std::string_view where = entry.substr(eq + 1);
  if (where.empty()) return std::nullopt;
  if (which == scheme) return "http://" + std::string(where);
  if (which == "socks") return "socks4://" + std::string(where);
  return std::nullopt;
}

}  // namespace

// The proxy server of the user's Internet settings (WinHTTP's reading of
// them). Automatic detection and configuration scripts are not followed:
// such a desktop gets a direct connection.
std::vector<std::string> desktop_proxies(std::string_view url) {
  std::vector<std::string> out;
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG cfg{};
  if (!WinHttpGetIEProxyConfigForCurrentUser(&cfg)) return out;
  const std::string list = cfg.lpszProxy ? platform::win::from_wide(cfg.lpszProxy) : std::string();
  for (LPWSTR s : {cfg.lpszProxy, cfg.lpszProxyBypass, cfg.lpszAutoConfigUrl})
    if (s) GlobalFree(s);
  const std::string_view scheme = url.starts_with("https://") ? "https" : "http";
  std::string_view rest(list);
  std::vector<std::string> socks;
  while (!rest.empty()) {
    const auto cut = rest.find_first_of("; ");
    const std::string_view entry = rest.substr(0, cut);
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
    if (entry.empty()) continue;
    if (auto p = entry_for(entry, scheme)) (p->starts_with("socks") ? socks : out).push_back(*p);
  }
  out.insert(out.end(), socks.begin(), socks.end());
  return out;
}

}  // namespace b2::net
