/*
 * Turns uncaught exceptions into log records. The terminate handler and the task hook both read
 * the exception in flight, then share one routine that logs its place and text, followed by the
 * stack. The terminate handler then aborts, while the task hook returns to its caller; fatal
 * signals are left to the platform's crash report.
 */
#include "app/panic.hpp"

#include <cstdlib>
#include <exception>

#include "platform/crash_report.hpp"
#include "platform/log.hpp"
#include "platform/runtime.hpp"

namespace b2::app {

void panic(const std::string& message, std::source_location where) { throw Panic(message, where); }

std::string location_text(const std::source_location& where) {
  return fmt::format("{}:{}:{}", where.file_name(), where.line(), where.column());
}

PanicInfo panic_info_of_current_exception() {
  PanicInfo info{kUnknownLocation, std::nullopt};
  auto ex = std::current_exception();
  if (!ex) return info;
  try {
    // Rethrowing is how the type is learnt. Panic is caught ahead of std::exception, from which it
    // derives, or its location would be lost.
    std::rethrow_exception(ex);
  } catch (const Panic& p) {
    info.location = location_text(p.where());
    info.payload = p.what();
  } catch (const std::exception& e) {
    info.payload = e.what();
  } catch (const char* s) {
    if (s != nullptr) info.payload = s;
  } catch (const std::string& s) {
    info.payload = s;
  } catch (...) {
  }
  return info;
}

std::string capture_backtrace(int skip_frames) {
  std::string out;
  int i = 0;
  // The extra one leaves out this function's own frame; log_panic passes 1 for its own, making 2.
  for (const auto& frame : b2::platform::stack_frames(skip_frames + 1)) {
    if (!out.empty()) out += '\n';
    out += fmt::format("{:>3}: {}", i++, frame);
  }
  return out;
}

void log_panic(const PanicInfo& info) {
  b2::log::error(b2::log::kApp, "PANIC la {}: {}", info.location, info.payload.value_or(kUnknownPayload));
  b2::log::error(b2::log::kApp, "backtrace:\n{}", capture_backtrace(1));
}

namespace {

void on_terminate() {
  PanicInfo info = panic_info_of_current_exception();
  // Reached without an exception when, for example, a joinable std::thread is destroyed.
  if (!std::current_exception()) info.payload = "terminate called without an active exception";
  // The report is written here; abort() must not write a second one.
  b2::platform::claim_fatal_report();
  log_panic(info);
  std::abort();
}

void on_task_panic(std::string_view what) {
  PanicInfo info = panic_info_of_current_exception();
  if (!std::current_exception()) info.payload = std::string(what);
  log_panic(info);
}

}  // namespace

void set_fatal_report_files(const std::vector<std::string>& paths) { b2::platform::set_fatal_report_files(paths); }

void install_panic_hook() {
  std::set_terminate(on_terminate);
  b2::rt::set_panic_hook(on_task_panic);
  b2::platform::install_fatal_report();
}

}  // namespace b2::app
