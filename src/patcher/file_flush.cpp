#include "patcher/file_flush.hpp"

#include <set>
#include <utility>

#include <fmt/format.h>

#include "platform/log.hpp"
#include "platform/os_error.hpp"

namespace b2::patcher {

Status sync_to_disk(const UniqueFd& file) {
  if (auto synced = file.sync(); !synced) return fail(platform::system_error_text(synced.error()));
  return {};
}

FileFlusher::FileFlusher(std::shared_ptr<PassState> state, std::size_t volume_flush_from)
    : state_(std::move(state)), volume_flush_from_(volume_flush_from) {}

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

void FileFlusher::start_writeback(UniqueFd& file, std::filesystem::path& path, std::string& name) {
  platform::FileSystem& fs = file.file_system();
  file.begin_writeback();
  const std::optional<std::uint64_t> volume = file.whole_flush_volume();
  std::lock_guard lock(mutex_);
  if (volume) {
    Volume& v = volumes_[*volume];
    ++v.files;
    if (!v.file) {
      v.file = std::move(file);
      v.name = name;
    }
  }
  closed_.push_back(Closed{&fs, std::move(path), std::move(name), volume});
}

void FileFlusher::hand(UniqueFd file, std::filesystem::path path, std::string name) {
  const bool later = file && file.file_system().syncs_after_close();
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return pending_ < kMaxPendingFlushes; });
    ++pending_;
  }
  // The job owns the descriptor until the file's writeback has started
  // (later) or its data is on the disk.
  auto owned = std::make_shared<UniqueFd>(std::move(file));
  auto job = [this, owned, later, path = std::move(path), name = std::move(name)]() mutable {
    if (!later) {
      flush_one(*owned, name);
    } else if (*owned) {
      try {
        start_writeback(*owned, path, name);
      } catch (...) {
        report(fail(rt::current_exception_text()), name);
      }
    }
    owned->reset();
    std::lock_guard lock(mutex_);
    --pending_;
    changed_.notify_all();
  };
  // Starting a writeback allocates the file's blocks, which the update tasks
  // contended for beside their own creations: one job starts them in turn.
  try {
    (void)(later ? writeback_ : permits_)->run(job);
  } catch (...) {
    // Could not be queued: done on this thread instead.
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
  std::map<std::uint64_t, Volume> volumes;
  {
    std::lock_guard lock(mutex_);
    volumes.swap(volumes_);
  }
  // The volumes flushed whole; their files need no flush of their own.
  std::set<std::uint64_t> flushed;
  for (auto& [id, v] : volumes) {
    if (v.files < volume_flush_from_) continue;
    Status done = fail("no flush");
    try {
      auto synced = v.file.flush_volume();
      done = synced ? Status{} : fail(platform::system_error_text(synced.error()));
    } catch (...) {
      done = fail(rt::current_exception_text());
    }
    report(done, fmt::format("the {} files on the volume of {}", v.files, v.name));
    flushed.insert(id);
  }
  volumes.clear();  // closes the files kept open for the volumes

  auto permits = rt::Limiter::make(kClosedFlushPermits);
  std::vector<rt::Task<void>> flushes;
  flushes.reserve(closed.size());
  for (const Closed& file : closed) {
    if (file.volume && flushed.contains(*file.volume)) continue;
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
