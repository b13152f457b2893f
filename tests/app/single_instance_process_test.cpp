// Two real processes: the second launch hands over to the first and ends
// with 0; a first process killed with SIGKILL leaves a socket that the next
// one takes over.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kit/mirror_server.hpp"

extern char** environ;
namespace fs = std::filesystem;

namespace {

// Owns one probe process and the read end of its output pipe. A pid of -1 means there is nothing
// left to kill or reap; a process still running at destruction is killed and reaped, so a failed
// assertion leaves none behind.
struct Child {
  pid_t pid = -1;
  int out = -1;  // its standard output
  std::string buffer;

  // The next line of its output, or "" after `timeout`.
  std::string line(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    // Fixed once, so output that arrives in pieces cannot stretch the total wait beyond `timeout`.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      // Buffered text is looked at before reading: one read may bring several lines, and the rest
      // waits here for the next call.
      if (auto nl = buffer.find('\n'); nl != std::string::npos) {
        std::string l = buffer.substr(0, nl);
        buffer.erase(0, nl + 1);
        return l;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return "";
      pollfd p{out, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return "";
      char buf[512];
      ssize_t n = ::read(out, buf, sizeof buf);
      // End of output gives "" as well, so a probe that ended early fails the comparison at once
      // and not after the timeout.
      if (n <= 0) return "";
      buffer.append(buf, static_cast<std::size_t>(n));
    }
  }

  int wait() {
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A reaped pid may be given to another process, so the destructor must not send a signal to
    // it.
    pid = -1;
    return status;
  }

  ~Child() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    if (out >= 0) ::close(out);
  }
};

std::unique_ptr<Child> start(const std::vector<std::string>& args) {
  int fds[2];
  // Both ends close when the probe starts; the copy made by dup2 does not inherit the flag, so
  // standard output stays open.
  if (::pipe2(fds, O_CLOEXEC) != 0) return nullptr;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], STDOUT_FILENO);
  std::vector<char*> argv;
  std::string exe = B2_SINGLE_INSTANCE_PROBE;
  argv.push_back(exe.data());
  // argv needs writable pointers, and these stay valid because the vector is complete before they
  // are taken and lives past the spawn.
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  auto c = std::make_unique<Child>();
  int rc = posix_spawn(&c->pid, exe.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  c->out = fds[0];
  if (rc != 0) c->pid = -1;
  return c;
}

using b2::test::TempDir;

TEST(SingleInstanceProcesses, SecondLaunchHandsOverAndEndsWithZero) {
  TempDir t;
  auto first = start({t.path().string()});
  // The probe prints its role after claiming it, so reading this line first guarantees that the
  // next launch meets a settled first process.
  ASSERT_EQ(first->line(), "first");

  auto second = start({t.path().string(), "--extra", "arg"});
  EXPECT_EQ(second->line(), "handed-over");
  int status = second->wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::string got = first->line();
  EXPECT_EQ(got, "got " + fs::current_path().string() + "|" + B2_SINGLE_INSTANCE_PROBE + "|" + t.path().string() +
                     "|--extra|arg");

  // A second quick launch is a second hand-over.
  auto third = start({t.path().string()});
  EXPECT_EQ(third->line(), "handed-over");
  EXPECT_EQ(WEXITSTATUS(third->wait()), 0);
  EXPECT_TRUE(first->line().starts_with("got "));
  // The probe ends by itself after two hand-overs, so no signal is needed here.
  EXPECT_EQ(WEXITSTATUS(first->wait()), 0);
}

TEST(SingleInstanceProcesses, AKilledFirstProcessIsReplaced) {
  TempDir t;
  auto first = start({t.path().string()});
  ASSERT_EQ(first->line(), "first");
  ::kill(first->pid, SIGKILL);
  first->wait();
  // SIGKILL leaves no chance to clean up; without the leftover file the next launch would prove
  // nothing about taking over.
  ASSERT_TRUE(fs::exists(t.path() / "com.brimholt2.launcher.test.sock"));

  auto next = start({t.path().string()});
  EXPECT_EQ(next->line(), "first");
  auto second = start({t.path().string()});
  EXPECT_EQ(second->line(), "handed-over");
  EXPECT_EQ(WEXITSTATUS(second->wait()), 0);
}

}  // namespace
