#pragma once

// Collects log records for the life of the object, then puts the old sinks back.

#include <memory>
#include <sstream>
#include <string>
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

  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::istringstream in(stream_.str());
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
  std::size_t count(const std::string& part) const {
    std::size_t n = 0;
    for (const auto& l : lines()) n += l.find(part) != std::string::npos;
    return n;
  }

 private:
  std::vector<spdlog::sink_ptr> old_;
  std::ostringstream stream_;
};

}  // namespace b2::test
