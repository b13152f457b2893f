// The folders' questions that only Linux asks: the executable's folder from
// /proc, the XDG data folder, and a folder that refuses an unprivileged
// writer. The Windows answers are tested in tests/windows/platform_test.cpp.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kit/mirror_server.hpp"
#include "kit/unprivileged.hpp"
#include "platform/app_folders.hpp"

namespace fs = std::filesystem;
using b2::test::TempDir;

namespace {

TEST(WriteProbe, ReadOnlyFolderFails) {
  b2::test::as_unprivileged_user([] {
    TempDir t;
    fs::create_directory(t.path() / "ro");
    fs::permissions(t.path() / "ro", fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_FALSE(b2::platform::probe_writable((t.path() / "ro").string()));
  });
}

TEST(SystemProbes, ExecutableFolderIsThisTestsFolder) {
  auto exe = fs::read_symlink("/proc/self/exe");
  EXPECT_EQ(b2::platform::executable_folder(), exe.parent_path().string());
}

TEST(SystemProbes, LocalDataFolderFollowsXdgThenHome) {
  const char* old_xdg = std::getenv("XDG_DATA_HOME");
  const char* old_home = std::getenv("HOME");
  std::optional<std::string> saved_xdg = old_xdg ? std::optional<std::string>(old_xdg) : std::nullopt;
  std::optional<std::string> saved_home = old_home ? std::optional<std::string>(old_home) : std::nullopt;
  struct Case {
    const char* xdg;  // nullptr: unset
    const char* home;
    std::optional<std::string> want;
  };
  for (const auto& c : std::vector<Case>{{"/x/data", "/home/u", "/x/data"},
                                         {nullptr, "/home/u", "/home/u/.local/share"},
                                         {"", "/home/u", "/home/u/.local/share"},
                                         {nullptr, nullptr, std::nullopt},
                                         {"", "", std::nullopt}}) {
    c.xdg ? ::setenv("XDG_DATA_HOME", c.xdg, 1) : ::unsetenv("XDG_DATA_HOME");
    c.home ? ::setenv("HOME", c.home, 1) : ::unsetenv("HOME");
    EXPECT_EQ(b2::platform::user_data_folder(), c.want)
        << (c.xdg ? c.xdg : "(unset)") << " " << (c.home ? c.home : "(unset)");
  }
  saved_xdg ? ::setenv("XDG_DATA_HOME", saved_xdg->c_str(), 1) : ::unsetenv("XDG_DATA_HOME");
  saved_home ? ::setenv("HOME", saved_home->c_str(), 1) : ::unsetenv("HOME");
}

}  // namespace
