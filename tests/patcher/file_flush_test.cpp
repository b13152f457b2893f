#include "patcher/file_flush.hpp"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "kit/fault_file_system.hpp"
#include "kit/mirror_server.hpp"
#include "platform/os_error.hpp"

namespace b2::patcher {
namespace {

using test::FileOp;

// Writes `count` files through `disk` and hands each to a flusher that
// flushes a volume whole from `from` files on; returns the pass's error.
std::optional<std::string> flush_files(test::FaultFileSystem& disk, int count, std::size_t from) {
  test::TempDir dir;
  auto state = std::make_shared<PassState>();
  FileFlusher flusher(state, from);
  for (int i = 0; i < count; ++i) {
    const auto path = dir / fmt::format("f{}.bin", i);
    auto file = platform::open_file(path, platform::OpenMode::create_truncate, disk);
    EXPECT_TRUE(file);
    if (!file) return "not opened";
    EXPECT_TRUE(file->write(std::string_view("data")));
    flusher.hand(std::move(*file), path, path.filename().string());
  }
  flusher.wait_all();
  return state->take_first_error();
}

TEST(FileFlusher, ManyFilesOnOneVolumeAreFlushedWithIt) {
  struct Case {
    const char* what;
    std::optional<bool> whole;  // the volume's answer; empty: the real disk's
    int files;
    std::size_t volume_flushes, file_flushes;
  };
  const Case cases[] = {
      {"a volume that can be flushed whole, with enough files", true, 8, 1, 0},
      {"too few files for a flush of the volume", true, 3, 0, 3},
      {"a volume that cannot be flushed whole", false, 8, 0, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::FaultFileSystem disk;
    disk.answer_syncs_after_close(true);
    if (c.whole) disk.answer_whole_flush_volume(*c.whole);
    EXPECT_EQ(flush_files(disk, c.files, 4), std::nullopt);
    EXPECT_EQ(disk.calls(FileOp::flush_volume), c.volume_flushes);
    EXPECT_EQ(disk.calls(FileOp::sync), c.file_flushes);
  }
}

TEST(FileFlusher, AFailedFlushOfTheVolumeFailsThePass) {
  test::FaultFileSystem disk({{.op = FileOp::flush_volume, .error = test::kDiskFails}});
  disk.answer_syncs_after_close(true);
  disk.answer_whole_flush_volume(true);
  EXPECT_EQ(flush_files(disk, 6, 4), "Flush error: " + platform::system_error_text(test::kDiskFails));
  EXPECT_EQ(disk.calls(FileOp::sync), 0u);
}

#ifdef __linux__
// This machine's own disk: what a pass on it does, and that the answer and
// the call go together.
TEST(FileFlusher, TheRealVolumeFlushesWholeWhereItSaysSo) {
  test::FaultFileSystem disk;
  EXPECT_EQ(flush_files(disk, 5, 4), std::nullopt);
  EXPECT_EQ(disk.calls(FileOp::flush_volume) + disk.calls(FileOp::sync) / 5, 1u);
}
#endif

}  // namespace
}  // namespace b2::patcher
