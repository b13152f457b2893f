/*
 * Checks how a folder's mount point is found and how the space of its volume is read. The mount
 * point cases replace the system's device lookup with a table, so the walk runs on a made-up disk
 * layout; the volume case uses a real temporary folder and compares the answer with stat. Results
 * arrive as a value or an error text, so success is asserted, with that text as the message,
 * before the value is read.
 */
#include "platform/disk_space.hpp"

#include <sys/stat.h>

#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kit/mirror_server.hpp"

namespace b2::platform {
namespace {

namespace fs = std::filesystem;

// Folders that exist, with the device each is on; everything else is missing.
DeviceQuery devices(std::map<std::string, std::uint64_t> table, std::vector<std::string>* asked = nullptr) {
  // The closure owns the table, so it may outlive the map passed in, but `asked` stays a plain
  // pointer and has to outlive the query. ENOENT for an unlisted path is what sends the walk up to
  // the parent.
  return [table = std::move(table), asked](const fs::path& p) -> std::expected<std::uint64_t, int> {
    if (asked) asked->push_back(p.string());
    auto it = table.find(p.string());
    if (it == table.end()) return std::unexpected(ENOENT);
    return it->second;
  };
}

TEST(MountPoint, NearestExistingAncestorThenUpOnTheSameDevice) {
  // "/" is one file system, /mnt/game another, /mnt/game/b2/mods a third.
  const std::map<std::string, std::uint64_t> disk = {
      {"/", 1},
      {"/mnt", 1},
      {"/mnt/game", 2},
      {"/mnt/game/b2", 2},
      {"/mnt/game/b2/client", 2},
      {"/mnt/game/b2/mods", 3},
      {"/home", 1},
      {"/home/p", 1},
  };
  const std::pair<const char*, const char*> cases[] = {
      {"/mnt/game/b2/client", "/mnt/game"},
      {"/mnt/game", "/mnt/game"},
      // Not created yet: judged by the folder it would be made in.
      {"/mnt/game/b2/new/deeper", "/mnt/game"},
      {"/mnt/game/b2/mods", "/mnt/game/b2/mods"},
      {"/home/p/game", "/"},
      {"/", "/"},
  };
  for (const auto& [folder, want] : cases) {
    // For /mnt/game/b2/new/deeper two lookups fail, /mnt/game/b2 answers device 2, and so does
    // /mnt/game; /mnt is on device 1, so the walk ends at /mnt/game.
    auto got = mount_point_of(folder, devices(disk));
    ASSERT_TRUE(got) << folder << ": " << got.error();
    EXPECT_EQ(*got, fs::path(want)) << folder;
  }
}

TEST(MountPoint, NothingThatAnswersIsTheSystemsError) {
  std::vector<std::string> asked;
  auto got = mount_point_of("/a/b", devices({}, &asked));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "No such file or directory (os error 2)");
  // Each ancestor is asked once, from the folder up to the root, before the walk gives up.
  EXPECT_EQ(asked, (std::vector<std::string>{"/a/b", "/a", "/"}));
}

TEST(VolumeSpace, RealFolderItsMountPointAndAMissingOne) {
  test::TempDir dir;
  // Left uncreated, so volume_path has to climb to a folder that exists.
  const fs::path game = dir / "game/not/yet";
  auto mount = volume_path(game);
  ASSERT_TRUE(mount) << mount.error();
  // An ancestor of the folder on the same file system.
  const fs::path real = fs::canonical(dir.path());
  EXPECT_TRUE(real.string().starts_with(mount->string())) << *mount;
  struct stat a {
  }, b{};
  ASSERT_EQ(::stat(real.c_str(), &a), 0);
  ASSERT_EQ(::stat(mount->c_str(), &b), 0);
  EXPECT_EQ(a.st_dev, b.st_dev);
  // The root has no parent to compare with, so this check is for other mount points only.
  if (mount->has_relative_path()) {
    ASSERT_EQ(::stat(mount->parent_path().c_str(), &b), 0);
    EXPECT_NE(a.st_dev, b.st_dev) << "the walk stopped below the mount point";
  }

  auto space = volume_space(dir.path());
  ASSERT_TRUE(space) << space.error();
  EXPECT_GT(space->total_bytes, 0u);
  EXPECT_LE(space->free_bytes, space->total_bytes);
  // Unlike volume_path, volume_space does not climb: a missing folder is an error.
  auto missing = volume_space(dir / "b2-no-such-folder/x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace b2::platform
