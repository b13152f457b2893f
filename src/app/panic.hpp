#pragma once

// The process-wide panic report: an exception nobody catches, a task that
// throws and a fatal signal are each logged as two error records of target
// "app_lib", "PANIC la {location}: {payload}" and "backtrace:\n{frames}".
// Nothing goes to standard error once the hook is installed.

#include <optional>
#include <source_location>
#include <stdexcept>
#include <string>
#include <vector>

namespace b2::app {

// The environment variable that switches stack capture on for this process
// and the processes it starts.
inline constexpr const char* kBacktraceVariable = "B2_BACKTRACE";
inline constexpr const char* kUnknownPayload = "(payload necunoscut)";
inline constexpr const char* kUnknownLocation = "<unknown>";

// An error that knows where it was raised; the panic report names the place.
class Panic : public std::runtime_error {
 public:
  Panic(const std::string& message, std::source_location where) : std::runtime_error(message), where_(where) {}
  const std::source_location& where() const { return where_; }

 private:
  std::source_location where_;
};

[[noreturn]] void panic(const std::string& message, std::source_location where = std::source_location::current());

struct PanicInfo {
  std::string location;                // "file:line:column", or kUnknownLocation
  std::optional<std::string> payload;  // nothing when the payload is not a text
};

// "file:line:column".
std::string location_text(const std::source_location& where);

// What the exception in flight says; call inside a catch block (or a
// terminate handler). Without an exception in flight: nothing known.
PanicInfo panic_info_of_current_exception();

// Writes the two records, the stack captured here.
void log_panic(const PanicInfo& info);

// The current call stack, one frame per line, names demangled; the frames of
// the capture itself are left out.
std::string capture_backtrace(int skip_frames = 0);

// The log files a fatal-signal report is appended to (the file targets of
// the facade). Copied into fixed storage: the signal handler cannot allocate.
void set_fatal_report_files(const std::vector<std::string>& paths);

// Installs the report for uncaught exceptions (std::set_terminate), for
// tasks that throw (b2::rt::set_panic_hook) and for fatal faults: SIGSEGV,
// SIGBUS, SIGFPE, SIGILL and SIGABRT on Linux, the unhandled structured
// exceptions and SIGABRT on Windows (the report is written, then the process
// ends as the fault would have ended it).
void install_panic_hook();

}  // namespace b2::app
