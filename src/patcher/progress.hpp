#pragma once

// Progress of a patch pass as the page sees it: "patch-progress" events, each
// carrying one PatchProgress record as compact JSON, and the reporter task that
// sends "downloading" records while a pass downloads.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/result.hpp"
#include "platform/runtime.hpp"

namespace b2::patcher {

struct PassState;

inline constexpr std::string_view kPatchProgressEvent = "patch-progress";

struct PatchProgress {
  std::string status;  // "checking", "downloading" or "complete"
  std::string current_file;
  std::uint32_t files_total = 0;
  std::uint32_t files_done = 0;
  std::uint64_t bytes_downloaded = 0;
  std::uint64_t bytes_total = 0;
  std::uint64_t speed_bps = 0;
  double percent = 0.0;
  std::uint64_t eta_seconds = 0;
};

// The wire form: one compact object, keys in the order of the record above.
std::string progress_json(const PatchProgress& p);

// A JSON number in the shortest form that reads back as the same double,
// with ".0" on whole values; "null" when not finite.
std::string json_double(double v);

// A JSON string of `s`, bytes that are not UTF-8 replaced by U+FFFD.
std::string json_string(const std::string& s);

// Where events go: the shell's broadcast to every web view in the program, a
// recorder in tests, standard output in the command-line tool. May be called
// from any thread.
using EventSink = std::function<Status(std::string_view event, std::string_view payload)>;

// Sends one "patch-progress" event. An empty sink or a throwing one is a
// failure; callers ignore the outcome.
Status emit_patch_progress(const EventSink& sink, PatchProgress p);

// Timing of the reporter. Production: a real 200 ms sleep and the steady
// clock; tests step both by hand.
struct ReporterSettings {
  std::chrono::milliseconds interval{200};
  std::function<void(std::chrono::milliseconds)> sleep;        // empty: std::this_thread::sleep_for
  std::function<std::chrono::steady_clock::time_point()> now;  // empty: steady_clock::now
};

// What the reporter reads besides PassState. The pass sets `tasks_ended`
// after it has awaited its last update task, so the reporter ends also when
// a task died without counting its file or setting `stop`.
struct ReporterControl {
  std::atomic<bool> tasks_ended{false};
};

// The reporter task: wakes every interval, sends a "downloading" record when
// the byte counter or the finished count moved, and ends when `stop` is set,
// when a record with every file done has been sent, or at the first wake-up
// after `tasks_ended` (with a last record when something moved).
rt::Task<void> report_progress(EventSink sink, std::uint64_t bytes_total, std::uint32_t files_total,
                               std::shared_ptr<PassState> state, std::shared_ptr<ReporterControl> control,
                               ReporterSettings settings = {});

// One step of the reporter's arithmetic, kept apart for tests.
std::uint64_t speed_of(std::uint64_t bytes_now, std::uint64_t bytes_then, double elapsed_seconds);
double percent_of(std::uint64_t bytes, std::uint64_t bytes_total);
std::uint64_t eta_of(std::uint64_t bytes, std::uint64_t bytes_total, std::uint64_t speed_bps);

}  // namespace b2::patcher
