#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "kit/mirror_server.hpp"
#include "platform/app_folders.hpp"
#include "platform/process.hpp"
#include "platform/windows/wide.hpp"

namespace b2::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path child_exe() { return fs::path(win::to_wide(platform::executable_folder())) / B2_WIN_CHILD; }

// Polls until the child has ended; the deadline only stops a hung test.
std::optional<std::uint32_t> wait_exit(ChildProcess& c) {
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto code = poll_exit(c)) return code;
    std::this_thread::sleep_for(5ms);
  }
  return std::nullopt;
}

TEST(WindowsProcess, ChildRunsInTheGivenFolderAndItsExitCodeComesBackWhole) {
  // Codes the hints are keyed by, and plain ones.
  for (std::uint32_t code : {0u, 1u, 0xC0000135u, 0xC0000005u}) {
    test::TempDir dir;
    test::write_file(dir.path() / "code.txt", std::to_string(code));
    auto child = spawn_child(child_exe(), dir.path());
    ASSERT_TRUE(child) << child.error();
    EXPECT_EQ(wait_exit(*child), std::optional<std::uint32_t>(code));
    EXPECT_TRUE(fs::equivalent(fs::path(test::read_file(dir.path() / "seen_cwd.txt")), dir.path()));
    release_child(*child);
  }
}

TEST(WindowsProcess, RunningChildIsListedWithItsPathAndNameAndThenGone) {
  test::TempDir dir;
  test::write_file(dir.path() / "hold", "");
  // A copy of its own, so that children of the other cases running at the
  // same time are not taken for this one.
  const fs::path exe = dir.path() / "Brimholt2.exe";
  fs::copy_file(child_exe(), exe);
  auto child = spawn_child(exe, dir.path());
  ASSERT_TRUE(child) << child.error();
  EXPECT_EQ(poll_exit(*child), std::nullopt);
  auto listed = [&] {
    for (const auto& p : list_processes()) {
      if (p.name == "Brimholt2.exe" && p.exe_path && fs::path(win::to_wide(*p.exe_path)) == exe) return true;
    }
    return false;
  };
  EXPECT_TRUE(listed());
  fs::remove(dir.path() / "hold");
  EXPECT_EQ(wait_exit(*child), std::optional<std::uint32_t>(0));
  EXPECT_FALSE(listed());
  release_child(*child);
}

TEST(WindowsProcess, MissingProgramIsTheSystemsError) {
  test::TempDir dir;
  auto child = spawn_child(dir.path() / "Brimholt2.exe", dir.path());
  ASSERT_FALSE(child);
  EXPECT_TRUE(child.error().ends_with("(os error 2)")) << child.error();
}

}  // namespace
}  // namespace b2::platform
