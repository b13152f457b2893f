#pragma once

// Helpers of the pass tests: a log recorder and an event recorder.

#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <spdlog/sinks/ostream_sink.h>

#include "patcher/progress.hpp"
#include "platform/log.hpp"

namespace b2::test {

// Captures every log record while alive; lines() gives "LEVEL message".
class LogCapture {
 public:
  LogCapture() : saved_(log::sinks()) { log::set_sinks({std::make_shared<spdlog::sinks::ostream_sink_mt>(out_)}); }
  ~LogCapture() { log::set_sinks(saved_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Each record without its date, time and target: "WARN text".
  std::vector<std::string> lines() const {
    std::vector<std::string> got;
    std::istringstream in(out_.str());
    std::string line;
    while (std::getline(in, line)) {
      // "[date][time][target][LEVEL] message"
      auto close = line.find("] ", 0);
      auto open = line.rfind('[', close);
      if (close == std::string::npos || open == std::string::npos) {
        got.push_back(line);
        continue;
      }
      got.push_back(line.substr(open + 1, close - open - 1) + " " + line.substr(close + 2));
    }
    return got;
  }
  bool has(std::string_view line) const {
    for (const auto& l : lines())
      if (l == line) return true;
    return false;
  }
  std::size_t count_prefix(std::string_view prefix) const {
    std::size_t n = 0;
    for (const auto& l : lines())
      if (l.starts_with(prefix)) ++n;
    return n;
  }

 private:
  std::ostringstream out_;
  std::vector<spdlog::sink_ptr> saved_;
};

// Records the events a pass sends.
struct EventRecorder {
  mutable std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> events;  // guarded by mutex

  patcher::EventSink sink() {
    return [this](std::string_view name, std::string_view payload) -> Status {
      std::lock_guard lock(mutex);
      events.emplace_back(std::string(name), std::string(payload));
      return {};
    };
  }
  std::vector<std::string> payloads() const {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.second);
    return out;
  }
  std::size_t size() const {
    std::lock_guard lock(mutex);
    return events.size();
  }
};

}  // namespace b2::test
