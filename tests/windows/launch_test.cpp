#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "kit/log_capture.hpp"
#include "kit/mirror_server.hpp"
#include "launcher/launch.hpp"
#include "platform/app_folders.hpp"
#include "platform/path_text.hpp"
#include "platform/windows/wide.hpp"

namespace b2::launcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const LaunchWaits kShort{300ms, 100ms};

// A game folder whose "Brimholt2.exe" is the test child, ending with `code`
// at once, or running until "hold" goes when `code` is empty.
struct GameFolder {
  test::TempDir dir;
  test::LogCapture log;
  explicit GameFolder(std::optional<std::uint32_t> code) {
    fs::copy_file(fs::path(platform::win::to_wide(platform::executable_folder())) / B2_WIN_CHILD,
                  dir.path() / "Brimholt2.exe");
    test::write_file(dir.path() / "code.txt", std::to_string(code.value_or(0)));
    if (!code) test::write_file(dir.path() / "hold", "");
  }
  ~GameFolder() {
    std::error_code ec;
    fs::remove(dir.path() / "hold", ec);
    // The image of a running program cannot be deleted: wait for the child
    // to end so that the folder goes with it.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!fs::remove(dir.path() / "Brimholt2.exe", ec) && ec && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
  }
};

TEST(WindowsLaunch, EarlyExitCarriesTheWindowsCodeAndItsHint) {
  struct Case {
    std::uint32_t code;
    std::string code_text;
    std::string hint;
  };
  const Case cases[] = {
      {0xC0000135u, "cod -1073741515 / 0xC0000135)", " (lipseste un DLL de care are nevoie clientul)"},
      {1u, "cod 1 / 0x00000001)", ""},
  };
  for (const auto& c : cases) {
    GameFolder g(c.code);
    auto r = launch_game(g.dir.path(), true, kShort);
    ASSERT_FALSE(r) << c.code_text;
    EXPECT_EQ(r.error(), "Jocul s-a inchis imediat dupa pornire (" + c.code_text + c.hint +
                             ".\nVerifica antivirusul si incearca o reparare din patcher.");
    EXPECT_NE(g.log.text().find(c.hint + " \u2014 exe: " + platform::path_to_utf8(g.dir.path() / "Brimholt2.exe")),
              std::string::npos)
        << g.log.text();
  }
}

TEST(WindowsLaunch, ClientStillRunningIsASuccess) {
  GameFolder g(std::nullopt);
  auto r = launch_game(g.dir.path(), false, kShort);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "Game launched successfully.");
}

}  // namespace
}  // namespace b2::launcher
