/*
 * Checks that injected faults hit just the calls their filters select while other operations still
 * reach the real disk. The first test sends five equal writes through each row of a fault table
 * and compares the answers one by one; the second calls path operations directly and then reads
 * the counters. Each row gets a new FaultFileSystem, so its skip and times counts start from zero.
 */
#include "kit/fault_file_system.hpp"

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kit/mirror_server.hpp"

namespace b2::test {
namespace {

namespace fs = std::filesystem;
using platform::OpenMode;

// What five writes of "abcd" to `name` answer: the byte count, or -errno.
std::vector<long> five_writes(FaultFileSystem& disk, const fs::path& name) {
  auto file = platform::open_file(name, OpenMode::create_truncate, disk);
  EXPECT_TRUE(file.has_value());
  std::vector<long> out;
  for (int i = 0; i < 5; ++i) {
    auto n = file->write(std::string_view("abcd"));
    // A failure is stored negated so that it stays distinct from a byte count, even from the 0 of
    // a write that accepts nothing.
    out.push_back(n ? static_cast<long>(*n) : -n.error());
  }
  return out;
}

TEST(FaultFileSystem, FaultsChooseTheirCallsBySuffixSkipTimesAndAccept) {
  struct Case {
    const char* what;
    FileFault fault;
    // One answer per write. With skip = 1 and times = 1 the first write passes, the second fails
    // and the rest pass.
    std::vector<long> answers;
  } cases[] = {
      {"for ever", {.op = FileOp::write, .path_suffix = "b.bin", .error = ENOSPC}, {-ENOSPC, -ENOSPC, -ENOSPC, -ENOSPC, -ENOSPC}},
      {"after two", {.op = FileOp::write, .error = EIO, .skip = 2}, {4, 4, -EIO, -EIO, -EIO}},
      {"once", {.op = FileOp::write, .error = EIO, .skip = 1, .times = 1}, {4, -EIO, 4, 4, 4}},
      {"part of each", {.op = FileOp::write, .accept = 3}, {3, 3, 3, 3, 3}},
      {"nothing taken", {.op = FileOp::write, .times = 2, .accept = 0}, {0, 0, 4, 4, 4}},
      {"another file", {.op = FileOp::write, .path_suffix = "other.bin"}, {4, 4, 4, 4, 4}},
      {"another operation", {.op = FileOp::sync}, {4, 4, 4, 4, 4}},
  };
  TempDir dir;
  for (const auto& c : cases) {
    FaultFileSystem disk({c.fault});
    EXPECT_EQ(five_writes(disk, dir / "b.bin"), c.answers) << c.what;
  }
}

TEST(FaultFileSystem, PathOperationsFailWithTheirErrorAndTheRestReachTheDisk) {
  TempDir dir;
  write_file(dir / "a", "x");
  FaultFileSystem disk({{.op = FileOp::rename, .path_suffix = "/a", .error = EXDEV}});
  EXPECT_EQ(disk.rename(dir / "a", dir / "b"), (platform::OsResult<void>(std::unexpected(EXDEV))));
  // The source must still be there: an injected failure replaces the real rename instead of
  // following it.
  EXPECT_TRUE(fs::exists(dir / "a"));
  EXPECT_TRUE(disk.create_directories(dir / "c/d").has_value());
  EXPECT_TRUE(fs::is_directory(dir / "c/d"));
  EXPECT_EQ(disk.calls(FileOp::rename), 1u);
  EXPECT_EQ(disk.injected(FileOp::rename), 1u);
  EXPECT_EQ(disk.injected(FileOp::create_directories), 0u);
}

}  // namespace
}  // namespace b2::test
