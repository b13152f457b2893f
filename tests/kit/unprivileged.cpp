/*
 * Runs a test body without root's power to ignore file permissions. As root it forks a child that
 * becomes another user, runs the body and reports through its exit code, which the parent turns
 * into a test failure. What the body changes in memory is then lost with the child.
 */
#include "unprivileged.hpp"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <gtest/gtest.h>

namespace b2::test {

void as_unprivileged_user(const std::function<void()>& body) {
  if (::geteuid() != 0) {
    body();
    return;
  }
  constexpr uid_t kNobody = 65534;
  std::fflush(nullptr);  // what is buffered now must not be written twice
  const pid_t child = ::fork();
  ASSERT_NE(child, -1) << "fork: " << std::strerror(errno);
  if (child == 0) {
    // The groups go first: once the user ID is given up, the process may no longer change them.
    // Setting the saved IDs too leaves no way back to root.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
        ::setresuid(kNobody, kNobody, kNobody) != 0 || ::geteuid() != kNobody) {
      std::fprintf(stderr, "cannot become the user nobody: %s\n", std::strerror(errno));
      std::fflush(nullptr);
      ::_exit(3);
    }
    body();
    std::fflush(nullptr);
    // _exit: the parent's exit-time work (its statics, its sinks) is not the child's.
    ::_exit(testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  pid_t got;
  do {
    got = ::waitpid(child, &status, 0);
  } while (got == -1 && errno == EINTR);
  ASSERT_EQ(got, child) << "waitpid: " << std::strerror(errno);
  ASSERT_TRUE(WIFEXITED(status)) << "the unprivileged run ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the unprivileged run failed (its report is above)";
}

}  // namespace b2::test
