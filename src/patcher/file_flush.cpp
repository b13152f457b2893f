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

void FileFlusher::report(const Status& done, const std::string& name) {
  if (done) return;
  log::error(log::kPatcher, "Flush error for {}: {}", name, done.error());
  state_->stop.store(true, std::memory_order_relaxed);
  state_->offer_first_error(fmt::format("Flush error: {}", done.error()));
}

void FileFlusher::flush_one(const UniqueFd& file, const std::string& name) {
  Status done = fail("no flush");
  try {
    done = sync_to_disk(file);
  } catch (...) {
    done = fail(rt::current_exception_text());
  }
  report(done, name);
}

void FileFlusher::flush_closed(const Closed& file) {
  Status done = fail("no flush");
  try {
    // Reading is enough: the flush is of the file, not of the descriptor.
    auto opened = platform::open_file(file.path, platform::OpenMode::read, *file.fs);
    done = opened ? sync_to_disk(*opened) : fail(platform::system_error_text(opened.error()));
  } catch (...) {
    done = fail(rt::current_exception_text());
  }
  report(done, file.name);
}

void FileFlusher::hand(UniqueFd file, std::filesystem::path path, std::string name) {
  if (file && file.file_system().syncs_after_close()) {
    platform::FileSystem& fs = file.file_system();
    file.begin_writeback();
    file.reset();
    std::lock_guard lock(mutex_);
    closed_.push_back(Closed{&fs, std::move(path), std::move(name)});
    return;
  }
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
  std::vector<Closed> closed;
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return pending_ == 0; });
    closed.swap(closed_);
  }
  auto permits = rt::Limiter::make(kClosedFlushPermits);
  std::vector<rt::Task<void>> flushes;
  flushes.reserve(closed.size());
  for (const Closed& file : closed) {
    auto job = [this, &file] { flush_closed(file); };
    try {
      flushes.push_back(permits->run(job));
    } catch (...) {
      job();
    }
  }
  // `closed` outlives every job that reads it.
  for (const auto& t : flushes) t.wait();
}

}  // namespace b2::patcher
