/*
 * Checks the Windows file layer on real files in a temporary folder, and the patcher's retry and
 * hashing code that runs on top of it. Sharing conflicts are produced by ExclusiveHold, a handle
 * that admits no other opener. The retry tests install a recording clock before the retried call
 * and then compare the pauses it was asked for. Failures are judged by their Windows error code,
 * through the same predicates the program uses.
 */
#include <windows.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kit/fake_clock.hpp"
#include "kit/mirror_server.hpp"
#include "patcher/decompress.hpp"
#include "patcher/file_check.hpp"
#include "patcher/file_io.hpp"
#include "platform/file_system.hpp"
#include "platform/os_error.hpp"
#include "platform/path_text.hpp"

namespace b2::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Another process's hold on a file: opened with no sharing at all.
struct ExclusiveHold {
  // Owned by this object; INVALID_HANDLE_VALUE means that the open failed or the hold was already
  // let go.
  HANDLE h;
  // The share mode of 0 makes every later open for reading, writing or deletion fail with a
  // sharing violation while the handle lives. The file must exist, because OPEN_EXISTING does not
  // create it.
  explicit ExclusiveHold(const fs::path& p)
      : h(CreateFileW(p.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  ~ExclusiveHold() { release(); }
  // Resetting the handle makes a second call harmless, so a test may end the hold early and still
  // leave the destructor to run.
  void release() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    h = INVALID_HANDLE_VALUE;
  }
};

TEST(WindowsFileSystem, AnOpenFileMayBeReadWrittenAndDeletedByOthers) {
  test::TempDir dir;
  // The bytes C3 BC are the UTF-8 form of a u with diaeresis, so the name also has to survive the
  // conversion to a wide path.
  const fs::path p = dir.path() / path_from_utf8("m\xC3\xBCller.zst");
  test::write_file(p, "abc");
  auto reader = open_file(p, OpenMode::read);
  ASSERT_TRUE(reader) << system_error_text(reader.error());
  // A second writer and a deletion while the reader holds the file.
  auto writer = open_file(p, OpenMode::append);
  ASSERT_TRUE(writer) << system_error_text(writer.error());
  // Windows allows this only if both open handles were opened with delete sharing.
  EXPECT_TRUE(file_system().unlink(p));
  char buf[8];
  auto n = reader->read(buf);
  ASSERT_TRUE(n);
  // The reader's handle keeps the content alive after the name has been unlinked.
  EXPECT_EQ(std::string(buf, *n), "abc");
}

TEST(WindowsFileSystem, MetadataRenameAndRemoval) {
  test::TempDir dir;
  FileSystem& disk = file_system();
  const fs::path nested = dir.path() / "a" / "b" / "c";
  ASSERT_TRUE(disk.create_directories(nested));
  ASSERT_TRUE(disk.create_directories(nested));  // already there
  test::write_file(nested / "old", "12345");
  test::write_file(nested / "new", "x");
  ASSERT_TRUE(disk.rename(nested / "new", nested / "old"));  // replaces
  auto info = disk.info(nested / "old");
  ASSERT_TRUE(info);
  // The 1 byte of "new" took the place of the 5 bytes of "old", so the size tells which content
  // survived.
  EXPECT_EQ(info->size, 1u);
  EXPECT_FALSE(info->is_directory);
  EXPECT_TRUE(disk.info(nested)->is_directory);
  EXPECT_TRUE(disk.remove(nested / "old"));
  EXPECT_TRUE(disk.remove(nested / "old"));  // nothing there is no failure
  // The same call removes a folder, which is empty by now.
  EXPECT_TRUE(disk.remove(nested));
  auto gone = disk.info(nested);
  ASSERT_FALSE(gone);
  EXPECT_TRUE(is_not_found(gone.error())) << gone.error();
  // Unlike remove, unlink reports a missing file as a failure.
  auto missing = disk.unlink(dir.path() / "missing");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(is_not_found(missing.error()));
}

TEST(WindowsFileSystem, CreateTruncatesAndAppendAddsAtTheEnd) {
  test::TempDir dir;
  const fs::path p = dir.path() / "f";
  test::write_file(p, "longer text");
  {
    // The 11 bytes already there must go: "ab" written over them without truncation would leave
    // "abnger text". The inner block closes this handle before the append starts.
    auto w = open_file(p, OpenMode::create_truncate);
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->write(std::string_view("ab")));
  }
  {
    auto a = open_file(p, OpenMode::append);
    ASSERT_TRUE(a);
    ASSERT_TRUE(a->write(std::string_view("cd")));
    EXPECT_TRUE(a->sync());
  }
  EXPECT_EQ(test::read_file(p), "abcd");
  // Append does not create the file; a missing one is an error.
  auto none = open_file(dir.path() / "missing", OpenMode::append);
  ASSERT_FALSE(none);
  EXPECT_TRUE(is_not_found(none.error()));
}

