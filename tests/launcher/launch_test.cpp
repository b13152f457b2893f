#include "launcher/launch.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "kit/log_capture.hpp"
#include "kit/mirror_server.hpp"
#include "platform/process.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using b2::launcher::LaunchWaits;

namespace {

// `tmp` has to stay declared before `dir`, which is initialised from it. The destructor body runs
// before the members go, so starts.txt can still be read when the remaining clients are killed.
struct GameFolder {
  b2::test::TempDir tmp;
  fs::path dir = tmp.path();
  b2::test::LogCapture log;

  ~GameFolder() {
    for (pid_t pid : starts()) ::kill(pid, SIGKILL);
  }
  void place(const std::string& name, const std::string& behaviour) {
    fs::copy_file(B2_TEST_CLIENT, dir / name, fs::copy_options::overwrite_existing);
    // Game files arrive without modes: the launcher must add the execute bit.
    fs::permissions(dir / name, fs::perms::owner_read | fs::perms::owner_write);
    std::ofstream(dir / "behaviour.txt") << behaviour;
  }
  std::vector<pid_t> starts() const {
    std::ifstream in(dir / "starts.txt");
    std::vector<pid_t> pids;
    for (pid_t p; in >> p;) pids.push_back(p);
    return pids;
  }
  // The start marker is written by the child itself; give it a moment.
  std::size_t wait_starts(std::size_t n) const {
    // Polls for about a second at most and returns the count reached, so a client that never
    // starts shows up as a failed comparison and not as a hang.
    for (int i = 0; i < 500 && starts().size() < n; ++i) std::this_thread::sleep_for(2ms);
    return starts().size();
  }
};

// Shorter waits keep the tests quick; the 5000 ms clients below outlast them by far.
const LaunchWaits kShort{300ms, 100ms};

}  // namespace

TEST(LaunchGame, MissingBinaryIsReportedAndLoggedWithoutStartingAnything) {
  GameFolder g;
  auto r = b2::launcher::launch_game(g.dir, false, kShort);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Game binary not found: " + (g.dir / "Brimholt2.exe").string());
  EXPECT_NE(g.log.text().find("[app_lib::launcher][ERROR] Game binary not found: "), std::string::npos);
  EXPECT_TRUE(g.starts().empty());
}

// The code appears as a signed 32-bit number and as hex: 0xC0000005 is 3221225477, and less
// 4294967296 that gives -1073741819. Even exit 0 counts as a failure when it comes during the
// watch.
TEST(LaunchGame, EarlyExitNamesTheCodeInBothFormsWithTheHint) {
  struct Case {
    std::string behaviour;
    std::string code_text;
    std::string hint;
  };
  const Case cases[] = {
      {"exit 0", "cod 0 / 0x00000000)", ""},
      {"exit 1", "cod 1 / 0x00000001)", ""},
      {"segv", "cod -1073741819 / 0xC0000005)", " (acces invalid la memorie (fisier corupt sau antivirus))"},
      {"abort", "cod -1073740791 / 0xC0000409)", " (stiva compromisa)"},
  };
  // A fresh folder for each case, so that neither the log nor starts.txt carries over and the
  // count of one start stays exact.
  for (const auto& c : cases) {
    GameFolder g;
    g.place("Brimholt2.exe", c.behaviour);
    auto r = b2::launcher::launch_game(g.dir, true, kShort);
    ASSERT_FALSE(r) << c.behaviour;
    EXPECT_EQ(r.error(), "Jocul s-a inchis imediat dupa pornire (" + c.code_text + c.hint +
                             ".\nVerifica antivirusul si incearca o reparare din patcher.")
        << c.behaviour;
    EXPECT_NE(g.log.text().find("Game exited immediately: exit code "), std::string::npos);
    EXPECT_NE(g.log.text().find(c.hint + " \u2014 exe: " + (g.dir / "Brimholt2.exe").string()), std::string::npos);
    // multiClient asked for two, but a client that ended at once gets no second.
    EXPECT_EQ(g.starts().size(), 1u) << c.behaviour;
  }
}

TEST(LaunchGame, ClientStillRunningIsASuccess) {
  GameFolder g;
  g.place("Brimholt2.exe", "sleep 5000");
  auto r = b2::launcher::launch_game(g.dir, false, kShort);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "Game launched successfully.");
  // The 1.5s is fixed wording: it appears here although the waits passed are 300 ms and 100 ms.
  EXPECT_NE(g.log.text().find("[INFO] Game launched and still running after 1.5s"), std::string::npos);
  EXPECT_EQ(g.wait_starts(1), 1u);
}

