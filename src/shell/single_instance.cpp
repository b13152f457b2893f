/*
 * Decides through an flock which process acts as the launcher, and carries a later process's start
 * message to it. claim_single_instance takes the lock and attaches on_connection to the default
 * GLib main context, or, when the lock is held elsewhere, sends through hand_over, which blocks
 * its thread. On the listening side on_connection makes a Peer for an accepted connection, and
 * on_peer_readable collects its bytes until the sender shuts its writing side, then decodes them,
 * runs the callback and answers. release_single_instance and reclaim_single_instance work on
 * g_claim, which has no mutex and so belongs to the main thread.
 */
#include "shell/single_instance.hpp"
#include "platform/os_error.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>

#include <fmt/format.h>
#include <glib-unix.h>
#include <glib.h>

namespace b2::shell {
namespace {

// 1 << 20 is 1,048,576 bytes. A message of exactly that size still passes; one byte more closes
// the connection without callback or answer.
constexpr std::size_t kMaxMessage = 1 << 20;
constexpr char kAnswer[] = "ok\n";

// Allocated on the heap and never deleted, because the GLib source and open Peers hold plain
// pointers to it.
struct Listener {
  int lock_fd = -1;
  int listen_fd = -1;
  HandOverCallback callback;
  std::string sock_path;
  guint source = 0;
};

// The first process's claim, kept for a restart (main thread).
struct Claim {
  SingleInstanceSettings settings;
  HandOver mine;
  Listener* listener = nullptr;  // null once released
  HandOverCallback callback;     // kept while released
  // Released listeners stay: connections still being read point to them.
  std::vector<Listener*> released;
};
// Stays null until this process has won the lock and is listening, so a process that handed over
// or runs alone has nothing to release.
Claim* g_claim = nullptr;

// One accepted connection, read without blocking the main loop.
struct Peer {
  int fd = -1;
  std::string data;
  Listener* listener = nullptr;
};

// Frees the Peer that its GLib source still points to, so the caller must return G_SOURCE_REMOVE
// right after.
void close_peer(Peer* p) {
  if (p->fd >= 0) ::close(p->fd);
  delete p;
}

// May run several times for one message: the bytes gather in the Peer, and EAGAIN keeps the source
// for the next batch. Only a read of 0 or a real error leaves the loop for the decoding below.
gboolean on_peer_readable(int fd, GIOCondition, gpointer user) {
  auto* p = static_cast<Peer*>(user);
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      p->data.append(buf, static_cast<std::size_t>(n));
      if (p->data.size() > kMaxMessage) {
        close_peer(p);
        return G_SOURCE_REMOVE;
      }
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return G_SOURCE_CONTINUE;
    break;  // end of the message, or a broken connection
  }
  // Runs before the answer goes out, so the time the callback takes counts against the sender's
  // answer_timeout.
  if (p->listener->callback) p->listener->callback(decode_hand_over(p->data));
  // The second process waits for this before it ends; a broken peer gets
  // nothing and that is fine.
  (void)::send(fd, kAnswer, sizeof kAnswer - 1, MSG_NOSIGNAL);
  close_peer(p);
  return G_SOURCE_REMOVE;
}

gboolean on_connection(int fd, GIOCondition, gpointer user) {
  auto* l = static_cast<Listener*>(user);
  // Takes all waiting connections in one wake-up. The listening socket is non-blocking, so accept4
  // fails with EAGAIN once the queue is empty, and the source stays for later ones.
  for (;;) {
    int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (c < 0) {
      if (errno == EINTR) continue;
      return G_SOURCE_CONTINUE;
    }
    // Only this user's own processes may hand over.
    struct ucred cred {};
    socklen_t len = sizeof cred;
    if (::getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) {
      ::close(c);
      continue;
    }
    auto* p = new Peer{c, {}, l};
    g_unix_fd_add(c, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_peer_readable, p);
  }
}

Result<sockaddr_un> socket_address(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // sun_path has 108 bytes on Linux and the copy includes the closing NUL, so a path of 107 bytes
  // fits and one of 108 is refused.
  if (path.size() >= sizeof addr.sun_path) return std::unexpected("socket path too long: " + path);
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return addr;
}

// Sends the message and waits for the answer. False when nobody listens.
Result<bool> hand_over(const std::string& path, const std::string& message, std::chrono::milliseconds timeout) {
  auto addr = socket_address(path);
  if (!addr) return std::unexpected(addr.error());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(platform::system_error_text("socket", errno));
  std::unique_ptr<int, void (*)(int*)> guard(&fd, [](int* f) { ::close(*f); });
  // No socket file yet, or one nobody listens on: false rather than an error, so that the caller
  // tries again.
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) return false;
  struct ucred cred {};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) return false;
  std::size_t done = 0;
  while (done < message.size()) {
    // send may take only part of the message, so `done` moves on by what was taken. MSG_NOSIGNAL
    // turns a vanished reader into EPIPE instead of a SIGPIPE that would end this process.
    ssize_t n = ::send(fd, message.data() + done, message.size() - done, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  pollfd pfd{fd, POLLIN, 0};
  // A fixed deadline, so a poll interrupted by signals waits only for what is left and not for the
  // whole timeout again.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return true;  // it has the message; it is only slow
    int r = ::poll(&pfd, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return true;
    char buf[16];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    return true;
  }
}

}  // namespace

