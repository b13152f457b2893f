// A loopback port that refuses connections.

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "mirror_server.hpp"

namespace b2::test {

std::uint16_t closed_port() {
  // The socket is left open on purpose: while it is bound the port stays
  // ours, and without listen() every connection to it is refused.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed: " + std::string(std::strerror(errno)));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    throw std::runtime_error("bind failed: " + std::string(std::strerror(errno)));
  }
  socklen_t len = sizeof a;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    throw std::runtime_error("getsockname failed: " + std::string(std::strerror(errno)));
  }
  return ntohs(a.sin_port);
}

}  // namespace b2::test
