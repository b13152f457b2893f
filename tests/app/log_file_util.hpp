#pragma once

// What the log-file suites share: a facade guard and file helpers.

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "app/log_setup.hpp"
#include "platform/log.hpp"

namespace b2::test {

// Restores the facade's sinks when a test ends.
struct SinkGuard {
  std::vector<spdlog::sink_ptr> saved = log::sinks();
  ~SinkGuard() { log::set_sinks(saved); }
};

inline void fill(const std::filesystem::path& p, std::size_t bytes) {
  std::ofstream out(p, std::ios::binary);
  std::string block(1 << 16, 'x');
  while (bytes > 0) {
    std::size_t n = std::min(bytes, block.size());
    out.write(block.data(), static_cast<std::streamsize>(n));
    bytes -= n;
  }
}

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The length of the line for `text` in the line format: "[YYYY-MM-DD][HH:MM:SS][app_lib][INFO] " + text + "\n".
inline std::size_t line_length(std::string_view text) { return 39 + text.size(); }

inline std::shared_ptr<app::KeepOneFileSink> open_sink(const std::filesystem::path& p) {
  auto sink = app::KeepOneFileSink::open(p.string());
  EXPECT_TRUE(sink.has_value()) << (sink ? "" : sink.error());
  return sink ? *sink : nullptr;
}

}  // namespace b2::test
