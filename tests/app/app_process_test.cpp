// The program itself: started the way a user starts it, twice.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "kit/mirror_server.hpp"
#include "kit/spawn.hpp"

extern char** environ;
namespace fs = std::filesystem;

namespace {

// A launcher installed in a folder of its own, with its own user folders.
struct Install {
  b2::test::TempDir tmp;
  fs::path root = tmp.path();
  fs::path exe_dir;
  fs::path share;
  fs::path run;
  std::vector<std::string> env;

  Install() {
    exe_dir = root / "game";
    share = root / "share";
    run = root / "run";
    fs::create_directories(exe_dir);
    fs::create_directories(run);
    fs::permissions(run, fs::perms::owner_all, fs::perm_options::replace);
    fs::copy_file(B2_APP_PROBE, exe_dir / "Brimholt2");
    for (char** e = environ; *e != nullptr; ++e) {
      std::string v = *e;
      if (v.starts_with("XDG_DATA_HOME=") || v.starts_with("XDG_RUNTIME_DIR=") || v.starts_with("HTTP_PROXY=") ||
          v.starts_with("HTTPS_PROXY=") || v.starts_with("ALL_PROXY=") || v.starts_with("NO_PROXY=")) {
        continue;
      }
      env.push_back(v);
    }
    env.push_back("XDG_DATA_HOME=" + share.string());
    env.push_back("XDG_RUNTIME_DIR=" + run.string());
  }

  fs::path patcher_log() const { return exe_dir / "patcher.log"; }
  fs::path default_log() const { return share / "com.brimholt2.launcher" / "logs" / "Brimholt2.log"; }

  pid_t start(const std::vector<std::string>& extra_args = {}, int err_fd = -1) {
    std::vector<std::string> args = {(exe_dir / "Brimholt2").string()};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    b2::test::SpawnIo io;
    io.err_fd = err_fd;
    return b2::test::spawn_child(args, env, io);
  }
};

bool wait_for(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(30)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

int wait_exit(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

const std::string kRule(60, '=');

std::vector<std::string> messages(const std::string& log) {
  std::vector<std::string> out;
  std::istringstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    auto at = line.find("] ");
    out.push_back(at == std::string::npos ? line : line.substr(at + 2));
  }
  return out;
}

bool header_done(const fs::path& log) {
  auto m = messages(b2::test::read_if_present(log));
  return std::count(m.begin(), m.end(), kRule) >= 2;
}

TEST(Program, WritesItsHeaderToBothLogsAndASecondLaunchHandsOverSilently) {
  Install in;
  in.env.push_back("HTTPS_PROXY=http://player:hunter2@127.0.0.1:3128");
  pid_t first = in.start();
  ASSERT_TRUE(wait_for([&] { return header_done(in.patcher_log()); })) << b2::test::read_if_present(in.patcher_log());

  std::string log = b2::test::read_if_present(in.patcher_log());
  auto m = messages(log);
  auto begin = std::find(m.begin(), m.end(), kRule);
  ASSERT_NE(begin, m.end());
  std::vector<std::string> header(begin, std::find(begin + 1, m.end(), kRule) + 1);
  ASSERT_EQ(header.size(), 13u) << log;
  EXPECT_EQ(header[1], "Brimholt2 Launcher v1.2.1 starting");
  EXPECT_EQ(header[2], "Exe directory : " + in.exe_dir.string());
  EXPECT_EQ(header[3], "Game/log dir  : " + (in.exe_dir / "app").string());
  EXPECT_EQ(header[4], "Build target  : x86_64 (64-bit)");
  EXPECT_TRUE(header[5].starts_with("OS            : Linux ")) << header[5];
  EXPECT_EQ(header[7], "Patch mirrors : 3 configured");
  EXPECT_EQ(header[11], "env HTTPS_PROXY=http://player:****@127.0.0.1:3128");
  EXPECT_EQ(log.find("hunter2"), std::string::npos);
  EXPECT_NE(log.find("[app_lib][INFO] Brimholt2 Launcher v1.2.1 starting\n"), std::string::npos);
  EXPECT_TRUE(fs::is_directory(in.exe_dir / "app"));
  EXPECT_FALSE(fs::exists(in.exe_dir / ".brimholt_write_test"));
  EXPECT_NE(b2::test::read_if_present(in.default_log()).find("Brimholt2 Launcher v1.2.1 starting"), std::string::npos);

  auto size_before = fs::file_size(in.patcher_log());
  auto default_before = fs::file_size(in.default_log());
  pid_t second = in.start({"--extra"});
  int status = wait_exit(second);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(fs::file_size(in.patcher_log()), size_before);
  EXPECT_EQ(fs::file_size(in.default_log()), default_before);

  ::kill(first, SIGTERM);
  wait_exit(first);
}

// Without XDG_RUNTIME_DIR the lock lives in a folder of the user's under
// /tmp. When that folder belongs to someone else the launcher runs without
// the protection, and its log says so. The folder is replaced in a mount
// namespace of the program's own, so no other run on this machine sees it.
TEST(Program, ASingleInstanceFolderOfAnotherUserIsReportedInTheLog) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace and a folder of another owner";
  Install in;
  std::erase_if(in.env, [](const std::string& v) { return v.starts_with("XDG_RUNTIME_DIR="); });
  const fs::path theirs = in.root / "theirs";
  fs::create_directories(theirs);
  fs::permissions(theirs, fs::perms::owner_all, fs::perm_options::replace);
  ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  const std::string folder = "/tmp/com.brimholt2.launcher-" + std::to_string(::getuid());

  std::vector<std::string> args = {"unshare",
                                   "--mount",
                                   "--propagation",
                                   "private",
                                   "--",
                                   "sh",
                                   "-c",
                                   "mkdir -p -m 0700 \"$1\" && mount --bind \"$2\" \"$1\" && exec \"$3\"",
                                   "sh",
                                   folder,
                                   theirs.string(),
                                   (in.exe_dir / "Brimholt2").string()};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : in.env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawnp(&pid, "unshare", &fa, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&fa);

  const std::string warning =
      "[app_lib][WARN] Single-instance check failed, running without it: " + folder + " belongs to another user\n";
  EXPECT_TRUE(wait_for([&] { return b2::test::read_if_present(in.patcher_log()).find(warning) != std::string::npos; }))
      << b2::test::read_if_present(in.patcher_log());
  // After the header, which still opens the log.
  auto m = messages(b2::test::read_if_present(in.patcher_log()));
  EXPECT_EQ(std::count(m.begin(), m.end(), kRule), 2);
  ASSERT_FALSE(m.empty());
  EXPECT_EQ(m.front(), kRule);
  ::kill(pid, SIGTERM);
  wait_exit(pid);
}

TEST(Program, ALogFileThatCannotBeOpenedEndsTheStartWith101) {
  Install in;
  // The default log's folder cannot be made: a file stands in the way.
  fs::create_directories(in.share);
  std::ofstream(in.share / "com.brimholt2.launcher") << "not a folder";
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  pid_t pid = in.start({}, pipe_fds[1]);
  ::close(pipe_fds[1]);
  std::string err;
  char buf[512];
  ssize_t n;
  while ((n = ::read(pipe_fds[0], buf, sizeof buf)) > 0) err.append(buf, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  int status = wait_exit(pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 101);
  EXPECT_NE(err.find("error while running Brimholt2: "), std::string::npos) << err;
  EXPECT_FALSE(fs::exists(in.patcher_log()));
}

}  // namespace
