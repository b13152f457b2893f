#pragma once

// Flushing the files of a pass to the disk without holding an update permit
// for it.
//
// An update task that has verified a file hands the file's descriptor to the
// pass's FileFlusher and goes on with its next file; a few flushes run at a
// time on the runtime's pool. The pass waits for every flush (wait_all)
// before it applies the delete list and reports its end, so a pass that
// succeeds still means that every file it wrote is on the disk. A failed
// flush sets `stop` and offers "Flush error: {}" to `first_error`, which
// fails the pass like a file that failed all its attempts.
//
// Thread safety: hand() and wait_all() may be called from any thread.

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include "patcher/file_io.hpp"
#include "patcher/pass_state.hpp"
#include "platform/result.hpp"
#include "platform/runtime.hpp"

namespace b2::patcher {

// Flushes running at once. The disk's journal takes several at a time in
// one commit, so a few in flight cost little more than one.
inline constexpr std::size_t kFlushPermits = 8;
// Files handed in and not yet flushed, each an open descriptor; a task that
// would pass the bound waits, so a fast network cannot exhaust descriptors.
inline constexpr std::size_t kMaxPendingFlushes = 64;

// Writes one file's data to the disk, through the file system that opened
// it. Error: "<message> (os error N)".
Status sync_to_disk(const UniqueFd& file);

class FileFlusher {
 public:
  explicit FileFlusher(std::shared_ptr<PassState> state);
  FileFlusher(const FileFlusher&) = delete;
  FileFlusher& operator=(const FileFlusher&) = delete;

  // Queues the flush of `file` (its name for the log); blocks while
  // kMaxPendingFlushes are pending.
  void hand(UniqueFd file, std::string name);
  // Returns once every file handed in so far has been flushed (or failed).
  void wait_all();

 private:
  void flush_one(const UniqueFd& file, const std::string& name);

  std::shared_ptr<PassState> state_;
  std::shared_ptr<rt::Limiter> permits_ = rt::Limiter::make(kFlushPermits);
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t pending_ = 0;  // guarded by mutex_
};

}  // namespace b2::patcher
