#pragma once

// The few socket calls the kit's loopback servers make, one form for both
// systems: BSD sockets on Linux, winsock on Windows. Every socket is
// blocking, bound to 127.0.0.1, and not inherited by children.

#include <cstddef>
#include <cstdint>
#include <string>

namespace b2::test::sock {

// SOCKET on Windows (an unsigned pointer-sized number), a descriptor elsewhere.
#ifdef _WIN32
using Handle = std::uintptr_t;
inline constexpr Handle kNone = ~Handle{0};
#else
using Handle = int;
inline constexpr Handle kNone = -1;
#endif

// A socket bound to 127.0.0.1 on a free port, listening with `backlog` when
// it is above 0, and that port. Throws with the system's text on failure.
struct Bound {
  Handle handle = kNone;
  std::uint16_t port = 0;
};
Bound bind_loopback(int backlog);

// The next connection (TCP_NODELAY set) and the peer's port; kNone when
// accept failed.
Handle accept_one(Handle listener, std::uint16_t& remote_port);

// One connection to 127.0.0.1:port that is closed again at once; false when
// it could not be made.
bool poke(std::uint16_t port);

// Bytes read (> 0), or -1 at the end of the stream or on an error.
long recv_some(Handle h, char* buf, std::size_t n);
// Bytes written (> 0), or -1 when the peer has gone (never a signal).
long send_some(Handle h, const char* buf, std::size_t n);

// Ends the connection both ways, also for a thread blocked reading it.
void shutdown_both(Handle h);
void shutdown_write(Handle h);
void close(Handle h);

// bind_loopback on a port whose digits hold neither "403" nor "404". The
// engine takes any compressed-copy error whose text holds those for a
// missing copy, and a download error quotes the URL: on such a port a cut
// or refused .zst would be fetched again uncompressed, and the tests that
// expect otherwise would fail by chance. The next port is bound before the
// last is let go, so it differs.
inline Bound bind_loopback_for_urls(int backlog) {
  Bound bound = bind_loopback(backlog);
  for (int tries = 0; tries < 64; ++tries) {
    const std::string digits = std::to_string(bound.port);
    if (digits.find("403") == std::string::npos && digits.find("404") == std::string::npos) break;
    Bound next = bind_loopback(backlog);
    close(bound.handle);
    bound = next;
  }
  return bound;
}

}  // namespace b2::test::sock
