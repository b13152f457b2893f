// Launch and running-check cases around the form of the game folder's path
// and the moment the first client ends.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "kit/mirror_server.hpp"
#include "launcher/launch.hpp"
#include "launcher/queries.hpp"
#include "platform/process.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Reads the pids that started clients appended. A missing file gives an empty list, which callers
// take as "not started yet".
std::vector<pid_t> starts_in(const fs::path& dir) {
  std::ifstream in(dir / "starts.txt");
  std::vector<pid_t> pids;
  for (pid_t p; in >> p;) pids.push_back(p);
  return pids;
}

// The behaviour file sits beside the binary because the client reads it from its working folder.
void place_client(const fs::path& dir, const std::string& behaviour) {
  fs::create_directories(dir);
  fs::copy_file(B2_TEST_CLIENT, dir / "Brimholt2.exe", fs::copy_options::overwrite_existing);
  std::ofstream(dir / "behaviour.txt") << behaviour;
}

// Runs the test body from `dir` as working folder, and back.
struct InFolder {
  // Initialised before the constructor body changes the folder, so it holds the old one.
  fs::path saved = fs::current_path();
  explicit InFolder(const fs::path& dir) { fs::current_path(dir); }
  ~InFolder() { fs::current_path(saved); }
};

void end_all(const fs::path& dir) {
  for (pid_t pid : starts_in(dir)) ::kill(pid, SIGKILL);
}

}  // namespace

// The client sleeps 500 ms, longer than the 200 ms and 50 ms waits, so its later end must not turn
// the result into an early exit.
TEST(LaunchGame, AClientThatEndsRightAfterTheWatchIsASuccess) {
  b2::test::TempDir t;
  place_client(t.path(), "sleep 500");
  auto r = b2::launcher::launch_game(t.path(), false, {200ms, 50ms});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "Game launched successfully.");
  end_all(t.path());
}

TEST(LaunchGame, ARelativeGameFolderStartsTheClientInIt) {
  b2::test::TempDir t;
  place_client(t.path() / "app", "sleep 3000");
  {
    // Limits the changed working folder to this block; end_all below uses the absolute path.
    InFolder in(t.path());
    auto r = b2::launcher::launch_game("app", false, {200ms, 50ms});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, "Game launched successfully.");
    auto config = b2::launcher::launch_config("app");
    // The message keeps the relative form the caller passed.
    EXPECT_EQ(config.error(), "Config binary not found: app/config.exe");
    fs::copy_file(B2_TEST_CLIENT, "app/config.exe");
    config = b2::launcher::launch_config("app");
    EXPECT_TRUE(config) << config.error();
  }
  end_all(t.path() / "app");
}

TEST(IsGameRunning, SeesTheClientThroughARelativeOrLinkedFolder) {
  b2::test::TempDir t;
  const fs::path real = t.path() / "real";
  place_client(real, "sleep 3000");
  fs::create_directory_symlink(real, t.path() / "link");
  auto child = b2::platform::spawn_child(real / "Brimholt2.exe", real);
  ASSERT_TRUE(child) << child.error();
  // Waits up to about a second for the pid marker, which proves that the client's own code runs
  // and not just the fork.
  for (int i = 0; i < 500 && starts_in(real).empty(); ++i) std::this_thread::sleep_for(2ms);
  {
    InFolder in(t.path());
    EXPECT_TRUE(b2::launcher::is_game_running("real"));
    EXPECT_TRUE(b2::launcher::is_game_running("link"));
    EXPECT_TRUE(b2::launcher::is_game_running("./real/"));
    // The parent of the game folder must not match, although the client runs somewhere below it.
    EXPECT_FALSE(b2::launcher::is_game_running("."));
  }
  EXPECT_TRUE(b2::launcher::is_game_running(t.path() / "link"));
  ::kill(child->pid, SIGKILL);
  ::waitpid(child->pid, nullptr, 0);
  // The child has been killed and reaped by now, so no zombie can be taken for a running game.
  EXPECT_FALSE(b2::launcher::is_game_running(t.path() / "link"));
}