// Folder "/home/u" with arguments "app" and "-v" becomes "/home/u|app|-v"; without arguments it is
// "/home/u|".
std::string encode_hand_over(const HandOver& h) {
  std::string out = h.cwd;
  out += '|';
  for (std::size_t i = 0; i < h.args.size(); ++i) {
    if (i) out += '|';
    out += h.args[i];
  }
  return out;
}

HandOver decode_hand_over(std::string_view text) {
  HandOver h;
  auto bar = text.find('|');
  h.cwd = std::string(text.substr(0, bar));
  if (bar == std::string_view::npos) return h;
  std::string_view rest = text.substr(bar + 1);
  for (;;) {
    auto next = rest.find('|');
    h.args.emplace_back(rest.substr(0, next));
    if (next == std::string_view::npos) break;
    rest = rest.substr(next + 1);
  }
  // "/home/u|" splits into one empty argument, which stands for an empty list. Text without any
  // bar is all folder and has returned earlier.
  if (h.args.size() == 1 && h.args[0].empty()) h.args.clear();
  return h;
}

HandOver current_hand_over() {
  HandOver h;
  if (char* cwd = ::getcwd(nullptr, 0)) {
    h.cwd = cwd;
    std::free(cwd);
    if (!g_utf8_validate(h.cwd.data(), static_cast<gssize>(h.cwd.size()), nullptr)) h.cwd.clear();
  }
  int fd = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return h;
  std::string all;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    all.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  // The kernel ends each argument with a NUL, so "app\0-v\0" gives "app" and "-v", and an empty
  // argument between two NULs is kept as one.
  for (std::size_t start = 0; start < all.size();) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    h.args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return h;
}

Result<std::string> private_folder(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected(platform::system_error_text("mkdir " + path, errno));
  struct stat st {};
  // lstat does not follow a link, so a link to a folder fails the S_ISDIR test. The checks also
  // run after a successful mkdir.
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(platform::system_error_text("lstat " + path, errno));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(path + " is not a folder");
  if (st.st_uid != ::getuid()) return std::unexpected(path + " belongs to another user");
  // 077 covers the group and other bits: 0700 passes, while 0750 leaves 050 and is refused.
  if ((st.st_mode & 077) != 0) return std::unexpected(path + " is open to other users");
  return path;
}

