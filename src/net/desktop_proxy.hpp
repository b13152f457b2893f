#pragma once

// The desktop's own proxy settings, for when no proxy environment variable
// is set: each system's source of them sits in its folder (linux/, windows/).

#include <string>
#include <string_view>
#include <vector>

namespace b2::net {

// The proxies the desktop names for a request URL, best first, as URLs
// ("http://host:port", "socks5://host:port") or "direct://"; empty when it
// names none or cannot be asked. Blocking.
std::vector<std::string> desktop_proxies(std::string_view url);

}  // namespace b2::net
