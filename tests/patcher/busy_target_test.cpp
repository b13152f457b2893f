// The retries of a target that is busy or refused, with the errors Linux
// gives: a running program (ETXTBSY) and a refused open. Windows answers
// with its own codes (32 and 5), tested with the Windows file system.

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <vector>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "kit/fake_clock.hpp"
#include "kit/mirror_server.hpp"
#include "patcher/b_test_util.hpp"
#include "patcher/decompress.hpp"

extern char** environ;

namespace b2::patcher {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using test::read_file;
using test::write_file;

using BusyTarget = test::CopyAndTarget;

// A target that is a running program: it cannot be opened for writing
// (ETXTBSY), but it can be moved aside; the program keeps running from the
// old file and the new content lands under the target's name.
TEST_F(BusyTarget, ReplacesARunningExecutable) {
  fs::path exe = dir / "Brimholt2.exe";
  fs::copy_file("/bin/sleep", exe);
  fs::permissions(exe, fs::perms::owner_all);
  pid_t pid = 0;
  std::string p = exe.string();
  char arg1[] = "30";
  char* argv[] = {p.data(), arg1, nullptr};
  ASSERT_EQ(posix_spawn(&pid, p.c_str(), nullptr, nullptr, argv, environ), 0);
  // posix_spawn returns once the program runs: writing it is refused now.
  ASSERT_EQ(open_append(p).error(), ETXTBSY);

  write_file(zst_path, test::zst("new build"));
  ASSERT_EQ(decompress_zst_file(zst_path, exe, 9), Status{});
  EXPECT_EQ(read_file(exe), "new build");
  EXPECT_FALSE(fs::exists(side_file_path(exe)));
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "the running program goes on";
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
}

struct Scripted {
  std::vector<int> failures;  // errno of each failing attempt, then success
  std::size_t calls = 0;
  OpenResult operator()() {
    if (calls < failures.size()) return std::unexpected(failures[calls++]);
    ++calls;
    return open_read("/dev/null");
  }
};

TEST(RetryFileOp, Schedule) {
  struct Case {
    const char* what;
    std::vector<int> failures;
    std::size_t calls;
    std::vector<milliseconds> pauses;
    std::string error;  // empty: success
  } cases[] = {
      {"at once", {}, 1, {}, ""},
      {"busy three times",
       {ETXTBSY, ETXTBSY, ETXTBSY},
       4,
       {milliseconds{50}, milliseconds{150}, milliseconds{400}},
       ""},
      {"denied, then not permitted", {EACCES, EPERM}, 3, {milliseconds{50}, milliseconds{150}}, ""},
      {"busy for ever",
       {ETXTBSY, ETXTBSY, ETXTBSY, ETXTBSY, ETXTBSY, ETXTBSY},
       5,
       {milliseconds{50}, milliseconds{150}, milliseconds{400}, milliseconds{900}},
       "Failed to create output: Text file busy (os error 26)"},
      {"missing is not retried", {ENOENT}, 1, {}, "Failed to create output: No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    Scripted op{c.failures};
    test::RecordingClock clock;
    test::ScopedClock use_clock(clock);
    FileOpRetry retry;
    auto r = retry_file_op("Failed to create output", std::ref(op), retry);
    EXPECT_EQ(op.calls, c.calls) << c.what;
    EXPECT_EQ(clock.slept(), c.pauses) << c.what;
    if (c.error.empty())
      EXPECT_TRUE(r.has_value()) << c.what;
    else
      EXPECT_EQ(r.error(), c.error) << c.what;
  }
}

}  // namespace
}  // namespace b2::patcher
