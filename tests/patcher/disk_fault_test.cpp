// The pass on a disk that fails: writes, flushes and renames that the system
// refuses end the pass with the text of the step that failed, and nothing
// that was not written whole is counted as done.

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "kit/fault_file_system.hpp"
#include "pass_fixture.hpp"
#include "pass_test_util.hpp"
#include "patcher/decompress.hpp"
#include "patcher/patch_pass.hpp"
#include "platform/os_error.hpp"

using namespace b2;
using namespace b2::patcher;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::FileFault;
using test::FileOp;

namespace {

class DiskFaults : public test::PassFixture {
 protected:
  void SetUp() override {
    // big.pak's compressed copy is larger than the write buffer, small.txt's
    // fits in it; plain.bin is published without one.
    add_file("data/big.pak", test::content_of("big", 200'000));
    add_file("small.txt", "a few bytes\n");
    add_file("plain.bin", test::content_of("plain", 40'000));
    publish({"--no-zst", "plain.bin", "--delete", "legacy/old.pak"});
  }

  // A client folder of its own, with a file of the delete list in it.
  fs::path fresh_client(const std::string& name) {
    fs::path dir = root / name;
    fs::create_directories(dir / "legacy");
    test::write_file(dir / "legacy/old.pak", "old");
    return dir;
  }

  Result<PatchResult> run(const fs::path& dir, test::EventRecorder& events) {
    // Every compressed copy goes to the disk, as a large file's does, so
    // that the faults can find its writes.
    PassSettings settings = pass_settings();
    settings.update.memory_copy_limit = 0;
    auto task = rt::spawn([&, dir, settings] { return run_patch_with(events.sink(), dir, settings); });
    if (!task.wait_for(60s)) {
      ADD_FAILURE() << "the pass did not end";
      std::abort();
    }
    return *task.wait();
  }

  test::LogCapture logs;
};

std::string os_text(int errnum) { return platform::system_error_text(errnum); }

}  // namespace

TEST_F(DiskFaults, AFailedWriteOrFlushFailsThePassWithTheTextOfItsStep) {
  struct Case {
    const char* what;
    FileFault fault;
    std::string error;
    // Whether a flush may wait until the file is closed; empty: the
    // system's answer. False: each file is flushed through its writing
    // handle as it comes, not once the pass has written them all.
    std::optional<bool> syncs_after_close{};
  };
  const std::vector<Case> cases = {
      {"the disk fills while a download is written",
       {.op = FileOp::write, .path_suffix = "data/big.pak.zst", .error = test::kDiskFull},
       "Write error: " + os_text(test::kDiskFull) + " (after 6 retries)"},
      {"the last bytes of a download cannot be written",
       {.op = FileOp::write, .path_suffix = "small.txt.zst", .error = test::kDiskFull},
       "Flush error: " + os_text(test::kDiskFull) + " (after 6 retries)"},
      {"a write of a download takes no byte",
       {.op = FileOp::write, .path_suffix = "data/big.pak.zst", .accept = 0},
       "Write error: " + os_text(platform::short_write_error()) + " (after 6 retries)"},
      {"the disk fails under a plain download",
       {.op = FileOp::write, .path_suffix = "plain.bin", .error = test::kDiskFails},
       "Write error: " + os_text(test::kDiskFails) + " (after 6 retries)"},
      {"the disk fails under the decoded file",
       {.op = FileOp::write, .path_suffix = "data/big.pak", .error = test::kDiskFails},
       "Zstd decompress error: " + os_text(test::kDiskFails) + " (after 6 retries)"},
      {"the disk fills once the decoded file is half written",
       {.op = FileOp::write, .path_suffix = "data/big.pak", .error = test::kDiskFull, .skip = 10},
       "Zstd decompress error: " + os_text(test::kDiskFull) + " (after 6 retries)"},
      {"the flush to the disk finds it full",
       {.op = FileOp::sync, .path_suffix = "data/big.pak", .error = test::kDiskFull},
       "Flush error: " + os_text(test::kDiskFull)},
      {"the flush to the disk fails",
       {.op = FileOp::sync, .path_suffix = "small.txt", .error = test::kDiskFails},
       "Flush error: " + os_text(test::kDiskFails)},
      // The flush of a closed file opens it again, after its first opening
      // for writing.
      {"the written file cannot be opened again for its flush",
       {.op = FileOp::open, .path_suffix = "small.txt", .error = test::kDiskFails, .skip = 1, .times = 1},
       "Flush error: " + os_text(test::kDiskFails),
       true},
      {"the flush through the writing handle finds the disk full",
       {.op = FileOp::sync, .path_suffix = "data/big.pak", .error = test::kDiskFull},
       "Flush error: " + os_text(test::kDiskFull),
       false},
      {"the flush through the writing handle fails",
       {.op = FileOp::sync, .path_suffix = "small.txt", .error = test::kDiskFails},
       "Flush error: " + os_text(test::kDiskFails),
       false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    client = fresh_client(fmt::format("client{}", n++));
    test::EventRecorder events;
    {
      test::FaultFileSystem disk({c.fault});
      if (c.syncs_after_close) disk.answer_syncs_after_close(*c.syncs_after_close);
      test::ScopedFileSystem use_disk(disk);
      auto r = run(client, events);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
      EXPECT_GT(disk.injected(c.fault.op), 0u);
    }
    EXPECT_EQ(logs.lines().back(), "ERROR Patching failed: " + c.error);
    for (const auto& p : events.payloads()) EXPECT_EQ(p.find(R"("status":"complete")"), std::string::npos) << p;
    EXPECT_TRUE(fs::exists(client / "legacy/old.pak")) << "a failed pass deletes nothing";

    // What the failed pass left is not taken for done: with the disk well
    // again, the next pass checks every file and brings in what is not whole.
    test::EventRecorder again;
    auto r = run(client, again);
    ASSERT_TRUE(r) << r.error();
    expect_client_matches();
  }
}

TEST_F(DiskFaults, AFailedRenameOfTheOldFileIsOverwrittenInPlace) {
  // Moving the outdated file aside fails (another device, a failing or full
  // disk): the new content is written over it under its own name.
  for (int error : {test::kCrossDevice, test::kDiskFails, test::kDiskFull}) {
    SCOPED_TRACE(os_text(error));
    client = fresh_client(fmt::format("client-rename{}", error));
    test::write_file(client / "data/big.pak", "an outdated build");
    test::EventRecorder events;
    test::FaultFileSystem disk({{.op = FileOp::rename, .path_suffix = "data/big.pak", .error = error}});
    test::ScopedFileSystem use_disk(disk);
    auto r = run(client, events);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->message, "Updated 3 of 3 files.");
    EXPECT_EQ(disk.injected(FileOp::rename), 1u);
    expect_client_matches();
    EXPECT_FALSE(fs::exists(side_file_path(client / "data/big.pak")));
  }
}

TEST_F(DiskFaults, WritesThatTakePartOfTheirBytesStillWriteEveryFileWhole) {
  client = fresh_client("client-short");
  test::EventRecorder events;
  test::FaultFileSystem disk({{.op = FileOp::write, .accept = 1000}});
  test::ScopedFileSystem use_disk(disk);
  auto r = run(client, events);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->message, "Updated 3 of 3 files.");
  EXPECT_GT(disk.injected(FileOp::write), 0u);
  expect_client_matches();
}

TEST_F(DiskFaults, ATargetThatCannotBeCreatedFailsAfterEveryAttempt) {
  client = fresh_client("client-create");
  test::EventRecorder events;
  test::FaultFileSystem disk({{.op = FileOp::open, .path_suffix = "small.txt", .error = test::kDiskFull}});
  test::ScopedFileSystem use_disk(disk);
  auto r = run(client, events);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to create output: " + os_text(test::kDiskFull) + " (after 6 retries)");
  EXPECT_TRUE(fs::exists(client / "legacy/old.pak"));
}
