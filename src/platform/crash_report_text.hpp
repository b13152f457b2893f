#pragma once

// Text building for the fatal-fault handlers: fixed storage only, no
// allocation, no locale and no library time functions (none of them may run
// inside a fault handler).

#include <cstddef>

namespace b2::platform::crash {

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
