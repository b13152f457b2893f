/*
 * Resolves host names into IPv4 and IPv6 text and recognises IPv4 literals. Both entry points
 * start Winsock first on Windows, where socket calls fail without it.
 */
#include "platform/name_lookup.hpp"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>

#include <mutex>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#endif

namespace b2::platform {
namespace {

void ensure_sockets() {
#ifdef _WIN32
  // Once per process; curl does the same for itself, and the counts stack.
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data{};
    (void)WSAStartup(MAKEWORD(2, 2), &data);
  });
#endif
}

}  // namespace

HostAddresses system_lookup(const std::string& host) {
  ensure_sockets();
  HostAddresses out;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type, getaddrinfo may list the same address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0) return out;
  // Sized for the longest IPv6 text, so an IPv4 address fits as well.
  char text[INET6_ADDRSTRLEN];
  for (addrinfo* a = list; a; a = a->ai_next) {
    if (a->ai_family == AF_INET) {
      auto* sin = reinterpret_cast<sockaddr_in*>(a->ai_addr);
      if (inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text)) out.v4.emplace_back(text);
    } else if (a->ai_family == AF_INET6) {
      auto* sin6 = reinterpret_cast<sockaddr_in6*>(a->ai_addr);
      if (inet_ntop(AF_INET6, &sin6->sin6_addr, text, sizeof text)) out.v6.emplace_back(text);
    }
  }
  freeaddrinfo(list);
  return out;
}

bool is_ipv4_literal(const std::string& text) {
  ensure_sockets();
  in_addr a4{};
  return inet_pton(AF_INET, text.c_str(), &a4) == 1;
}

}  // namespace b2::platform