Result<std::string> instance_folder(const std::string& identifier) {
  if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run != nullptr && *run != '\0') {
    struct stat st {};
    if (::stat(run, &st) == 0 && S_ISDIR(st.st_mode)) return std::string(run);
  }
  return private_folder(fmt::format("/tmp/{}-{}", identifier, ::getuid()));
}

Result<InstanceRole> claim_single_instance(const SingleInstanceSettings& s, const HandOver& mine,
                                           HandOverCallback on_hand_over) {
  // A folder from the settings is used as it stands and must exist, since open creates the lock
  // file but not its folder.
  std::string folder = s.folder;
  if (folder.empty()) {
    auto f = instance_folder(s.identifier);
    if (!f) return std::unexpected(f.error());
    folder = *f;
  }
  const std::string lock_path = folder + "/" + s.identifier + ".lock";
  const std::string sock_path = folder + "/" + s.identifier + ".sock";

  // Close-on-exec matters: a game started by the launcher must not keep the
  // lock after the launcher has gone.
  int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0) return std::unexpected(platform::system_error_text("open " + lock_path, errno));
  if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    // Kept before close, which may overwrite errno.
    int err = errno;
    ::close(lock_fd);
    if (err != EWOULDBLOCK) return std::unexpected(platform::system_error_text("flock " + lock_path, err));
    // The first process may be between taking the lock and listening.
    const std::string message = encode_hand_over(mine);
    // Ten tries with 50 ms after each failed one give the first process about half a second to
    // start listening. A try that delivers the message ends the loop, even if its answer is late.
    for (int attempt = 0; attempt < 10; ++attempt) {
      auto sent = hand_over(sock_path, message, s.answer_timeout);
      if (!sent) return std::unexpected(sent.error());
      if (*sent) return InstanceRole::handed_over;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return InstanceRole::alone;
  }

  auto addr = socket_address(sock_path);
  if (!addr) {
    ::close(lock_fd);
    return std::unexpected(addr.error());
  }
  // Whatever socket file is left belongs to a process that no longer holds
  // the lock.
  (void)::unlink(sock_path.c_str());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0 || ::listen(fd, 16) != 0) {
    int err = errno;
    if (fd >= 0) ::close(fd);
    ::close(lock_fd);
    return std::unexpected(platform::system_error_text("listen on " + sock_path, err));
  }
  // Lives as long as the process, like the lock it holds.
  auto* l = new Listener{lock_fd, fd, on_hand_over, sock_path, 0};
  // From here hand-overs can arrive, but only when the main loop runs, so g_claim below is filled
  // in before the callback can be called.
  l->source = g_unix_fd_add(fd, G_IO_IN, on_connection, l);
  if (g_claim == nullptr) g_claim = new Claim{};
  g_claim->settings = s;
  g_claim->mine = mine;
  g_claim->listener = l;
  // The listener already has its own copy; this one serves a later reclaim.
  g_claim->callback = std::move(on_hand_over);
  return InstanceRole::first;
}

void release_single_instance() {
  if (g_claim == nullptr || g_claim->listener == nullptr) return;
  Listener* l = g_claim->listener;
  g_claim->listener = nullptr;
  // The source goes before its descriptor is closed, or GLib would poll a closed number that
  // another open could reuse.
  if (l->source != 0) g_source_remove(l->source);
  // Still holding the lock: the socket file is ours to remove.
  (void)::unlink(l->sock_path.c_str());
  ::close(l->listen_fd);
  ::close(l->lock_fd);
  l->listen_fd = l->lock_fd = -1;
  g_claim->released.push_back(l);
}

Result<InstanceRole> reclaim_single_instance() {
  if (g_claim == nullptr || g_claim->listener != nullptr) return InstanceRole::first;
  // The lock is contested afresh: if another process took it in the meantime, this one hands over
  // to it or gets `alone`.
  return claim_single_instance(g_claim->settings, g_claim->mine, g_claim->callback);
}

}  // namespace b2::shell
