#include "app/folders.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kit/mirror_server.hpp"
#include "kit/unprivileged.hpp"
#include "platform/app_folders.hpp"

namespace fs = std::filesystem;
using b2::app::decide_folders;
using b2::app::FolderProbes;
using b2::app::join_folder;
using b2::test::TempDir;

namespace {

FolderProbes probes(std::string exe, bool writable, std::optional<std::string> local) {
  return FolderProbes{
      .executable_folder = [exe] { return exe; },
      .probe_writable = [writable](const std::string&) { return writable; },
      .local_data_folder = [local] { return local; },
  };
}

TEST(JoinFolder, AddsOneSeparator) {
  EXPECT_EQ(join_folder("/opt/b2", "app"), "/opt/b2/app");
  EXPECT_EQ(join_folder("/opt/b2/", "app"), "/opt/b2/app");
  EXPECT_EQ(join_folder("", "Brimholt2"), "Brimholt2");
  EXPECT_EQ(join_folder("/", "x"), "/x");
}

TEST(DecideFolders, WritableExecutableFolderIsTheDataFolder) {
  auto f = decide_folders(probes("/opt/b2", true, "/home/u/.local/share"));
  EXPECT_EQ(f.exe_dir, "/opt/b2");
  EXPECT_EQ(f.data_dir, "/opt/b2");
  EXPECT_EQ(f.client_path, "/opt/b2/app");
}

TEST(DecideFolders, NotWritableFallsBackToTheLocalDataFolder) {
  auto f = decide_folders(probes("/opt/b2", false, "/home/u/.local/share"));
  EXPECT_EQ(f.data_dir, "/home/u/.local/share/Brimholt2");
  EXPECT_EQ(f.client_path, "/home/u/.local/share/Brimholt2/app");
}

TEST(DecideFolders, NoLocalDataFolderFallsBackBelowTheExecutableFolder) {
  auto f = decide_folders(probes("/opt/b2", false, std::nullopt));
  EXPECT_EQ(f.data_dir, "/opt/b2/Brimholt2");
}

TEST(DecideFolders, EmptyLocalDataFolderGivesARelativeFolder) {
  auto f = decide_folders(probes("/opt/b2", false, std::string()));
  EXPECT_EQ(f.data_dir, "Brimholt2");
  EXPECT_EQ(f.client_path, "Brimholt2/app");
}

TEST(WriteProbe, WritableFolderPassesAndLeavesNoProbeFile) {
  TempDir t;
  EXPECT_TRUE(b2::platform::probe_writable(t.path().string()));
  EXPECT_FALSE(fs::exists(t.path() / ".brimholt_write_test"));
}

TEST(WriteProbe, LeftoverProbeFileIsEmptiedAndDeleted) {
  TempDir t;
  std::ofstream(t.path() / ".brimholt_write_test") << "old contents";
  EXPECT_TRUE(b2::platform::probe_writable(t.path().string()));
  EXPECT_FALSE(fs::exists(t.path() / ".brimholt_write_test"));
}

TEST(WriteProbe, MissingFolderAndPlainFileFail) {
  TempDir t;
  EXPECT_FALSE(b2::platform::probe_writable((t.path() / "missing").string()));
  std::ofstream(t.path() / "file") << "x";
  EXPECT_FALSE(b2::platform::probe_writable((t.path() / "file").string()));
}

TEST(WriteProbe, LinkToAFolderIsFollowed) {
  TempDir t;
  fs::create_directory(t.path() / "real");
  fs::create_directory_symlink(t.path() / "real", t.path() / "link");
  EXPECT_TRUE(b2::platform::probe_writable((t.path() / "link").string()));
}

TEST(WriteProbe, ReadOnlyFolderFails) {
  b2::test::as_unprivileged_user([] {
    TempDir t;
    fs::create_directory(t.path() / "ro");
    fs::permissions(t.path() / "ro", fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_FALSE(b2::platform::probe_writable((t.path() / "ro").string()));
  });
}

TEST(WriteProbe, ProbeNameThatIsALinkIsNotFollowed) {
  TempDir t;
  std::ofstream(t.path() / "precious") << "keep me";
  fs::create_symlink(t.path() / "precious", t.path() / ".brimholt_write_test");
  EXPECT_FALSE(b2::platform::probe_writable(t.path().string()));
  std::ifstream in(t.path() / "precious");
  std::string s;
  std::getline(in, s);
  EXPECT_EQ(s, "keep me");
}

TEST(ClientFolder, IsCreatedWithItsParentsAndKeptWhenPresent) {
  TempDir t;
  b2::app::Folders f{t.path().string(), (t.path() / "data").string(), (t.path() / "data" / "app").string()};
  b2::app::create_client_folder(f);
  EXPECT_TRUE(fs::is_directory(t.path() / "data" / "app"));
  std::ofstream(t.path() / "data" / "app" / "kept") << "x";
  b2::app::create_client_folder(f);
  EXPECT_TRUE(fs::exists(t.path() / "data" / "app" / "kept"));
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
