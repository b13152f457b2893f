/*
 * Helpers that let tests start real programs and work on real files. run() sends the child's
 * output to temporary files, waits for it to end and then loads them through read_file().
 * ScratchDir owns a temporary folder for its lifetime, and write_file() fills such folders.
 */
#include "tool_run.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace b2::test {

namespace fs = std::filesystem;

// Files instead of pipes mean the child cannot block on a full pipe while the parent waits. The
// argv list must hold at least the program name.
RunResult run(const std::vector<std::string>& argv, const fs::path& cwd) {
  RunResult r;
  char out_name[] = "/tmp/b2-run-out-XXXXXX";
  char err_name[] = "/tmp/b2-run-err-XXXXXX";
  const int out_fd = ::mkstemp(out_name);
  const int err_fd = ::mkstemp(err_name);
  if (out_fd < 0 || err_fd < 0) throw std::runtime_error("mkstemp failed");

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
  // With /dev/null as input, a program that reads stdin sees the end of the file at once instead
  // of hanging.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());

  std::vector<char*> args;
  // These pointers borrow from argv, which outlives the spawn call; the list must end with a null
  // pointer.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc == 0) {
    int status = 0;
    // A signal can interrupt the wait, so EINTR means try again.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by a signal leaves exit_code at -1.
    if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  }
  ::close(out_fd);
  ::close(err_fd);
  r.out = read_file(out_name);
  r.err = read_file(err_name);
  ::unlink(out_name);
  ::unlink(err_name);
  return r;
}

ScratchDir::ScratchDir() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. The call to mkdtemp below replaces the six X in place.
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/b2-mirror-tool-XXXXXX";
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  ::chmod(tmpl.c_str(), 0755);
  path_ = tmpl;
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  // Folders a test made unreadable must be opened up again to be removed.
  for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // The rights are added while the iterator stands on the folder, before increment() tries to
    // enter it. Links are skipped because permissions() follows them and would change a target
    // outside the scratch folder.
    if (it->is_directory(ec) && !it->is_symlink(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path_, ec);
}

// A file that cannot be opened gives an empty string, not an error.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return std::move(s).str();
}

void write_file(const fs::path& p, const std::string& bytes) {
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A failed open shows up here too, since the write leaves the stream in its failed state.
  if (!out) throw std::runtime_error("cannot write " + p.string());
}

}  // namespace b2::test
