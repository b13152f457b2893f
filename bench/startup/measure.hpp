#pragma once

// What both start-up programs report: milliseconds from the exec (the
// runner's clock reading, handed over in B2_BENCH_T0_NS) to the page's first
// script (its first message to the program) and to its first contentful
// paint (the page's own paint timing, on the same wall clock), and the
// resident memory of the program (now and at its peak) and of its web
// processes.

#include <dirent.h>
#include <unistd.h>

#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

namespace b2::bench {

// How long after the load both programs wait before they read the paint
// timing and the memory: the page's start-up calls and first frames are over.
inline constexpr unsigned kSettleMs = 1000;

// The exec's wall-clock time in milliseconds since the epoch, or -1.
inline double exec_epoch_ms() {
  const char* t0 = std::getenv("B2_BENCH_T0_NS");
  return t0 != nullptr ? std::strtod(t0, nullptr) / 1e6 : -1;
}

inline double ms_since_exec() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const double now_ms = static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
  return exec_epoch_ms() >= 0 ? now_ms - exec_epoch_ms() : -1;
}

inline long status_kib(int pid, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (in >> key) {
    if (key == field) {
      long v = 0;
      in >> v;
      return v;
    }
    std::getline(in, key);
  }
  return 0;
}

inline long rss_kib(int pid) { return status_kib(pid, "VmRSS:"); }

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

// Marks the first message any page of the program sends on any channel,
// before the program's own handler sees it (an emission hook runs ahead of
// every handler).
inline void mark_first_message(double& first_ms) {
  g_type_class_unref(g_type_class_ref(WEBKIT_TYPE_USER_CONTENT_MANAGER));  // registers its signals
  const guint signal = g_signal_lookup("script-message-with-reply-received", WEBKIT_TYPE_USER_CONTENT_MANAGER);
  g_signal_add_emission_hook(
      signal, 0,
      [](GSignalInvocationHint*, guint, const GValue*, gpointer data) -> gboolean {
        auto* first = static_cast<double*>(data);
        if (*first < 0) *first = ms_since_exec();
        return FALSE;  // once is enough
      },
      &first_ms, nullptr);
}

// Calls `done` with the milliseconds from the exec to the page's first
// contentful paint (-1 when the page has not painted or cannot tell).
inline void read_first_paint(WebKitWebView* view, std::function<void(double)> done) {
  static constexpr char kScript[] =
      "const p = performance.getEntriesByName('first-contentful-paint')[0];"
      "return p ? performance.timeOrigin + p.startTime : -1;";
  webkit_web_view_call_async_javascript_function(
      view, kScript, -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* src, GAsyncResult* res, gpointer data) {
        std::unique_ptr<std::function<void(double)>> cb(static_cast<std::function<void(double)>*>(data));
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, nullptr);
        double at = v != nullptr && jsc_value_is_number(v) ? jsc_value_to_double(v) : -1;
        if (v != nullptr) g_object_unref(v);
        (*cb)(at >= 0 && exec_epoch_ms() >= 0 ? at - exec_epoch_ms() : -1);
      },
      new std::function<void(double)>(std::move(done)));
}

inline void report(const char* name, double first_script_ms, double first_paint_ms) {
  std::printf(
      "{\"program\": \"%s\", \"first_script_ms\": %.1f, \"first_paint_ms\": %.1f, \"rss_mib\": %.1f, "
      "\"peak_rss_mib\": %.1f, \"web_rss_mib\": %.1f}\n",
      name, first_script_ms, first_paint_ms, rss_kib(getpid()) / 1024.0, status_kib(getpid(), "VmHWM:") / 1024.0,
      web_rss_kib() / 1024.0);
  std::fflush(stdout);
}

}  // namespace b2::bench
