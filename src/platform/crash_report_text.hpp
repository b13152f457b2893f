#pragma once

// Text building for the fatal-fault handlers: fixed storage only, no
// allocation, no locale and no library time functions (none of them may run
// inside a fault handler).

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

namespace b2::platform::crash {

// The report files' paths in the system's characters, copied in before a
// handler can run, so that the handler only reads them.
template <class Char>
struct ReportFiles {
  static constexpr std::size_t kMaxFiles = 4;
  static constexpr std::size_t kMaxPath = 4096;
  std::array<std::array<Char, kMaxPath>, kMaxFiles> paths{};
  std::atomic<std::size_t> count{0};

  // Replaces the list; a path too long, or past the fourth, is left out.
  void set(const std::vector<std::basic_string<Char>>& list) {
    // Hide the slots while they change; a report in between misses the files.
    count.store(0);
    std::size_t n = 0;
    for (const auto& p : list) {
      if (n == kMaxFiles || p.size() + 1 > kMaxPath) continue;
      std::copy(p.c_str(), p.c_str() + p.size() + 1, paths[n].data());
      ++n;
    }
    count.store(n);
  }
};

// A small append-only text buffer, meant for the stack.
struct Buf {
  char data[512];
  std::size_t len = 0;
  void put(const char* s) {
    while (*s && len < sizeof data) data[len++] = *s++;
  }
  void num(unsigned long long v, int width = 0, unsigned base = 10) {
    char tmp[32];
    int n = 0;
    do {
      tmp[n++] = "0123456789abcdef"[v % base];
      v /= base;
    } while (v != 0 && n < 32);
    while (n < width && n < 32) tmp[n++] = '0';
    while (n > 0 && len < sizeof data) data[len++] = tmp[--n];
  }
};

// The log facade's line head "[YYYY-MM-DD][HH:MM:SS][app_lib][ERROR] " in
// UTC for a time in seconds since 1970: days to civil date, after H. Hinnant.
inline void put_head(Buf& b, long long secs) {
  long long days = secs / 86400;
  long long rem = secs % 86400;
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  long long z = days + 719468;
  long long era = (z >= 0 ? z : z - 146096) / 146097;
  long long doe = z - era * 146097;
  long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long long y = yoe + era * 400;
  long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  long long mp = (5 * doy + 2) / 153;
  long long d = doy - (153 * mp + 2) / 5 + 1;
  long long m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
  auto u = [](long long v) { return static_cast<unsigned long long>(v); };
  b.put("[");
  b.num(u(y), 4);
  b.put("-");
  b.num(u(m), 2);
  b.put("-");
  b.num(u(d), 2);
  b.put("][");
  b.num(u(rem / 3600), 2);
  b.put(":");
  b.num(u(rem / 60 % 60), 2);
  b.put(":");
  b.num(u(rem % 60), 2);
  b.put("][app_lib][ERROR] ");
}

}  // namespace b2::platform::crash
