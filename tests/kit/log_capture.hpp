#pragma once

// Collects the log records written while it lives, then puts the old sinks
// back. Header only: none of the kit's own sources need the log facade.

#include <cstddef>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/sinks/ostream_sink.h>

#include "platform/log.hpp"

namespace b2::test {

class LogCapture {
 public:
  LogCapture() : old_(log::sinks()) { log::set_sinks({std::make_shared<spdlog::sinks::ostream_sink_mt>(stream_)}); }
  ~LogCapture() { log::set_sinks(old_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Everything so far, as the line format wrote it.
  std::string text() const { return stream_.str(); }

  // One entry a line: "[date][time][target][LEVEL] message".
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::istringstream in(stream_.str());
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }

  // Lines that contain `part`.
  std::size_t count(const std::string& part) const {
    std::size_t n = 0;
    for (const auto& l : lines()) n += l.find(part) != std::string::npos;
    return n;
  }

  // One entry a line without date, time and target: "WARN message".
  std::vector<std::string> records() const {
    std::vector<std::string> out;
    for (const auto& l : lines()) {
      const auto close = l.find("] ");
      const auto open = close == std::string::npos ? std::string::npos : l.rfind('[', close);
      if (open == std::string::npos) {
        out.push_back(l);  // a continuation of a record of several lines
        continue;
      }
      out.push_back(l.substr(open + 1, close - open - 1) + " " + l.substr(close + 2));
    }
    return out;
  }

  // Records (as records() gives them) that begin with `prefix`.
  std::size_t count_prefix(std::string_view prefix) const {
    std::size_t n = 0;
    for (const auto& r : records()) n += r.starts_with(prefix);
    return n;
  }

 private:
  std::vector<spdlog::sink_ptr> old_;
  std::ostringstream stream_;
};

}  // namespace b2::test
