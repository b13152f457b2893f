#pragma once

// What both start-up programs report: milliseconds from the exec (the
// runner's clock reading, handed over in B2_BENCH_T0_NS) to the page's first
// script, and the resident memory of the program and of its web processes.

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>

namespace b2::bench {

inline double ms_since_exec() {
  const char* t0 = std::getenv("B2_BENCH_T0_NS");
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const double now_ns = static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
  return t0 != nullptr ? (now_ns - std::strtod(t0, nullptr)) / 1e6 : -1;
}

inline long rss_kib(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (in >> key) {
    if (key == "VmRSS:") {
      long v = 0;
      in >> v;
      return v;
    }
    std::getline(in, key);
  }
  return 0;
}

// The resident memory of every WebKit helper process whose parent is us.
inline long web_rss_kib() {
  long total = 0;
  DIR* d = opendir("/proc");
  if (d == nullptr) return 0;
  while (dirent* e = readdir(d)) {
    const int pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    const std::string comm = line.substr(line.find('(') + 1, close - line.find('(') - 1);
    int ppid = 0;
    std::sscanf(line.c_str() + close + 2, "%*c %d", &ppid);
    if (ppid == getpid() && comm.starts_with("WebKit")) total += rss_kib(pid);
  }
  closedir(d);
  return total;
}

inline void report(const char* name, double first_script_ms) {
  std::printf("{\"program\": \"%s\", \"first_script_ms\": %.1f, \"rss_mib\": %.1f, \"web_rss_mib\": %.1f}\n", name,
              first_script_ms, rss_kib(getpid()) / 1024.0, web_rss_kib() / 1024.0);
  std::fflush(stdout);
}

}  // namespace b2::bench
