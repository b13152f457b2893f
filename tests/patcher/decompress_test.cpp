/*
 * Runs the zstd decoders on real files in a temporary folder and checks what is left there: the
 * target, the compressed copy and the side file. The decoders take the expected plain size, which
 * bounds the output while decoding and is compared with the total at the end. With the copy on
 * disk, a success or a size mismatch deletes it, while a broken stream leaves it. Tests that look
 * at pauses install a recording clock before the call.
 */
#include "patcher/decompress.hpp"

#include <filesystem>
#include <vector>

#include <gtest/gtest.h>
#include <zstd_errors.h>

#include "kit/fake_clock.hpp"
#include "kit/mirror_server.hpp"
#include "patcher/b_test_util.hpp"
#include "platform/process.hpp"

namespace b2::patcher {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using test::read_file;
using test::write_file;

using Decompress = test::CopyAndTarget;

TEST_F(Decompress, WritesTheTargetAndDeletesTheCopy) {
  const std::string plain = test::pattern(300'000);
  write_file(zst_path, test::zst(plain));
  ASSERT_EQ(decompress_zst_file(zst_path, target, plain.size()), Status{});
  EXPECT_EQ(read_file(target), plain);
  EXPECT_FALSE(fs::exists(zst_path));
}

TEST_F(Decompress, ReplacesAnOldTargetAndLeavesNoSideFile) {
  // The old target is longer than the new content, so a tail left over from it would show. The
  // stale side file already has the name this process uses and must neither block the replacement
  // nor survive it.
  write_file(target, std::string(500'000, 'o'));
  write_file(side_file_path(target), "stale side file");
  write_file(zst_path, test::zst("new"));
  ASSERT_EQ(decompress_zst_file(zst_path, target, 3), Status{});
  EXPECT_EQ(read_file(target), "new");
  EXPECT_FALSE(fs::exists(side_file_path(target)));
}

TEST_F(Decompress, TwoFramesAreDecodedInOrder) {
  write_file(zst_path, test::zst("first frame|") + test::zst("second frame"));
  // 24 is the sum over both frames, 12 + 12 bytes: the expected size covers the whole output, not
  // one frame.
  ASSERT_EQ(decompress_zst_file(zst_path, target, 24), Status{});
  EXPECT_EQ(read_file(target), "first frame|second frame");
}

TEST_F(Decompress, UnflushedCopyHashesWhatItWrote) {
  const std::string big = test::pattern(300'000);
  struct Case {
    const char* what;
    std::string compressed;
    std::string plain;
  };
  // Empty text still compresses to a valid frame, so the first case succeeds with an expected size
  // of 0; a file of zero bytes is an error, as BrokenStreams shows.
  const Case cases[] = {
      {"empty", test::zst(""), ""},
      {"one frame over many buffers", test::zst(big), big},
      {"two frames", test::zst("first frame|") + test::zst(big), "first frame|" + big},
  };
  for (const auto& c : cases) {
    write_file(zst_path, c.compressed);
    auto decoded = decompress_zst_unflushed(zst_path, target, c.plain.size());
    ASSERT_TRUE(decoded) << c.what << ": " << decoded.error();
    EXPECT_TRUE(decoded->file) << c.what;
    EXPECT_EQ(decoded->hash, test::xxh3(c.plain)) << c.what;
    // The result is still alive here, so the content has to be readable before the file it holds
    // is closed.
    EXPECT_EQ(read_file(target), c.plain) << c.what;
    EXPECT_FALSE(fs::exists(zst_path)) << c.what;
  }
}

TEST_F(Decompress, BrokenStreams) {
  const std::string plain = test::pattern(200'000);
  const std::string whole = test::zst(plain);
  // Asking the library for the text keeps the test independent of its wording. After a complete
  // frame the decoder takes the next bytes for a new frame header, and these lack the magic
  // number.
  const std::string garbage_name = ZSTD_getErrorString(ZSTD_error_prefix_unknown);
  struct Case {
    const char* what;
    std::string bytes;
    std::string error;
  } cases[] = {
      {"zero bytes", "", "Zstd decompress error: incomplete frame"},
      {"cut inside a frame", whole.substr(0, whole.size() / 2), "Zstd decompress error: incomplete frame"},
      {"trailing garbage", whole + "this is not a zstd frame", "Zstd decompress error: " + garbage_name},
  };
  for (const auto& c : cases) {
    write_file(zst_path, c.bytes);
    EXPECT_EQ(decompress_zst_file(zst_path, target, plain.size()), fail(c.error)) << c.what;
    EXPECT_TRUE(fs::exists(zst_path)) << c.what << ": the copy stays";
    // What was decoded so far is in the target.
    std::string got = read_file(target);
    // How much is written before the error is left open, so any prefix of the plain text passes,
    // an empty one included; a wrong or misplaced byte does not.
    EXPECT_EQ(got, plain.substr(0, got.size())) << c.what;
  }
}

TEST_F(Decompress, CopyInMemoryDecodesAsTheCopyOnDisk) {
  const std::string plain = test::pattern(200'000);
  const std::string whole = test::zst(plain);
  std::string bomb;
  for (int i = 0; i < 64; ++i) bomb += test::zst(std::string(1u << 16, '\0'), 1);
  // Against the expected 200,000 bytes, the two frames give 12 + 199,988 and match, the short one
  // gives 199,999, and the bomb would give 64 * 65,536 = 4,194,304, passing the limit in its
  // fourth frame.
  const std::pair<const char*, std::string> cases[] = {
      {"whole", whole},
      {"two frames", test::zst("first frame|") + test::zst(plain.substr(12))},
      {"zero bytes", ""},
      {"cut inside a frame", whole.substr(0, whole.size() / 2)},
      {"trailing garbage", whole + "this is not a zstd frame"},
      {"short", test::zst(plain.substr(1))},
      {"past the expected size", bomb},
  };
  const fs::path in_memory = dir / "b.pak";
  for (const auto& [what, bytes] : cases) {
    SCOPED_TRACE(what);
    write_file(zst_path, bytes);
    auto on_disk = decompress_zst_unflushed(zst_path, target, plain.size());
    auto held = decompress_zst_buffer_unflushed(bytes, in_memory, plain.size());
    ASSERT_EQ(on_disk.has_value(), held.has_value());
    if (on_disk) {
      EXPECT_EQ(held->hash, on_disk->hash);
    } else {
      EXPECT_EQ(held.error(), on_disk.error());
    }
    // Compared after failures too: both decoders must have written the same bytes by the time they
    // stop.
    EXPECT_EQ(read_file(in_memory), read_file(target));
    // Broken streams leave the copy behind; where it is already deleted, remove does nothing.
    fs::remove(zst_path);
  }
}

TEST_F(Decompress, ShortOutputIsASizeMismatch) {
  write_file(zst_path, test::zst(std::string(1000, 'x')));
  EXPECT_EQ(decompress_zst_file(zst_path, target, 1024),
            fail("Decompressed size mismatch: got 1000 bytes, expected 1024 (corrupt .zst on server)"));
  // The frame itself is sound and only its length is wrong, so unlike in BrokenStreams the copy
  // goes; the 1000 decoded bytes stay in the target.
  EXPECT_FALSE(fs::exists(zst_path));
  EXPECT_EQ(fs::file_size(target), 1000u);
}

TEST_F(Decompress, StopsAsSoonAsTheOutputPassesTheExpectedSize) {
  // 256 frames of 1 MiB of zeros each fit in a few kilobytes.
  const std::string frame = test::zst(std::string(1u << 20, '\0'), 1);
  std::string bomb;
  for (int i = 0; i < 256; ++i) bomb += frame;
  write_file(zst_path, bomb);
  // Where decoding stopped is no measure of the copy: the text says only
  // what is known.
  EXPECT_EQ(decompress_zst_file(zst_path, target, 1000),
            fail("Decompressed size mismatch: got more than 1000 bytes, expected 1000 (corrupt .zst on server)"));
  // Output past the expected size must be held back before it is written, not cut off afterwards
  // by the caller.
  EXPECT_LE(fs::file_size(target), 1000u);
  EXPECT_FALSE(fs::exists(zst_path));
}

TEST_F(Decompress, FolderWhereTheFileGoesStaysAndFails) {
  // The empty folder is a case of its own because a plain fs::remove would delete it and let the
  // file be created.
  for (bool empty : {false, true}) {
    SCOPED_TRACE(empty ? "empty folder" : "folder with a file");
    fs::create_directories(target);
    if (!empty) write_file(target / "player.txt", "mine");
    write_file(zst_path, test::zst("new"));
    EXPECT_EQ(decompress_zst_file(zst_path, target, 3), fail("Failed to create output: " + test::folder_in_the_way()));
    ASSERT_TRUE(fs::is_directory(target));
    if (!empty) {
      EXPECT_EQ(read_file(target / "player.txt"), "mine");
    }
    EXPECT_FALSE(fs::exists(side_file_path(target)));
    fs::remove_all(target);
  }
}

TEST_F(Decompress, MissingCopyFailsAtOnceWithoutTouchingTheTarget) {
  write_file(target, "old");
  test::RecordingClock clock;
  test::ScopedClock use_clock(clock);
  FileOpRetry retry;
  // The copy is opened before the target is moved aside, and a missing file is not worth a retry,
  // so no pause is recorded.
  EXPECT_EQ(decompress_zst_file(zst_path, target, 3, retry), fail("Failed to open zst: " + test::not_found()));
  EXPECT_TRUE(clock.slept().empty());
  EXPECT_EQ(read_file(target), "old");
}

TEST_F(Decompress, SideFileName) {
  // For process 4711 this gives ui.dat.bak4711, next to the target.
  EXPECT_EQ(side_file_path(dir / "ui.dat"), dir / ("ui.dat.bak" + std::to_string(platform::current_process_id())));
}

TEST(RetryFileOp, ProductionPausesAddUpTo1500ms) {
  FileOpRetry retry;
  milliseconds total{0};
  for (auto p : retry.pauses) total += p;
  // Four pauses allow five attempts; 50 + 150 + 400 + 900 ms make up the total.
  EXPECT_EQ(retry.pauses.size(), 4u);
  EXPECT_EQ(total, milliseconds{1500});
}

}  // namespace
}  // namespace b2::patcher
