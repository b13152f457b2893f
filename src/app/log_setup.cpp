#include "app/log_setup.hpp"
#include "platform/os_error.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <spdlog/sinks/stdout_sinks.h>

#include "app/folders.hpp"
#include "platform/app_folders.hpp"
#include "platform/log.hpp"
#include "platform/process.hpp"

namespace b2::app {
namespace {}  // namespace

Result<std::shared_ptr<KeepOneFileSink>> KeepOneFileSink::open(std::string path, std::uint64_t limit) {
  std::shared_ptr<KeepOneFileSink> sink(new KeepOneFileSink(std::move(path), limit));
  if (auto r = sink->open_file(); !r) return fail(r.error());
  if (sink->size_ >= sink->limit_) {
    if (auto r = sink->rotate(); !r) {
      if (!sink->file_) return fail(r.error());
      // The full file could not be deleted but is open again: like any
      // failed rotation, reported, and tried again before the next line.
      sink->report(r.error());
    }
  }
  return sink;
}

std::uint64_t KeepOneFileSink::tracked_size() {
  std::lock_guard lock(mutex_);
  return size_;
}

Result<void> KeepOneFileSink::open_file() {
  auto file = platform::open_file(path_, platform::OpenMode::append_create);
  if (!file) return fail(platform::system_error_text("cannot open log file " + path_, file.error()));
  auto info = file->info();
  if (!info) return fail(platform::system_error_text("cannot read the size of log file " + path_, info.error()));
  file_ = std::move(*file);
  size_ = info->size;
  return {};
}

Result<void> KeepOneFileSink::rotate() {
  file_.reset();
  if (auto gone = platform::file_system().unlink(path_); !gone && !platform::is_not_found(gone.error())) {
    int err = gone.error();
    // The full file stays open; the line waits for the next attempt.
    (void)open_file();
    return fail(platform::system_error_text("cannot delete full log file " + path_, err));
  }
  if (auto r = open_file(); !r) return r;
  return {};
}

void KeepOneFileSink::report(const std::string& what) {
  // The facade cannot report its own failures through itself.
  std::fprintf(stderr, "log: %s\n", what.c_str());
}

void KeepOneFileSink::sink_it_(const spdlog::details::log_msg& msg) {
  spdlog::memory_buf_t line;
  formatter_->format(msg, line);
  pending_.append(line.data(), line.size());

  if (!file_) {
    if (auto r = open_file(); !r) {
      report(r.error());
      drop_if_hopeless();
      return;
    }
  }
  if (size_ != 0 && size_ + pending_.size() > limit_) {
    if (auto r = rotate(); !r) {
      report(r.error());
      drop_if_hopeless();
      return;
    }
  }
  std::size_t done = 0;
  while (done < pending_.size()) {
    auto n = file_.write({pending_.data() + done, pending_.size() - done});
    if (!n) {
      report(platform::system_error_text("cannot write log file " + path_, n.error()));
      break;
    }
    done += *n;
  }
  size_ += done;
  pending_.erase(0, done);
  drop_if_hopeless();
}

void KeepOneFileSink::drop_if_hopeless() {
  // Lines kept for a retry are bounded by one file's worth; beyond that the
  // target has been failing for long and memory matters more.
  if (pending_.size() > limit_) {
    report(fmt::format("dropping {} bytes of log lines for {}", pending_.size(), path_));
    pending_.clear();
  }
}

std::string default_log_file(const std::string& exe_dir) {
  std::string base = b2::platform::user_data_folder().value_or(exe_dir);
  return join_folder(join_folder(join_folder(base, "com.brimholt2.launcher"), "logs"), "Brimholt2.log");
}

std::string patcher_log_file(const std::string& data_dir) { return join_folder(data_dir, "patcher.log"); }

Result<void> setup_logging(const std::string& default_log_path, const std::string& patcher_log_path) {
  std::vector<std::shared_ptr<KeepOneFileSink>> files;
  for (const auto& path : {default_log_path, patcher_log_path}) {
    auto parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) {
      if (auto made = platform::file_system().create_directories(parent); !made)
        return fail(fmt::format("cannot create log folder {}: {}", parent.string(),
                                std::error_code(made.error(), std::system_category()).message()));
    }
    auto sink = KeepOneFileSink::open(path);
    if (!sink) return fail(sink.error());
    files.push_back(*sink);
  }
  // A program without a terminal may have a closed pipe as standard output;
  // writing a record to it must not end the process.
  platform::ignore_broken_pipes();
  b2::log::set_sinks({
      std::make_shared<spdlog::sinks::stdout_sink_mt>(),
      files[0],
      files[1],
      std::make_shared<spdlog::sinks::stdout_sink_mt>(),
  });
  return {};
}

}  // namespace b2::app
