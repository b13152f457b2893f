#include "patcher/file_flush.hpp"

#include <utility>

#include <fmt/format.h>

#include "platform/log.hpp"
#include "platform/os_error.hpp"

namespace b2::patcher {

Status sync_to_disk(const UniqueFd& file) {
  if (auto synced = file.sync(); !synced) return fail(platform::system_error_text(synced.error()));
  return {};
}

FileFlusher::FileFlusher(std::shared_ptr<PassState> state) : state_(std::move(state)) {}

void FileFlusher::flush_one(const UniqueFd& file, const std::string& name) {
  Status done = fail("no flush");
  try {
    done = sync_to_disk(file);
  } catch (...) {
    done = fail(rt::current_exception_text());
  }
  if (!done) {
    log::error(log::kPatcher, "Flush error for {}: {}", name, done.error());
    state_->stop.store(true, std::memory_order_relaxed);
    state_->offer_first_error(fmt::format("Flush error: {}", done.error()));
  }
}

void FileFlusher::hand(UniqueFd file, std::string name) {
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return pending_ < kMaxPendingFlushes; });
    ++pending_;
  }
  auto owned = std::make_shared<UniqueFd>(std::move(file));
  // The job owns the descriptor: it is closed once its data is on the disk.
  auto job = [this, owned, name]() {
    flush_one(*owned, name);
    owned->reset();
    std::lock_guard lock(mutex_);
    --pending_;
    changed_.notify_all();
  };
  try {
    (void)permits_->run(job);
  } catch (...) {
    // Could not be queued: flushed on this thread instead.
    job();
  }
}

void FileFlusher::wait_all() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return pending_ == 0; });
}

}  // namespace b2::patcher
