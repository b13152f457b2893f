// The kit's sockets on Windows (winsock 2).

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <string>

#include "socket.hpp"

namespace b2::test::sock {
namespace {

// Winsock is started once for the whole test process and left running: the
// engine's curl starts it too, and tests end with the process.
void start_winsock() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data{};
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) throw std::runtime_error("loopback socket: WSAStartup failed");
  });
}

[[noreturn]] void fail(const char* what) {
  throw std::runtime_error(std::string("loopback socket: ") + what + ": winsock error " +
                           std::to_string(WSAGetLastError()));
}

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  return a;
}

// Children the tests start must not hold the kit's sockets open.
void not_inherited(SOCKET s) { SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0); }

}  // namespace

Bound bind_loopback(int backlog) {
  start_winsock();
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) fail("socket");
  not_inherited(s);
  // Never SO_REUSEADDR here: on Windows it lets another socket take the
  // same port while this one is bound.
  BOOL exclusive = TRUE;
  ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
  sockaddr_in a = loopback(0);
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::closesocket(s);
    fail("bind");
  }
  if (backlog > 0 && ::listen(s, backlog) != 0) {
    ::closesocket(s);
    fail("listen");
  }
  int len = sizeof a;
  if (::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::closesocket(s);
    fail("getsockname");
  }
  return {static_cast<Handle>(s), ntohs(a.sin_port)};
}

Handle accept_one(Handle listener, std::uint16_t& remote_port) {
  sockaddr_in peer{};
  int len = sizeof peer;
  SOCKET s = ::accept(static_cast<SOCKET>(listener), reinterpret_cast<sockaddr*>(&peer), &len);
  if (s == INVALID_SOCKET) return kNone;
  not_inherited(s);
  BOOL one = TRUE;
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
  remote_port = ntohs(peer.sin_port);
  return static_cast<Handle>(s);
}

bool poke(std::uint16_t port) {
  start_winsock();
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return false;
  sockaddr_in a = loopback(port);
  bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::closesocket(s);
  return ok;
}

long recv_some(Handle h, char* buf, std::size_t n) {
  int r = ::recv(static_cast<SOCKET>(h), buf, static_cast<int>(std::min<std::size_t>(n, 1 << 30)), 0);
  return r > 0 ? static_cast<long>(r) : -1;
}

long send_some(Handle h, const char* buf, std::size_t n) {
  int r = ::send(static_cast<SOCKET>(h), buf, static_cast<int>(std::min<std::size_t>(n, 1 << 30)), 0);
  return r > 0 ? static_cast<long>(r) : -1;
}

void shutdown_both(Handle h) {
  ::shutdown(static_cast<SOCKET>(h), SD_BOTH);
  // A shutdown does not end a recv that another thread is blocked in (wine's
  // does not, at least); cancelling the socket's pending I/O does.
  CancelIoEx(reinterpret_cast<HANDLE>(h), nullptr);
}
void shutdown_write(Handle h) { ::shutdown(static_cast<SOCKET>(h), SD_SEND); }
void close(Handle h) { ::closesocket(static_cast<SOCKET>(h)); }

}  // namespace b2::test::sock