TEST(WindowsFileSystem, HeldByAnotherProcessIsCode32AndRetried) {
  test::TempDir dir;
  const fs::path p = dir.path() / "held.zst";
  test::write_file(p, "z");
  ExclusiveHold hold(p);
  ASSERT_NE(hold.h, INVALID_HANDLE_VALUE);
  auto first = open_file(p, OpenMode::read);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), ERROR_SHARING_VIOLATION);
  EXPECT_TRUE(is_in_use_or_denied(first.error()));
  // Access denied is classed with the sharing violation, while a missing file is not.
  EXPECT_TRUE(is_in_use_or_denied(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(is_in_use_or_denied(ERROR_FILE_NOT_FOUND));

  // The hold ends after the second pause: the third attempt opens the file.
  test::RecordingClock clock;
  // From here until the end of the scope the pauses of the retry go to the recording clock.
  test::ScopedClock scoped(clock);
  int attempts = 0;
  auto opened = patcher::retry_file_op("Failed to open zst", [&] {
    // Attempts 1 and 2 meet the hold and are followed by pauses of 50 and 150 ms. The third lets
    // go just before it opens, so no further pause is recorded.
    if (++attempts == 3) hold.release();
    return patcher::open_read(p);
  });
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(attempts, 3);
  EXPECT_EQ(clock.slept(), (std::vector<std::chrono::milliseconds>{50ms, 150ms}));
}

TEST(WindowsFileSystem, AHoldThatOutlastsEveryPauseEndsWithTheSystemsText) {
  test::TempDir dir;
  const fs::path p = dir.path() / "held.zst";
  test::write_file(p, "z");
  ExclusiveHold hold(p);
  test::RecordingClock clock;
  test::ScopedClock scoped(clock);
  auto opened = patcher::retry_file_op("Failed to open zst", [&] { return patcher::open_read(p); });
  ASSERT_FALSE(opened);
  // The caller's label comes first and the system's text for the last error follows it.
  EXPECT_EQ(opened.error(), "Failed to open zst: " + system_error_text(ERROR_SHARING_VIOLATION));
  // The full schedule is four growing pauses, 1500 ms in total, before the error is handed back.
  EXPECT_EQ(clock.slept(), (std::vector<std::chrono::milliseconds>{50ms, 150ms, 400ms, 900ms}));
}

TEST(WindowsFileSystem, ThreadsThatHashedFilesEndCleanly) {
  // Each thread keeps its hashing state between files; ending the threads
  // must release it without touching freed storage.
  test::TempDir dir;
  test::write_file(dir.path() / "f", test::seeded_text(7, 200000));
  const auto expected = patcher::hash_file(dir.path() / "f");
  ASSERT_TRUE(expected) << expected.error();
  // The threads of a round have all ended before the next round starts, so hashing state is built
  // up and torn down four times over.
  for (int round = 0; round < 4; ++round) {
    std::vector<std::thread> threads;
    std::atomic<int> same{0};
    for (int i = 0; i < 8; ++i) {
      threads.emplace_back([&] {
        // The whole result is compared, so a thread whose hashing failed does not count as a
        // match. The threads only count; the check itself runs on the test's own thread after the
        // joins.
        if (patcher::hash_file(dir.path() / "f") == expected) ++same;
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(same.load(), 8);
  }
}

}  // namespace
}  // namespace b2::platform
