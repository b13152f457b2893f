#include "patcher/progress.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "patcher/pass_state.hpp"
#include "platform/clock.hpp"

namespace b2::patcher {

std::string json_double(double v) {
  if (!std::isfinite(v)) return "null";
  // fmt's default form has the fewest digits that read back as the same
  // double; its exponent carries a sign and a padding zero ("1e-05") that
  // the shortest text does without.
  std::string s = fmt::format("{}", v);
  const auto e = s.find('e');
  if (e == std::string::npos) {
    if (s.find('.') == std::string::npos) s += ".0";
    return s;
  }
  std::string mantissa = s.substr(0, e + 1);
  std::size_t i = e + 1;
  if (s[i] == '+') {
    ++i;
  } else if (s[i] == '-') {
    mantissa += '-';
    ++i;
  }
  while (i + 1 < s.size() && s[i] == '0') ++i;
  return mantissa + s.substr(i);
}

std::string json_string(const std::string& s) {
  // Names come from the manifest; bytes that are not UTF-8 must not make the
  // record unsendable.
  return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string progress_json(const PatchProgress& p) {
  return fmt::format(R"({{"status":{},"current_file":{},"files_total":{},"files_done":{},"bytes_downloaded":{},)"
                     R"("bytes_total":{},"speed_bps":{},"percent":{},"eta_seconds":{}}})",
                     json_string(p.status), json_string(p.current_file), p.files_total, p.files_done,
                     p.bytes_downloaded, p.bytes_total, p.speed_bps, json_double(p.percent), p.eta_seconds);
}

Status emit_patch_progress(const EventSink& sink, PatchProgress p) {
  if (!sink) return fail("no event sink");
  try {
    return sink(kPatchProgressEvent, progress_json(p));
  } catch (...) {
    return fail(rt::current_exception_text());
  }
}

std::uint64_t speed_of(std::uint64_t bytes_now, std::uint64_t bytes_then, double elapsed_seconds) {
  if (!(elapsed_seconds > 0.0)) return 0;
  const double delta = bytes_now > bytes_then ? static_cast<double>(bytes_now - bytes_then) : 0.0;
  const double speed = delta / elapsed_seconds;
  // 2^64 as a double; anything at or above it saturates.
  constexpr double kLimit = 18446744073709551616.0;
  if (!(speed < kLimit)) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(speed);
}

double percent_of(std::uint64_t bytes, std::uint64_t bytes_total) {
  if (bytes_total == 0) return 0.0;
  const double pct = static_cast<double>(bytes) / static_cast<double>(bytes_total) * 100.0;
  return pct > 100.0 ? 100.0 : pct;
}

std::uint64_t eta_of(std::uint64_t bytes, std::uint64_t bytes_total, std::uint64_t speed_bps) {
  if (speed_bps == 0) return 0;
  const std::uint64_t left = bytes_total > bytes ? bytes_total - bytes : 0;
  return left / speed_bps;
}

rt::Task<void> report_progress(EventSink sink, std::uint64_t bytes_total, std::uint32_t files_total,
                               std::shared_ptr<PassState> state, std::shared_ptr<ReporterControl> control,
                               ReporterSettings settings) {
  using Clock = std::chrono::steady_clock;
  platform::Clock& clock = platform::clock();
  const auto interval = settings.interval;
  // The clock is read at spawn, not when a pool thread picks the job up.
  const Clock::time_point started = clock.now();
  return rt::spawn([sink = std::move(sink), bytes_total, files_total, state = std::move(state),
                    control = std::move(control), &clock, interval, started]() {
    Clock::time_point sample_time = started;
    std::uint64_t sample_bytes = 0;
    std::uint32_t last_done_sent = 0;
    for (;;) {
      clock.sleep_for(interval);
      if (state->stop.load(std::memory_order_relaxed)) return;
      // Read before the counters: once the pass has said that every task has
      // ended, the counters read after it are final.
      const bool ended = control && control->tasks_ended.load(std::memory_order_acquire);
      const std::uint64_t bytes = state->bytes_downloaded.load(std::memory_order_relaxed);
      const std::uint32_t done = state->files_done.load(std::memory_order_relaxed);
      if (bytes == sample_bytes && done == last_done_sent && done < files_total) {
        if (ended) return;
        continue;
      }
      const Clock::time_point t = clock.now();
      const double elapsed = t > sample_time ? std::chrono::duration<double>(t - sample_time).count() : 0.0;
      std::uint64_t speed = 0;
      if (elapsed > 0.1) {
        speed = speed_of(bytes, sample_bytes, elapsed);
        sample_bytes = bytes;
        sample_time = t;
      }
      PatchProgress p;
      p.status = "downloading";
      p.current_file = state->current_file();
      p.files_total = files_total;
      p.files_done = done;
      p.bytes_downloaded = bytes;
      p.bytes_total = bytes_total;
      p.speed_bps = speed;
      p.percent = percent_of(bytes, bytes_total);
      p.eta_seconds = eta_of(bytes, bytes_total, speed);
      (void)emit_patch_progress(sink, std::move(p));
      last_done_sent = done;
      if (done >= files_total || ended) return;
    }
  });
}

}  // namespace b2::patcher
