// nginx over a folder: a private prefix with its own config, logs, pid file
// and temp folders, so it never touches /etc/nginx or /var/log/nginx.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kit/nginx_conf.hpp"
#include "mirror_server.hpp"

// POSIX leaves it to the program to declare this. spawn_nginx() passes it on so that nginx
// inherits the environment.
extern char** environ;

namespace b2::test {
namespace {

constexpr const char* kNginx = "/usr/sbin/nginx";
constexpr auto kStartTimeout = std::chrono::seconds(10);
constexpr auto kStopGrace = std::chrono::seconds(3);

// A port the kernel just handed out and we let go again; nginx binds it a
// moment later. Another process could take it in between, which start()
// answers with a retry.
std::uint16_t pick_free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("nginx: socket failed");
  // Zeroed, so the port is 0 and the kernel chooses a free one at bind; getsockname then reads
  // back which.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    throw std::runtime_error("nginx: no free port");
  }
  ::close(fd);
  return ntohs(addr.sin_port);
}

// Gives false when the connection is refused and also when no socket can be made, so start()
// simply polls again.
bool port_accepts(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

std::string config_text(const std::filesystem::path& dir, const std::filesystem::path& root, std::uint16_t port) {
  NginxConfig c;
  c.dir = dir;
  // The root is made absolute because nginx resolves a relative one against its prefix, here the
  // temporary folder.
  c.http = "  server {\n    listen 127.0.0.1:" + std::to_string(port) + ";\n    server_name localhost;\n    root " +
           std::filesystem::absolute(root).string() + ";\n    location / { }\n  }";
  return nginx_config(c);
}

pid_t spawn_nginx(const std::filesystem::path& dir) {
  std::vector<std::string> args{
      kNginx, "-p", dir.string() + "/", "-c", (dir / "nginx.conf").string(), "-e", (dir / "error.log").string()};
  // Holds pointers into the strings of args, so args must stay alive and unchanged until the spawn
  // has returned.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  std::string out = (dir / "stderr.log").string();
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  // Has to follow the open above: stderr becomes a copy of descriptor 1, which by then is the log
  // file.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own process group, so a forced stop reaches the workers too.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, kNginx, &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number and does not report it through errno, so rc goes to
  // strerror.
  if (rc != 0) throw std::runtime_error("nginx: cannot start " + std::string(kNginx) + ": " + std::strerror(rc));
  return pid;
}

// A log may not exist if nginx ended early, and a failed read must not displace the error being
// reported.
std::string read_or_empty(const std::filesystem::path& p) {
  try {
    return read_file(p);
  } catch (const std::exception&) {
    return "";
  }
}

}  // namespace

struct Nginx::Impl {
  std::unique_ptr<TempDir> dir;
  pid_t pid = -1;
  std::uint16_t port = 0;

  // Runs before the members are destroyed, so nginx has stopped before its folder is deleted.
  ~Impl() { stop(); }

  // True once the process is gone, including when there is no such child left to wait for
  // (ECHILD). While it runs, waitpid returns 0 and this gives false. After true the caller must
  // reset pid, since the system may reuse the number.
  bool reaped(int* status) {
    pid_t r;
    do {
      r = ::waitpid(pid, status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    return r == pid || (r < 0 && errno == ECHILD);
  }

  // SIGQUIT asks nginx for a graceful end. After three seconds without one, SIGKILL goes to the
  // whole process group, whose id equals pid because of the spawn attributes. The guard matters,
  // as kill() treats 0 and negative numbers as groups of processes.
  void stop() {
    if (pid <= 0) return;
    int status = 0;
    ::kill(pid, SIGQUIT);
    auto deadline = std::chrono::steady_clock::now() + kStopGrace;
    while (!reaped(&status)) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(-pid, SIGKILL);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Makes a second call do nothing: after a start timeout, start() calls stop() and the
    // destructor calls it again.
    pid = -1;
  }
};

std::unique_ptr<Nginx> Nginx::start(const std::filesystem::path& root) {
  auto impl = std::make_unique<Impl>();
  impl->dir = std::make_unique<TempDir>();
  const auto& dir = impl->dir->path();
  std::string last_error;
  // Up to five tries, each with a new port and config. Only a port already in use leads to another
  // try; any other early exit leaves the loop, and a timeout throws at once.
  for (int attempt = 0; attempt < 5; ++attempt) {
    impl->port = pick_free_port();
    write_file(dir / "nginx.conf", config_text(dir, root, impl->port));
    impl->pid = spawn_nginx(dir);
    auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    bool exited = false;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      // Checked before the port, so that an nginx seen to have exited is not taken for running
      // because another process answers there.
      if (impl->reaped(&status)) {
        exited = true;
        impl->pid = -1;
        break;
      }
      if (port_accepts(impl->port)) return std::unique_ptr<Nginx>(new Nginx(std::move(impl)));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Read now, because the logs vanish with the temporary folder when the exception unwinds impl.
    last_error = read_or_empty(dir / "error.log") + read_or_empty(dir / "stderr.log");
    if (!exited) {
      impl->stop();
      throw std::runtime_error("nginx did not accept on its port in time: " + last_error);
    }
    // Someone else took the port between our probe and nginx's bind.
    if (last_error.find("Address already in use") == std::string::npos) break;
  }
  throw std::runtime_error("nginx failed to start: " + last_error);
}

Nginx::Nginx(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here and not in the header, since destroying the unique_ptr needs the complete Impl.
Nginx::~Nginx() = default;

std::uint16_t Nginx::port() const { return impl_->port; }
std::string Nginx::base_url() const { return "http://127.0.0.1:" + std::to_string(impl_->port) + "/"; }
// The log lies in the temporary folder, so it has to be read before this object is destroyed.
std::filesystem::path Nginx::access_log() const { return impl_->dir->path() / "access.log"; }

}  // namespace b2::test
