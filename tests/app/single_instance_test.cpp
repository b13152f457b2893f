/*
 * Tests the single-instance claim and its helpers within one process: the text form of a
 * hand-over, the check on the folder, and the roles a claim can end with. Lock and socket live in
 * the settings' folder under names built from the identifier, so each claim test uses a TempDir of
 * its own. A hand-over needs two sides at once: a thread makes the later claim while the test
 * thread runs the GLib main context that answers it.
 */
#include "shell/single_instance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <thread>

#include <glib.h>
#include <gtest/gtest.h>

#include "kit/mirror_server.hpp"

namespace fs = std::filesystem;
using namespace b2::shell;
using b2::test::TempDir;

namespace {

TEST(HandOverText, RoundTrip) {
  HandOver h{"/home/u", {"/opt/b2/Brimholt2", "--x", "y z"}};
  // The folder comes first and every argument follows behind a bar; a space needs no quoting, so
  // "y z" stays one argument.
  EXPECT_EQ(encode_hand_over(h), "/home/u|/opt/b2/Brimholt2|--x|y z");
  auto back = decode_hand_over(encode_hand_over(h));
  EXPECT_EQ(back.cwd, h.cwd);
  EXPECT_EQ(back.args, h.args);
}

TEST(HandOverText, EmptyFolderAndNoArguments) {
  EXPECT_EQ(encode_hand_over(HandOver{"", {"/b"}}), "|/b");
  auto h = decode_hand_over("|/b");
  EXPECT_EQ(h.cwd, "");
  EXPECT_EQ(h.args, std::vector<std::string>{"/b"});
  // With or without the bar after the folder, no argument follows, and the list stays empty
  // instead of holding one empty string.
  EXPECT_TRUE(decode_hand_over("/c|").args.empty());
  EXPECT_TRUE(decode_hand_over("/c").args.empty());
}

TEST(HandOverText, CurrentProcessSendsItsFolderAndPath) {
  auto h = current_hand_over();
  EXPECT_EQ(h.cwd, fs::current_path().string());
  ASSERT_FALSE(h.args.empty());
  EXPECT_NE(h.args[0].find("app_tests"), std::string::npos);
}

TEST(PrivateFolder, AcceptsOnlyAPrivateRealFolder) {
  TempDir t;
  auto mine = t.path() / "mine";
  // The folder does not exist yet: the call creates it, and the mode checked below is 0700.
  EXPECT_TRUE(private_folder(mine.string()).has_value());
  struct stat st {};
  ASSERT_EQ(::stat(mine.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  auto open_dir = t.path() / "open";
  fs::create_directory(open_dir);
  // This makes the mode 0750: read and search rights for the group are already enough for a
  // refusal.
  fs::permissions(open_dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  EXPECT_FALSE(private_folder(open_dir.string()).has_value());

  auto link = t.path() / "link";
  fs::create_directory_symlink(mine, link);
  // The link leads to the folder accepted above, so the refusal can only come from the link
  // itself.
  EXPECT_FALSE(private_folder(link.string()).has_value());
}

// Runs the default main context until `done` or about two seconds.
void pump_until(const std::atomic<bool>& done) {
  for (int i = 0; i < 2000 && !done.load(); ++i) {
    // Handles everything that is ready without blocking, so `done` is looked at again after at
    // most a short sleep.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

TEST(SingleInstance, FirstListensAndALaterClaimHandsOver) {
  TempDir t;
  SingleInstanceSettings s;
  s.identifier = "test.first";
  s.folder = t.path().string();
  std::vector<HandOver> got;
  auto first = claim_single_instance(s, HandOver{"/a", {"first"}}, [&](const HandOver& h) { got.push_back(h); });
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(*first, InstanceRole::first);

  // A second claim, as a second process would make it; it blocks until the
  // first answers, which needs the main loop running here.
  std::atomic<bool> done{false};
  // Starts as a failure, so the test cannot pass on a result the thread never wrote.
  b2::Result<InstanceRole> second = b2::fail("not run");
  std::thread other([&] {
    second = claim_single_instance(s, HandOver{"/work", {"/bin/b2", "--again"}}, nullptr);
    done = true;
  });
  pump_until(done);
  other.join();
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_EQ(*second, InstanceRole::handed_over);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].cwd, "/work");
  EXPECT_EQ(got[0].args, (std::vector<std::string>{"/bin/b2", "--again"}));
}

TEST(SingleInstance, AStaleSocketFileIsTakenOver) {
  TempDir t;
  auto sock = t.path() / "test.stale.sock";
  {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, sock.c_str());
    // bind creates the socket file. There is no listen call, so a later connect is refused
    // although the path exists.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);  // the file stays, nobody listens: what kill -9 leaves
  }
  SingleInstanceSettings s;
  s.identifier = "test.stale";
  s.folder = t.path().string();
  auto role = claim_single_instance(s, HandOver{}, nullptr);
  ASSERT_TRUE(role.has_value()) << role.error();
  EXPECT_EQ(*role, InstanceRole::first);
}

TEST(SingleInstance, LockTakenButNobodyListeningRunsAlone) {
  TempDir t;
  auto lock = t.path() / "test.alone.lock";
  // flock belongs to the open file description, so this descriptor conflicts with the one the
  // claim opens, even within one process.
  int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  SingleInstanceSettings s;
  s.identifier = "test.alone";
  s.folder = t.path().string();
  auto role = claim_single_instance(s, HandOver{}, nullptr);
  ::close(fd);
  ASSERT_TRUE(role.has_value()) << role.error();
  // The lock says that another process exists, but there is no socket to hand over to; the claim
  // reports this as a role and not as an error.
  EXPECT_EQ(*role, InstanceRole::alone);
}

}  // namespace
