#include "platform/process.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <thread>

#include <fmt/format.h>

extern char** environ;

namespace b2::platform {

namespace {

int add_user_exec_bit(const std::filesystem::path& exe) {
  struct stat st {};
  if (::stat(exe.c_str(), &st) != 0) return errno;
  if (S_ISREG(st.st_mode) && !(st.st_mode & S_IXUSR)) {
    if (::chmod(exe.c_str(), (st.st_mode & 07777) | S_IXUSR) != 0) return errno;
  }
  return 0;
}

}  // namespace

Result<ChildProcess> spawn_child(const std::filesystem::path& exe, const std::filesystem::path& cwd) {
  if (int err = add_user_exec_bit(exe); err != 0) return fail(system_error_text(err));

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  // Only the standard streams are the child's; every other descriptor of the
  // launcher (log files, sockets, the display connection) stays here.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  // A session of its own, so that closing the launcher's terminal or a signal
  // to its process group never reaches the game; default signal handling
  // and an empty mask whatever the launcher set for itself.
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  // The child changes to `cwd` before it executes: a relative path would
  // then be looked up from the game folder instead of from here.
  std::error_code abs_ec;
  std::filesystem::path full = std::filesystem::absolute(exe, abs_ec);
  if (abs_ec) full = exe;
  std::string path = full.string();
  char* argv[] = {path.data(), nullptr};
  pid_t pid = -1;
  int rc = posix_spawn(&pid, path.c_str(), &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail(system_error_text(rc));
  return ChildProcess{pid};
}

std::uint32_t exit_code_from_wait_status(int status) {
  if (WIFEXITED(status)) {
    int code = WEXITSTATUS(status);
    if (code == 127) return 0xC0000135u;
    return static_cast<std::uint32_t>(code);
  }
  if (WIFSIGNALED(status)) {
    int sig = WTERMSIG(status);
    if (sig == SIGSEGV || sig == SIGBUS) return 0xC0000005u;
    if (sig == SIGABRT) return 0xC0000409u;
    return static_cast<std::uint32_t>(128 + sig);
  }
  return static_cast<std::uint32_t>(status);
}

std::optional<std::uint32_t> poll_exit(ChildProcess& child) {
  if (child.pid <= 0) return std::nullopt;
  int status = 0;
  pid_t r = ::waitpid(child.pid, &status, WNOHANG);
  if (r == child.pid) {
    child.pid = -1;  // reaped
    return exit_code_from_wait_status(status);
  }
  return std::nullopt;
}

void release_child(ChildProcess child) {
  if (child.pid <= 0) return;
  // One small waiting thread per started client; it ends with the client.
  std::thread([pid = child.pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

std::vector<ProcessInfo> list_processes() {
  std::vector<ProcessInfo> out;
  DIR* dir = ::opendir("/proc");
  if (!dir) return out;
  while (dirent* e = ::readdir(dir)) {
    const char* n = e->d_name;
    if (*n < '0' || *n > '9') continue;
    std::string base = std::string("/proc/") + n;
    // A process that has ended but is not yet reaped is no longer running.
    {
      std::ifstream stat(base + "/stat");
      std::string line;
      if (!stat || !std::getline(stat, line)) continue;  // ended meanwhile
      auto close = line.rfind(')');
      if (close == std::string::npos || close + 2 >= line.size() || line[close + 2] == 'Z') continue;
    }
    ProcessInfo info;
    std::error_code ec;
    auto exe = std::filesystem::read_symlink(base + "/exe", ec);
    if (!ec) {
      std::string p = exe.string();
      // A deleted executable still names its old path; the marker is not part of it.
      static constexpr std::string_view kDeleted = " (deleted)";
      if (p.size() > kDeleted.size() && p.ends_with(kDeleted)) p.resize(p.size() - kDeleted.size());
      info.exe_path = p;
      info.name = std::filesystem::path(p).filename().string();
    } else if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted) {
      // Another user's process: the system tells its name only.
      std::ifstream comm(base + "/comm");
      if (!comm || !std::getline(comm, info.name)) continue;
    } else {
      continue;  // a kernel thread, or the process ended meanwhile
    }
    out.push_back(std::move(info));
  }
  ::closedir(dir);
  return out;
}

std::uint64_t current_process_id() { return static_cast<std::uint64_t>(::getpid()); }

void ignore_broken_pipes() { (void)::signal(SIGPIPE, SIG_IGN); }

}  // namespace b2::platform
