/*
 * Tests three helpers of the kit: that TempDir removes itself despite missing permissions, that
 * closed_port names a port which refuses connections, and that LogCapture collects records and
 * then restores the sinks. The first and last use an inner scope, since what they check happens in
 * a destructor.
 */
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <netinet/in.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "kit/log_capture.hpp"
#include "kit/mirror_server.hpp"

namespace b2::test {
namespace {

namespace fs = std::filesystem;

// stat follows links, so this gives the target's mode. The mask keeps the permission, setuid,
// setgid and sticky bits and drops the file type.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(TempDir, IsRemovedAlsoWhereATestTookAwayPermissions) {
  TempDir outside;
  write_file(outside / "target", "keep");
  fs::permissions(outside / "target", fs::perms::owner_read, fs::perm_options::replace);
  fs::create_directory(outside / "target_dir");
  // TempDir adds all owner rights to the folders it clears. Had it followed dir_link, this 0500
  // would have become 0700.
  fs::permissions(outside / "target_dir", fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::replace);

  fs::path gone;
  {
    TempDir t;
    gone = t.path();
    write_file(t / "ro" / "inside" / "f", "x");
    write_file(t / "closed" / "f", "x");
    fs::create_symlink(outside / "target", t / "link");
    fs::create_directory_symlink(outside / "target_dir", t / "dir_link");
    // Without write permission on a folder its entries cannot be removed, and the closed one below
    // cannot even be listed, unless the test runs as root.
    fs::permissions(t / "ro" / "inside", fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::replace);
    fs::permissions(t / "ro", fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::replace);
    fs::permissions(t / "closed", fs::perms::none, fs::perm_options::replace);
  }
  EXPECT_FALSE(fs::exists(gone));
  // What the links point to is left as it was.
  EXPECT_EQ(mode_of(outside / "target"), 0400u);
  EXPECT_EQ(mode_of(outside / "target_dir"), 0500u);
  EXPECT_EQ(read_file(outside / "target"), "keep");
}

TEST(ClosedPort, RefusesConnections) {
  const std::uint16_t port = closed_port();
  ASSERT_NE(port, 0);
  // A second call must not hand out the same port again.
  EXPECT_NE(closed_port(), port);
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  EXPECT_NE(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // Any other error, such as a timeout, would not show that the port is closed.
  EXPECT_EQ(errno, ECONNREFUSED);
  ::close(fd);
}

TEST(LogCapture, CollectsRecordsThenPutsTheOldSinksBack) {
  const auto before = log::sinks();
  {
    LogCapture logs;
    log::warn(log::kPatcher, "Mirror {} attempt {} failed", 1, 2);
    log::info(log::kApp, "two\nlines");
    // Two records make three lines, because the second holds a line break.
    ASSERT_EQ(logs.lines().size(), 3u);
    EXPECT_TRUE(logs.lines()[0].ends_with("[app_lib::patcher][WARN] Mirror 1 attempt 2 failed")) << logs.lines()[0];
    // Here the text before the level is dropped, and the continuation line stands alone without a
    // level. That is why only one entry below starts with INFO.
    EXPECT_EQ(logs.records(), (std::vector<std::string>{"WARN Mirror 1 attempt 2 failed", "INFO two", "lines"}));
    EXPECT_EQ(logs.count("attempt"), 1u);
    EXPECT_EQ(logs.count_prefix("INFO "), 1u);
    EXPECT_EQ(logs.text(), logs.lines()[0] + "\n" + logs.lines()[1] + "\nlines\n");
  }
  EXPECT_EQ(log::sinks(), before);
}

}  // namespace
}  // namespace b2::test
