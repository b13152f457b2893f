#pragma once

// Flushing the files of a pass to the disk without holding an update permit
// for it.
//
// An update task that has verified a file hands it to the pass's FileFlusher
// and goes on with its next file. Where the file system can flush a file
// after its writing handle is closed (syncs_after_close), one job at a time
// starts each file's writeback and closes it, keeping only its path, and the
// flushes wait for wait_all, when the pass has created all of its
// files: on ext4 the flush of a new file also writes its folder, which
// contends with the creations still going on there, so flushing each small
// file as it comes costs several times the whole install. Elsewhere (a
// flush that needs the writing handle) a few flushes run at a time on the
// runtime's pool as the files come, each holding its file open until done.
//
// Where the volume that holds them can be flushed whole in one call that
// reports any file's failed writeback (whole_flush_volume), the files of a
// volume that holds kVolumeFlushFrom or more of them are flushed that way:
// 5,000 small files cost 70-80 ms so, against 115-150 ms file by file, most
// of which goes to the disk's cache flush that each file's flush ends with.
// The first file of each volume stays open until then, so that a failure
// since it was opened is the pass's to see.
//
// The pass waits in wait_all before it applies the delete list and reports
// its end, so a pass that succeeds still means that every file it wrote is
// on the disk. A failed flush sets `stop` and offers "Flush error: {}" to
// `first_error`, which fails the pass like a file that failed all its
// attempts.
//
// Thread safety: hand() and wait_all() may be called from any thread.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "patcher/file_io.hpp"
#include "patcher/pass_state.hpp"
#include "platform/result.hpp"
#include "platform/runtime.hpp"

namespace b2::patcher {

// Flushes running at once. The disk takes several at a time in one cache
// flush, so a few in flight cost little more than one.
inline constexpr std::size_t kFlushPermits = 8;
// Flushes of closed files running at once in wait_all. They wait on the
// disk rather than compete for it: 5,000 small files took about 0.17 s to
// flush eight at a time and 0.12 s thirty-two at a time.
inline constexpr std::size_t kClosedFlushPermits = 32;
// Closed files on one volume from which the volume is flushed whole rather
// than file by file: for a few files a flush of the volume could wait for
// other programs' writes as well.
inline constexpr std::size_t kVolumeFlushFrom = 64;
// Files handed in and still open: waiting for their flush where it needs the
// writing handle, or for their writeback to start; a task that would pass
// the bound waits, so a fast network cannot exhaust descriptors.
inline constexpr std::size_t kMaxPendingFlushes = 64;

// Writes one file's data to the disk, through the file system that opened
// it. Error: "<message> (os error N)".
Status sync_to_disk(const UniqueFd& file);

class FileFlusher {
 public:
  explicit FileFlusher(std::shared_ptr<PassState> state, std::size_t volume_flush_from = kVolumeFlushFrom);
  FileFlusher(const FileFlusher&) = delete;
  FileFlusher& operator=(const FileFlusher&) = delete;

  // Takes `file`, written at `path` (its name for the log), to be flushed;
  // blocks while kMaxPendingFlushes hold their files open.
  void hand(UniqueFd file, std::filesystem::path path, std::string name);
  // Returns once every file handed in so far has been flushed (or failed).
  void wait_all();

 private:
  // A file closed before its flush.
  struct Closed {
    platform::FileSystem* fs;
    std::filesystem::path path;
    std::string name;
    std::optional<std::uint64_t> volume;  // whole_flush_volume's answer
  };
  // A volume that may be flushed whole, through the first file handed in
  // on it, kept open.
  struct Volume {
    UniqueFd file;
    std::string name;  // that file's, for the log
    std::size_t files = 0;
  };

  // Moves from the three only when nothing more can fail, so that a
  // failure's report still has the name.
  void start_writeback(UniqueFd& file, std::filesystem::path& path, std::string& name);
  void flush_one(const UniqueFd& file, const std::string& name);
  void flush_closed(const Closed& file);
  void report(const Status& done, const std::string& name);

  std::shared_ptr<PassState> state_;
  std::shared_ptr<rt::Limiter> permits_ = rt::Limiter::make(kFlushPermits);
  // Starts the writeback of closed-later files, one at a time.
  std::shared_ptr<rt::Limiter> writeback_ = rt::Limiter::make(1);
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t pending_ = 0;                  // guarded by mutex_
  std::vector<Closed> closed_;               // guarded by mutex_
  std::map<std::uint64_t, Volume> volumes_;  // guarded by mutex_
  const std::size_t volume_flush_from_;
};

}  // namespace b2::patcher
