#include "app/folders.hpp"

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kit/mirror_server.hpp"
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

}  // namespace