TEST(LaunchGame, MultiClientStartsTwo) {
  GameFolder g;
  g.place("Brimholt2.exe", "sleep 5000");
  auto r = b2::launcher::launch_game(g.dir, true, kShort);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "Launched 2 game clients.");
  EXPECT_NE(g.log.text().find("[INFO] Launched 2 game clients\n"), std::string::npos);
  // The two-client message replaces the single-client record instead of following it.
  EXPECT_EQ(g.log.text().find("still running after"), std::string::npos);
  EXPECT_EQ(g.wait_starts(2), 2u);
}

// The file is written without an execute bit. Error 8 and not 13 (EACCES) shows that the launcher
// set the bit first and that the kernel then refused the contents.
TEST(LaunchGame, AFileThatCannotBeExecutedFailsToLaunch) {
  GameFolder g;
  std::ofstream(g.dir / "Brimholt2.exe") << "not a program\n";
  auto r = b2::launcher::launch_game(g.dir, false, kShort);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Failed to launch game: ")) << r.error();
  EXPECT_TRUE(r.error().ends_with("(os error 8)")) << r.error();  // ENOEXEC
  EXPECT_NE(g.log.text().find("[ERROR] Failed to launch game: "), std::string::npos);
}

TEST(LaunchConfig, StartsTheToolOrNamesTheMissingPathWithoutLogging) {
  GameFolder g;
  auto missing = b2::launcher::launch_config(g.dir);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Config binary not found: " + (g.dir / "config.exe").string());

  // The tool ends at once with code 0 and the launch still succeeds: unlike the game, an early end
  // is no error here.
  g.place("config.exe", "exit 0");
  auto r = b2::launcher::launch_config(g.dir);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "Config launched successfully.");
  EXPECT_EQ(g.wait_starts(1), 1u);
  EXPECT_EQ(g.log.text(), "");
}

// A wait status holds the exit code in bits 8 to 15 and the ending signal in the low 7 bits. So 3
// << 8 (768) is exit 3, while a bare SIGKILL (9) maps to 128 + 9 = 137. Exit 127 is taken as a
// missing library.
TEST(ExitCodes, WaitStatusesMapToTheWindowsForms) {
  struct Case {
    int status;
    std::uint32_t code;
  };
  const Case cases[] = {
      {0, 0},                   // exit 0
      {3 << 8, 3},              // exit 3
      {127 << 8, 0xC0000135u},  // the loader could not find a library
      {SIGSEGV, 0xC0000005u},
      {SIGBUS, 0xC0000005u},
      {SIGABRT, 0xC0000409u},
      {SIGKILL, 128 + SIGKILL},
      {SIGTERM, 128 + SIGTERM},
  };
  for (const auto& c : cases) EXPECT_EQ(b2::platform::exit_code_from_wait_status(c.status), c.code) << c.status;
  EXPECT_EQ(b2::launcher::early_exit_text(0xC0000135u),
            "Jocul s-a inchis imediat dupa pornire (cod -1073741515 / 0xC0000135) (lipseste un DLL de care are "
            "nevoie clientul).\nVerifica antivirusul si incearca o reparare din patcher.");
}

// Signal 0 only probes whether the pid exists. A zombie still answers it, so the probe starts to
// fail only once the child has been reaped, not merely ended.
TEST(ReleasedChildren, AreReapedAndNotEnded) {
  GameFolder g;
  g.place("Brimholt2.exe", "sleep 200");
  auto child = b2::platform::spawn_child(g.dir / "Brimholt2.exe", g.dir);
  ASSERT_TRUE(child) << child.error();
  pid_t pid = child->pid;
  b2::platform::release_child(*child);
  // It runs to its own end, then no zombie stays.
  EXPECT_EQ(::kill(pid, 0), 0);
  bool gone = false;
  // Allows at least 2.5 seconds for a client that sleeps 200 ms.
  for (int i = 0; i < 500 && !gone; ++i) {
    std::this_thread::sleep_for(5ms);
    gone = ::kill(pid, 0) != 0;
  }
  EXPECT_TRUE(gone);
}
