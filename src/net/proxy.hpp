#pragma once

// Which proxy a request goes through. The environment variables that curl
// reads (http_proxy, https_proxy, all_proxy, no_proxy and their upper-case
// forms) win; when none is set, the desktop's proxy settings are asked
// through GIO's proxy resolver, for every host but loopback. GIO is opened at that first need, not
// linked: a process whose environment names its proxy never maps it.

#include <optional>
#include <string>
#include <string_view>

namespace b2::net {

struct ProxyChoice {
  // Empty: leave proxy selection to curl (it reads the environment).
  // "": connect directly. Otherwise the proxy URL to use.
  std::optional<std::string> curl_proxy;
  // A proxy carries the request (as far as the environment or the desktop
  // tells), so a host name that we cannot resolve ourselves is left to it.
  bool proxy_possible = false;
};

// For a request URL ("https://host:port/...") and its host. Blocking: GIO may
// read the desktop settings or run a PAC script.
ProxyChoice choose_proxy(std::string_view url, std::string_view host);

// localhost and its subdomains, 127.0.0.0/8 and ::1 (bracketed or not),
// letter case and a trailing dot ignored: hosts that the desktop's proxy
// settings are not asked about, as they are never proxied.
bool is_loopback_host(std::string_view host);

// Whether a no_proxy list, as curl reads it, exempts a host name: "*" alone
// exempts every host; otherwise entries separated by commas or blanks, each
// the name itself or a domain above it (a leading dot is optional), letter
// case and a trailing dot ignored.
bool no_proxy_matches(std::string_view list, std::string_view host);

// True when any proxy environment variable is set to a non-empty value.
bool proxy_environment_set();

// Starts making the desktop's proxy resolver on a pool thread (once per
// process, and only when no proxy environment variable is set), so that
// loading GIO's proxy modules overlaps with the caller's own set-up instead
// of delaying the first request. choose_proxy() waits for it if it has not
// finished. Looks nothing up. The process's exit() waits for it to end.
void warm_up_proxy_resolver();

}  // namespace b2::net
