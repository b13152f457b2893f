#pragma once

// Which proxy a request goes through. The environment variables that curl
// reads (http_proxy, https_proxy, all_proxy, no_proxy and their upper-case
// forms) win; when none is set, the desktop's proxy settings are asked
// through GIO's proxy resolver.

#include <optional>
#include <string>
#include <string_view>

namespace b2::net {

struct ProxyChoice {
  // Empty: leave proxy selection to curl (it reads the environment).
  // "": connect directly. Otherwise the proxy URL to use.
  std::optional<std::string> curl_proxy;
  // A proxy may carry the request, so a host name that we cannot resolve
  // ourselves is left to the proxy.
  bool proxy_possible = false;
};

// For a request URL ("https://host:port/..."). Blocking: GIO may read the
// desktop settings or run a PAC script.
ProxyChoice choose_proxy(std::string_view url);

// True when any proxy environment variable is set to a non-empty value.
bool proxy_environment_set();

}  // namespace b2::net
