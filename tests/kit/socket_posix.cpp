// The kit's sockets on Linux.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "socket.hpp"

namespace b2::test::sock {
namespace {

// Writes to a socket whose peer has gone must fail with EPIPE instead of
// ending the test process, also in code that does not pass MSG_NOSIGNAL
// (curl, httplib).
void ignore_sigpipe() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction old {};
    // Only the default action is replaced; a handler that someone has already installed stays in
    // place.
    if (sigaction(SIGPIPE, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) {
      struct sigaction ign {};
      ign.sa_handler = SIG_IGN;
      sigemptyset(&ign.sa_mask);
      sigaction(SIGPIPE, &ign, nullptr);
    }
  });
}

[[noreturn]] void fail(const char* what) {
  throw std::runtime_error(std::string("loopback socket: ") + what + ": " + std::strerror(errno));
}

// Address and port go in network byte order. Port 0 lets the kernel choose a free one when the
// address is bound.
sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  return a;
}

}  // namespace

Bound bind_loopback(int backlog) {
  ignore_sigpipe();
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) fail("socket");
  int one = 1;
  // For listeners, this allows a port on which old connections still linger in TIME_WAIT. With
  // backlog 0 the socket stays bound without listening, so it holds the port while connections to
  // it are refused.
  if (backlog > 0) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a = loopback(0);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    fail("bind");
  }
  if (backlog > 0 && ::listen(fd, backlog) != 0) {
    ::close(fd);
    fail("listen");
  }
  socklen_t len = sizeof a;
  // The bind asked for port 0, so only the kernel knows the number it chose.
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(fd);
    fail("getsockname");
  }
  return {fd, ntohs(a.sin_port)};
}

Handle accept_one(Handle listener, std::uint16_t& remote_port) {
  for (;;) {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    // An accepted socket does not take over the listener's close-on-exec flag. Setting it in the
    // same call leaves no gap in which another thread's fork and exec could pass the socket on.
    int fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
    if (fd < 0 && errno == EINTR) continue;
    // On failure remote_port keeps its old value.
    if (fd < 0) return kNone;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    remote_port = ntohs(peer.sin_port);
    return fd;
  }
}

// The connect succeeds once the kernel has queued the connection, before anyone accepts it, and it
// wakes a thread blocked in accept_one on that port.
bool poke(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in a = loopback(port);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

long recv_some(Handle h, char* buf, std::size_t n) {
  for (;;) {
    ssize_t r = ::recv(h, buf, n, 0);
    if (r < 0 && errno == EINTR) continue;
    // recv gives 0 when the peer has finished sending; that is folded into -1, so callers need
    // only test for a positive count.
    return r > 0 ? static_cast<long>(r) : -1;
  }
}

long send_some(Handle h, const char* buf, std::size_t n) {
  for (;;) {
    // May take fewer than n bytes; the caller has to send the rest from where this stopped.
    ssize_t r = ::send(h, buf, n, MSG_NOSIGNAL);
    if (r < 0 && errno == EINTR) continue;
    return r > 0 ? static_cast<long>(r) : -1;
  }
}

void shutdown_both(Handle h) { ::shutdown(h, SHUT_RDWR); }
// The peer reads the end of the stream, while its own data can still be received here.
void shutdown_write(Handle h) { ::shutdown(h, SHUT_WR); }
// The :: matters: a plain close would name this very function.
void close(Handle h) { ::close(h); }

}  // namespace b2::test::sock
