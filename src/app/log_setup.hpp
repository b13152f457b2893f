#pragma once

// Where the process's log records go once the application is built: standard
// output, the shell's default log file, "patcher.log" in the data folder and
// standard output again. Each file keeps at most kLogFileLimit bytes; a full
// file is deleted and begun anew, no older copy is kept.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <spdlog/sinks/base_sink.h>

#include "platform/file_system.hpp"
#include "platform/result.hpp"

namespace b2::app {

inline constexpr std::uint64_t kLogFileLimit = 10'000'000;

// A log file that keeps one generation.
//
// The size is the size at opening plus what this sink wrote; it is tested
// when the file is opened (at or above the limit: rotate at once) and before
// each line (rotate when the file is not empty and the line would take it
// over the limit). So a file only exceeds the limit when one line alone does.
// A line that cannot be written is reported on standard error and written
// again in front of the next one.
//
// Thread safety: spdlog's base_sink serialises every call under its mutex;
// every field below is guarded by it.
class KeepOneFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Opens (creating) `path` for appending; fails with the system's text.
  static Result<std::shared_ptr<KeepOneFileSink>> open(std::string path, std::uint64_t limit = kLogFileLimit);

  const std::string& path() const { return path_; }
  std::uint64_t tracked_size();  // for tests

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override {}

 private:
  KeepOneFileSink(std::string path, std::uint64_t limit) : path_(std::move(path)), limit_(limit) {}
  Result<void> open_file();
  Result<void> rotate();
  void report(const std::string& what);
  void drop_if_hopeless();

  const std::string path_;
  const std::uint64_t limit_;
  platform::File file_;     // guarded by the sink's mutex
  std::uint64_t size_ = 0;  // guarded by the sink's mutex
  std::string pending_;     // guarded by the sink's mutex: lines not yet written
};

// The shell's default log file: <local data>/com.brimholt2.launcher/logs/Brimholt2.log,
// local data being $XDG_DATA_HOME or ~/.local/share (the executable folder
// when neither is set).
std::string default_log_file(const std::string& exe_dir);

// The program's log file in the data folder.
std::string patcher_log_file(const std::string& data_dir);

// Creates the files' folders, opens both files and makes the four targets
// the facade's sinks. Fails, leaving the facade untouched, when a folder
// cannot be created or a file cannot be opened.
Result<void> setup_logging(const std::string& default_log_path, const std::string& patcher_log_path);

}  // namespace b2::app
