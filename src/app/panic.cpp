#include "app/panic.hpp"

#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>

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

namespace {

std::string demangle(const std::string& name) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status), std::free);
  return status == 0 && out ? std::string(out.get()) : name;
}

// backtrace_symbols gives "module(symbol+0xoff) [0xaddr]".
std::string frame_text(const char* raw) {
  std::string s(raw);
  auto open = s.find('(');
  auto plus = s.find('+', open == std::string::npos ? 0 : open);
  auto close = s.find(')', open == std::string::npos ? 0 : open);
  if (open == std::string::npos || close == std::string::npos) return s;
  std::string module = s.substr(0, open);
  std::string addr = s.substr(close + 1);
  while (!addr.empty() && addr.front() == ' ') addr.erase(0, 1);
  if (plus == std::string::npos || plus > close) plus = close;
  std::string symbol = s.substr(open + 1, plus - open - 1);
  std::string offset = s.substr(plus, close - plus);
  if (symbol.empty()) return fmt::format("{} in {}{}", addr, module, offset.empty() ? "" : " (" + offset + ")");
  return fmt::format("{}{} in {} {}", demangle(symbol), offset, module, addr);
}

}  // namespace

std::string capture_backtrace(int skip_frames) {
  std::array<void*, 128> frames{};
  int n = ::backtrace(frames.data(), static_cast<int>(frames.size()));
  std::unique_ptr<char*, void (*)(void*)> names(::backtrace_symbols(frames.data(), n), std::free);
  std::string out;
  int first = 1 + skip_frames;  // this function
  for (int i = first; i < n; ++i) {
    if (!out.empty()) out += '\n';
    out += fmt::format("{:>3}: {}", i - first,
                       names ? frame_text(names.get()[i]) : fmt::format("{}", frames[static_cast<std::size_t>(i)]));
  }
  return out;
}

void log_panic(const PanicInfo& info) {
  b2::log::error(b2::log::kApp, "PANIC la {}: {}", info.location, info.payload.value_or(kUnknownPayload));
  b2::log::error(b2::log::kApp, "backtrace:\n{}", capture_backtrace(1));
}

// ---- fatal signals ------------------------------------------------------
//
// Everything the handler touches is fixed storage filled before the handler
// is installed; it calls only async-signal-safe functions (open, write,
// close, clock_gettime, backtrace_symbols_fd, sigaction, raise). backtrace()
// itself is safe once libgcc has been loaded, which install_panic_hook does
// by calling it once.

namespace {

constexpr std::size_t kMaxReportFiles = 4;
constexpr std::size_t kMaxPath = 4096;
struct ReportFiles {
  std::array<std::array<char, kMaxPath>, kMaxReportFiles> paths{};
  std::atomic<std::size_t> count{0};
};
ReportFiles g_report_files;
std::atomic<bool> g_in_fatal{false};

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

const char* signal_name(int sig) {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
  }
}

