#include "app/log_setup.hpp"
#include "platform/os_error.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <glib.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "app/folders.hpp"
#include "platform/app_folders.hpp"
#include "platform/log.hpp"

namespace b2::app {
namespace {}  // namespace

Result<std::shared_ptr<KeepOneFileSink>> KeepOneFileSink::open(std::string path, std::uint64_t limit) {
  std::shared_ptr<KeepOneFileSink> sink(new KeepOneFileSink(std::move(path), limit));
  if (auto r = sink->open_file(); !r) return fail(r.error());
  if (sink->size_ >= sink->limit_) {
    if (auto r = sink->rotate(); !r) {
      if (sink->fd_ < 0) return fail(r.error());
      // The full file could not be deleted but is open again: like any
      // failed rotation, reported, and tried again before the next line.
      sink->report(r.error());
    }
  }
  return sink;
}

KeepOneFileSink::~KeepOneFileSink() {
  if (fd_ >= 0) ::close(fd_);
}

std::uint64_t KeepOneFileSink::tracked_size() {
  std::lock_guard lock(mutex_);
  return size_;
}

Result<void> KeepOneFileSink::open_file() {
  int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return fail(platform::system_error_text("cannot open log file " + path_, errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return fail(platform::system_error_text("cannot read the size of log file " + path_, err));
  }
  fd_ = fd;
  size_ = static_cast<std::uint64_t>(st.st_size);
  return {};
}

Result<void> KeepOneFileSink::rotate() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (::unlink(path_.c_str()) != 0 && errno != ENOENT) {
    int err = errno;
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

  if (fd_ < 0) {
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
    ssize_t n = ::write(fd_, pending_.data() + done, pending_.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      report(platform::system_error_text("cannot write log file " + path_, errno));
      break;
    }
    done += static_cast<std::size_t>(n);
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
      std::error_code ec;
      std::filesystem::create_directories(parent, ec);
      if (ec) return fail(fmt::format("cannot create log folder {}: {}", parent.string(), ec.message()));
    }
    auto sink = KeepOneFileSink::open(path);
    if (!sink) return fail(sink.error());
    files.push_back(*sink);
  }
  // A program without a terminal may have a closed pipe as standard output;
  // writing a record to it must not end the process.
  ::signal(SIGPIPE, SIG_IGN);
  b2::log::set_sinks({
      std::make_shared<spdlog::sinks::stdout_sink_mt>(),
      files[0],
      files[1],
      std::make_shared<spdlog::sinks::stdout_sink_mt>(),
  });
  return {};
}

std::string glib_target(const char* domain) {
  if (domain == nullptr || *domain == '\0') return "glib";
  std::string_view d(domain);
  if (d == "GLib" || d == "GLib-GObject" || d == "GLib-GIO" || d == "GLib-Net") return "glib";
  if (d.starts_with("Gtk") || d.starts_with("Gdk")) return "gtk";
  if (d.starts_with("WebKit") || d.starts_with("JavaScriptCore")) return "webkit";
  return "glib::" + std::string(d);
}

namespace {

GLogWriterOutput glib_writer(GLogLevelFlags level, const GLogField* fields, gsize n_fields, gpointer) {
  const char* domain = nullptr;
  std::string message;
  for (gsize i = 0; i < n_fields; ++i) {
    std::string_view key(fields[i].key);
    if (key == "GLIB_DOMAIN" && fields[i].length < 0) {
      domain = static_cast<const char*>(fields[i].value);
    } else if (key == "MESSAGE") {
      const char* v = static_cast<const char*>(fields[i].value);
      message = fields[i].length < 0 ? std::string(v) : std::string(v, static_cast<std::size_t>(fields[i].length));
    }
  }
  if (g_log_writer_default_would_drop(level, domain)) return G_LOG_WRITER_HANDLED;
  b2::log::Level l = b2::log::Level::info;
  if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) {
    l = b2::log::Level::error;
  } else if (level & G_LOG_LEVEL_WARNING) {
    l = b2::log::Level::warn;
  } else if (level & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) {
    l = b2::log::Level::info;
  } else if (level & G_LOG_LEVEL_DEBUG) {
    l = b2::log::Level::debug;
  }
  b2::log::write(glib_target(domain), l, message);
  return G_LOG_WRITER_HANDLED;
}

}  // namespace

void route_glib_messages() {
  static std::once_flag once;
  std::call_once(once, [] { g_log_set_writer_func(glib_writer, nullptr, nullptr); });
}

}  // namespace b2::app
