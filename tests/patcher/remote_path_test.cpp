/*
 * Checks through tables how manifest names become URL paths and how compressed copies are named.
 */
#include "patcher/remote_path.hpp"

#include <gtest/gtest.h>

namespace b2::patcher {
namespace {

// Bytes are encoded without a UTF-8 check, so a lone 0xFF becomes %FF, and empty segments survive.
TEST(RemotePath, EncodesEachSegmentOverItsBytes) {
  const std::pair<const char*, const char*> cases[] = {
      {"Data\\Maps\\new map+1.pak", "Data/Maps/new%20map%2B1.pak"},
      {"pack/\xC3\xA9.bin", "pack/%C3%A9.bin"},
      {"a\\b c.pak", "a/b%20c.pak"},
      {"~x_y-z.txt", "~x_y-z.txt"},
      {"100%.txt", "100%25.txt"},
      {"a//b/", "a//b/"},
      {"q?x#y&z=1", "q%3Fx%23y%26z%3D1"},
      {"\xff", "%FF"},
      {"", ""},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(remote_path(name), want) << name;
}

// A name without an extension gets two dots. The leading dot of ".hidden" starts no extension,
// while "..a" has the extension ".a".
TEST(CompressedCopy, NameTable) {
  const std::pair<const char*, const char*> cases[] = {
      {"a.dll", "a.dll.zst"},      {"x.tar.gz", "x.tar.gz.zst"}, {"readme", "readme..zst"},
      {".hidden", ".hidden..zst"}, {"name.", "name..zst"},       {"..a", "..a.zst"},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(compressed_copy_name(name), want) << name;
}

TEST(CompressedCopy, LiesBesideTheTarget) {
  EXPECT_EQ(compressed_copy_path("/g/Data/readme"), std::filesystem::path("/g/Data/readme..zst"));
  EXPECT_EQ(compressed_copy_path("/g/a.pak"), std::filesystem::path("/g/a.pak.zst"));
}

}  // namespace
}  // namespace b2::patcher