// A small append-only text buffer on the stack.
struct Buf {
  char data[512];
  std::size_t len = 0;
  void put(const char* s) {
    while (*s && len < sizeof data) data[len++] = *s++;
  }
  void num(unsigned long v, int width = 0, unsigned base = 10) {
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

// The line head "[YYYY-MM-DD][HH:MM:SS][app_lib][ERROR] " in UTC, without
// gmtime (not async-signal-safe): days to civil date, after H. Hinnant.
void put_head(Buf& b) {
  struct timespec ts {};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  long long secs = ts.tv_sec;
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
  b.put("[");
  b.num(static_cast<unsigned long>(y), 4);
  b.put("-");
  b.num(static_cast<unsigned long>(m), 2);
  b.put("-");
  b.num(static_cast<unsigned long>(d), 2);
  b.put("][");
  b.num(static_cast<unsigned long>(rem / 3600), 2);
  b.put(":");
  b.num(static_cast<unsigned long>(rem / 60 % 60), 2);
  b.put(":");
  b.num(static_cast<unsigned long>(rem % 60), 2);
  b.put("][app_lib][ERROR] ");
}

void write_all(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

void report_to(int fd, const Buf& first, const Buf& second, void* const* frames, int n) {
  write_all(fd, first.data, first.len);
  write_all(fd, second.data, second.len);
  ::backtrace_symbols_fd(frames, n, fd);
}

void on_fatal_signal(int sig, siginfo_t* info, void* context) {
  int saved_errno = errno;
  if (!g_in_fatal.exchange(true)) {
    void* frames[64];
    int n = ::backtrace(frames, 64);
    Buf first;
    put_head(first);
    first.put("PANIC la ");
    unsigned long pc = 0;
#if defined(__x86_64__)
    if (context != nullptr)
      pc = static_cast<unsigned long>(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
#else
    (void)context;
#endif
    if (pc != 0) {
      first.put("pc 0x");
      first.num(pc, 0, 16);
    } else {
      first.put(kUnknownLocation);
    }
    first.put(": fatal signal ");
    first.put(signal_name(sig));
    if ((sig == SIGSEGV || sig == SIGBUS) && info != nullptr && info->si_code > 0) {
      first.put(" at address 0x");
      first.num(reinterpret_cast<unsigned long>(info != nullptr ? info->si_addr : nullptr), 0, 16);
    }
    first.put("\n");
    Buf second;
    put_head(second);
    second.put("backtrace:\n");

    // The same four targets as the facade: standard output, both files,
    // standard output again.
    report_to(STDOUT_FILENO, first, second, frames, n);
    std::size_t count = g_report_files.count.load();
    for (std::size_t i = 0; i < count; ++i) {
      int fd = ::open(g_report_files.paths[i].data(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
      if (fd < 0) continue;
      report_to(fd, first, second, frames, n);
      ::close(fd);
    }
    report_to(STDOUT_FILENO, first, second, frames, n);
  }
  // The default action ends the process as the signal would have.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  errno = saved_errno;
  // A fault re-executes the faulting instruction on return; a raised signal
  // must be raised again.
  if (info == nullptr || info->si_code <= 0) ::raise(sig);
}

void on_terminate() {
  PanicInfo info = panic_info_of_current_exception();
  if (!std::current_exception()) info.payload = "terminate called without an active exception";
  // The report is written here; abort() must not write a second one.
  g_in_fatal.store(true);
  log_panic(info);
  std::abort();
}

void on_task_panic(std::string_view what) {
  PanicInfo info = panic_info_of_current_exception();
  if (!std::current_exception()) info.payload = std::string(what);
  log_panic(info);
}

}  // namespace

void set_fatal_report_files(const std::vector<std::string>& paths) {
  // Hide the slots while they change; a report in between misses the files.
  g_report_files.count.store(0);
  std::size_t n = 0;
  for (const auto& p : paths) {
    if (n == kMaxReportFiles || p.size() + 1 > kMaxPath) continue;
    std::memcpy(g_report_files.paths[n].data(), p.c_str(), p.size() + 1);
    ++n;
  }
  g_report_files.count.store(n);
}

void install_panic_hook() {
  // Loads the unwinder now, so that the signal handler does not have to.
  void* warm[2];
  (void)::backtrace(warm, 2);

  std::set_terminate(on_terminate);
  b2::rt::set_panic_hook(on_task_panic);

  // A stack overflow leaves no stack to report on: give the handler its own.
  static std::array<char, 64 * 1024> alt_stack;
  stack_t ss{};
  ss.ss_sp = alt_stack.data();
  ss.ss_size = alt_stack.size();
  (void)::sigaltstack(&ss, nullptr);

  struct sigaction sa {};
  sa.sa_sigaction = on_fatal_signal;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  for (int sig : kFatalSignals) ::sigaction(sig, &sa, nullptr);
}

}  // namespace b2::app
