#pragma once

// The system's own name resolution and IP literals (the sockets API, which
// both systems share up to its headers and start-up).

#include <string>
#include <vector>

namespace b2::platform {

struct HostAddresses {
  std::vector<std::string> v4;  // dotted quads, in the system's order
  std::vector<std::string> v6;  // RFC 5952 text
};

// getaddrinfo for a stream socket; empty on any failure.
HostAddresses system_lookup(const std::string& host);

// True when `text` is an IPv4 address in dotted-quad form.
bool is_ipv4_literal(const std::string& text);

}  // namespace b2::platform
