/*
 * Checks the launcher's questions about the system: whether the game is installed, whether it runs
 * and which resolutions to offer. The running check is tried first on made-up process lists, then
 * on a real child, since the list alone cannot show that a live process is found by its path. The
 * resolution filter gets a fixed list of modes, so no display is needed.
 */
#include "launcher/queries.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "kit/mirror_server.hpp"

namespace fs = std::filesystem;
using b2::platform::ProcessInfo;
using b2::test::TempDir;

// A directory under the binary's name is enough: the check asks for existence, not for a regular
// file.
TEST(IsGameInstalled, AnyKindOfEntryCounts) {
  TempDir t;
  const fs::path& d = t.path();
  EXPECT_FALSE(b2::launcher::is_game_installed(d));
  fs::create_directory(d / "Brimholt2.exe");
  EXPECT_TRUE(b2::launcher::is_game_installed(d));
}

TEST(IsGameRunning, PathComparedCaseInsensitivelyNameWhenPathUnknown) {
  const fs::path folder = "/games/Brimholt2/app";
  struct Case {
    std::vector<ProcessInfo> procs;
    bool running;
  };
  const Case cases[] = {
      {{}, false},
      {{{"Brimholt2.exe", "/games/Brimholt2/app/Brimholt2.exe"}}, true},
      {{{"BRIMHOLT2.EXE", "/GAMES/brimholt2/APP/BRIMHOLT2.EXE"}}, true},
      {{{"Brimholt2.exe", "/elsewhere/Brimholt2.exe"}}, false},  // another folder, path known
      {{{"Brimholt2.exe", std::nullopt}}, true},                 // path refused: the name decides
      {{{"brimholt2.EXE", std::nullopt}}, true},
      {{{"Brimholt2.ex", std::nullopt}}, false},
      {{{"bash", "/bin/bash"}, {"Brimholt2.exe", "/games/Brimholt2/app/Brimholt2.exe"}}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(b2::launcher::is_game_running_in(folder, c.procs), c.running);
  // Non-ASCII bytes are compared as they are.
  EXPECT_FALSE(b2::launcher::ascii_iequal("\xC3\x89", "\xC3\xA9"));
  // The accented letters above differ by 0x20 in their last byte (0x89 and 0xA9), the same step as
  // between ASCII cases, so folding beyond A to Z would wrongly match them.
  EXPECT_TRUE(b2::launcher::ascii_iequal("Ab\xC3\x89", "aB\xC3\x89"));
}

TEST(IsGameRunning, SeesARealChildFromTheFolderOnly) {
  TempDir here_dir, other_dir;
  const fs::path& here = here_dir.path();
  const fs::path& other = other_dir.path();
  fs::copy_file(B2_TEST_CLIENT, other / "Brimholt2.exe");
  std::ofstream(other / "behaviour.txt") << "sleep 3000";
  EXPECT_FALSE(b2::launcher::is_game_running(here));

  auto child = b2::platform::spawn_child(other / "Brimholt2.exe", other);
  ASSERT_TRUE(child) << child.error();
  // Gives the child time to get from fork to the client binary, whose path the check looks for.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(b2::launcher::is_game_running(other));
  EXPECT_FALSE(b2::launcher::is_game_running(here));
  ::kill(child->pid, SIGKILL);
  ::waitpid(child->pid, nullptr, 0);
  EXPECT_FALSE(b2::launcher::is_game_running(other));
}

// 1280x599 falls to its height alone, while 800x600 just passes. The order is numeric, by width
// and then height: sorted as text, 1024x600 would come before 800x600.
TEST(Resolutions, SmallModesDroppedSizesCollapsedAscending) {
  std::vector<b2::platform::DisplayMode> modes = {{640, 480, 60},  {1280, 599, 60}, {800, 600, 60},   {800, 600, 75},
                                                  {1024, 768, 60}, {1024, 768, 75}, {1920, 1080, 60}, {1024, 600, 60}};
  EXPECT_EQ(b2::launcher::available_resolutions(modes),
            (std::vector<std::string>{"800x600", "1024x600", "1024x768", "1920x1080"}));
  EXPECT_TRUE(b2::launcher::available_resolutions({}).empty());
}
