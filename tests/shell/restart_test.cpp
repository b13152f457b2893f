// A restart gives up the single-instance lock and socket first, so that the
// process after exec is the first instance again; a restart that did not
// happen takes them back.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "kit/mirror_server.hpp"
#include "shell/single_instance.hpp"

namespace b2::shell {
namespace {

namespace fs = std::filesystem;

// Whether another open of the lock file could take it now.
bool lock_is_free(const fs::path& lock) {
  int fd = ::open(lock.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

TEST(Restart, ReleasesTheInstanceAndCanTakeItBack) {
  test::TempDir tmp;
  SingleInstanceSettings s;
  s.identifier = "com.brimholt2.restart-test";
  s.folder = tmp.path().string();
  const fs::path lock = tmp / (s.identifier + ".lock");
  const fs::path sock = tmp / (s.identifier + ".sock");

  auto role = claim_single_instance(s, current_hand_over(), [](const HandOver&) {});
  ASSERT_TRUE(role) << role.error();
  ASSERT_EQ(*role, InstanceRole::first);
  EXPECT_TRUE(fs::exists(sock));
  EXPECT_FALSE(lock_is_free(lock));

  release_single_instance();
  EXPECT_FALSE(fs::exists(sock));
  EXPECT_TRUE(lock_is_free(lock));

  auto again = reclaim_single_instance();
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, InstanceRole::first);
  EXPECT_TRUE(fs::exists(sock));
  EXPECT_FALSE(lock_is_free(lock));
  release_single_instance();
}

}  // namespace
}  // namespace b2::shell
