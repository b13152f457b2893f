// A loopback port that refuses connections.

#include "mirror_server.hpp"
#include "socket.hpp"

namespace b2::test {

std::uint16_t closed_port() {
  // The socket is left open on purpose: while it is bound the port stays
  // ours, and without listen() every connection to it is refused.
  return sock::bind_loopback_for_urls(0).port;
}

}  // namespace b2::test
