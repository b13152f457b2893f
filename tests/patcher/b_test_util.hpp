#pragma once

// Helpers of the download and update tests: zstd and XXH3 of test data, and
// an HTTP client with short time-outs that resolves loopback directly.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <xxhash.h>
#include <zstd.h>

#include "kit/mirror_server.hpp"
#include "net/http_client.hpp"
#include "platform/os_error.hpp"

namespace b2::test {

inline std::string zst(const std::string& plain, int level = 3) {
  std::string out(ZSTD_compressBound(plain.size()), '\0');
  std::size_t n = ZSTD_compress(out.data(), out.size(), plain.data(), plain.size(), level);
  EXPECT_FALSE(ZSTD_isError(n));
  out.resize(n);
  return out;
}

// The system's text for creating a file where a folder is: Linux answers
// EISDIR, Windows refuses access (ERROR_ACCESS_DENIED).
inline std::string folder_in_the_way() {
#ifdef _WIN32
  return platform::system_error_text(5);
#else
  return "Is a directory (os error 21)";
#endif
}

// The system's text for a file that is not there (ERROR_FILE_NOT_FOUND on
// Windows).
inline std::string not_found() {
#ifdef _WIN32
  return platform::system_error_text(2);
#else
  return "No such file or directory (os error 2)";
#endif
}

inline std::uint64_t xxh3(const std::string& s) { return XXH3_64bits(s.data(), s.size()); }

// Bytes that do not repeat, so that their compressed form is not tiny.
inline std::string pattern(std::size_t n, unsigned seed = 1) {
  std::string s(n, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>('a' + x % 26);
  }
  return s;
}

inline net::HttpClient test_client(std::chrono::milliseconds read_timeout = std::chrono::milliseconds{3000}) {
  net::ClientSettings s = net::production_settings();
  s.resolve_with_doh = false;
  s.read_timeout = read_timeout;
  s.connect_timeout = std::chrono::milliseconds{2000};
  auto c = net::build_http_client_with(s);
  if (!c) throw std::runtime_error(c.error());
  return *c;
}

// A folder with the names of one compressed copy and its target in it.
class CopyAndTarget : public ::testing::Test {
 protected:
  TempDir dir;
  std::filesystem::path zst_path = dir / "a.pak.zst";
  std::filesystem::path target = dir / "a.pak";
};

}  // namespace b2::test
