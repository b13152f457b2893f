// The file check's cases that need Linux: the kernel's count of a file's
// opens and reads (inotify), files that refuse to be opened or read (a
// socket, a folder), and FIFOs that hold checks inside the check.

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <xxhash.h>

#include "kit/mirror_server.hpp"
#include "patcher/file_check.hpp"
#include "patcher/file_check_fixture.hpp"
#include "patcher/local_path.hpp"

namespace b2::patcher {
namespace {

namespace fs = std::filesystem;

using test::entry_for;
using test::xxh3;

// Counts the opens and reads of one file, as the kernel reports them, so a
// test sees whether a check touched the content at all.
class ContentWatch {
 public:
  explicit ContentWatch(const fs::path& file) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_GE(fd_, 0);
    EXPECT_GE(::inotify_add_watch(fd_, file.c_str(), IN_OPEN | IN_ACCESS), 0);
  }
  ~ContentWatch() { ::close(fd_); }
  int events() {
    alignas(inotify_event) char buf[4096];
    int n = 0;
    for (;;) {
      const ssize_t r = ::read(fd_, buf, sizeof buf);
      if (r <= 0) return n;
      for (ssize_t off = 0; off < r;) {
        auto* ev = reinterpret_cast<inotify_event*>(buf + off);
        ++n;
        off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      }
    }
  }

 private:
  int fd_;
};

using FileCheckOnLinux = test::FileCheckFolder;

TEST_F(FileCheckOnLinux, OtherSizeIsAnsweredWithoutReading) {
  fs::path p = put("a.bin", "twelve bytes");
  ContentWatch watch(p);
  EXPECT_TRUE(needs_update(p, PatchFile{"a.bin", 13, xxh3("twelve bytes")}));
  EXPECT_EQ(watch.events(), 0);
}

TEST_F(FileCheckOnLinux, SameSizeOtherContentIsReadAndDownloaded) {
  fs::path p = put("a.bin", "twelve bytes");
  ContentWatch watch(p);
  EXPECT_TRUE(needs_update(p, entry_for("a.bin", "TWELVE BYTES")));
  EXPECT_GT(watch.events(), 0);  // the watch itself works
}

TEST_F(FileCheckOnLinux, FileThatCannotBeOpenedIsDownloaded) {
  // A socket exists on disk but refuses to be opened (ENXIO), for every
  // user, root included.
  fs::path p = dir_ / "sock";
  int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(s, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(p.native().size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, p.c_str());
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_TRUE(needs_update(p, PatchFile{"sock", 0, xxh3("")}));
  auto h = hash_file(p);
  ASSERT_FALSE(h.has_value());
  EXPECT_EQ(h.error(), "Failed to open file for hashing: No such device or address (os error 6)");
  ::close(s);
}

TEST_F(FileCheckOnLinux, FileThatCannotBeReadIsDownloaded) {
  fs::create_directories(dir_ / "folder");
  const auto size = static_cast<std::uint64_t>([&] {
    struct stat st {};
    ::stat((dir_ / "folder").c_str(), &st);
    return st.st_size;
  }());
  EXPECT_TRUE(needs_update(dir_ / "folder", PatchFile{"folder", size, 0}));
  auto h = hash_file(dir_ / "folder");
  ASSERT_FALSE(h.has_value());
  EXPECT_EQ(h.error(), "Read error: Is a directory (os error 21)");
}

// Each entry is a FIFO: a check that reaches its content blocks in open()
// until the test opens the other end, then in read() until the test closes
// it. So the FIFOs that have a reader are exactly the checks inside
// needs_update, and the test can count them without letting one go.
TEST_F(FileCheckOnLinux, AtMost32ChecksOfOneCallerAtOnce) {
  constexpr int kEntries = 100;
  std::vector<fs::path> fifos;
  for (int i = 0; i < kEntries; ++i) {
    fifos.push_back(dir_ / fmt::format("f{}", i));
    ASSERT_EQ(::mkfifo(fifos.back().c_str(), 0600), 0);
  }
  std::set<std::size_t> released;
  // Whatever happens below, no check stays blocked on a FIFO: opening one
  // for reading and writing never blocks and lets its reader go.
  struct ReleaseAll {
    std::vector<fs::path>& fifos;
    std::set<std::size_t>& released;
    ~ReleaseAll() {
      for (std::size_t i = 0; i < fifos.size(); ++i) {
        if (released.contains(i)) continue;
        int fd = ::open(fifos[i].c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
      }
    }
  };
  auto permits = rt::Limiter::make(kCheckPermits);
  std::vector<rt::Task<bool>> tasks;
  for (int i = 0; i < kEntries; ++i) {
    tasks.push_back(
        check_file_task(fifos[static_cast<std::size_t>(i)], PatchFile{fmt::format("f{}", i), 0, xxh3("")}, permits));
  }
  ReleaseAll release_all{fifos, released};

  std::size_t most_at_once = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (released.size() < fifos.size() && std::chrono::steady_clock::now() < deadline) {
    // Gather every check that is inside needs_update now; they stay there
    // while the test holds their writing ends.
    std::vector<std::pair<std::size_t, int>> held;
    auto gather = [&] {
      for (std::size_t i = 0; i < fifos.size(); ++i) {
        if (released.contains(i)) continue;
        bool already = false;
        for (auto& h : held) already = already || h.first == i;
        if (already) continue;
        int w = ::open(fifos[i].c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (w >= 0) held.emplace_back(i, w);
      }
    };
    const std::size_t expect_now = std::min<std::size_t>(kCheckPermits, fifos.size() - released.size());
    const auto settle = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (held.size() < expect_now && std::chrono::steady_clock::now() < settle) {
      gather();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // A 33rd check would have had time to reach its FIFO by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    gather();
    most_at_once = std::max(most_at_once, held.size());
    EXPECT_LE(held.size(), kCheckPermits);
    EXPECT_EQ(held.size(), expect_now);
    if (held.empty()) break;
    for (auto& [i, w] : held) {
      ::close(w);
      released.insert(i);
    }
  }
  EXPECT_EQ(most_at_once, kCheckPermits);
  EXPECT_EQ(released.size(), fifos.size());
  for (auto& t : tasks) {
    ASSERT_TRUE(t.wait_for(std::chrono::seconds(10)));
    ASSERT_TRUE(t.wait().has_value());
    EXPECT_FALSE(*t.wait());  // an empty content with the empty hash
  }
  ASSERT_TRUE(permits->wait_idle_for(std::chrono::seconds(10)));
  EXPECT_EQ(permits->running(), 0u);
}

}  // namespace
}  // namespace b2::patcher
