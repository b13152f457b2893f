#include "platform/crash_report.hpp"

#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include <fmt/format.h>

#include "platform/crash_report_text.hpp"
#include "platform/signal_stack.hpp"

namespace b2::platform {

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

[[gnu::noinline]] std::vector<std::string> stack_frames(int skip_frames) {
  std::array<void*, 128> frames{};
  int n = ::backtrace(frames.data(), static_cast<int>(frames.size()));
  std::unique_ptr<char*, void (*)(void*)> names(::backtrace_symbols(frames.data(), n), std::free);
  std::vector<std::string> out;
  for (int i = 1 + skip_frames; i < n; ++i) {
    out.push_back(names ? frame_text(names.get()[i]) : fmt::format("{}", frames[static_cast<std::size_t>(i)]));
  }
  return out;
}

// ---- fatal signals ------------------------------------------------------
//
// Everything the handler touches is fixed storage filled before the handler
// is installed; it calls only async-signal-safe functions (open, write,
// close, clock_gettime, backtrace_symbols_fd, sigaction, raise). backtrace()
// itself is safe once libgcc has been loaded, which install_fatal_report
// does by calling it once.

namespace {

crash::ReportFiles<char> g_report_files;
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

void put_head(crash::Buf& b) {
  struct timespec ts {};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  crash::put_head(b, ts.tv_sec);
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

void report_to(int fd, const crash::Buf& first, const crash::Buf& second, void* const* frames, int n) {
  write_all(fd, first.data, first.len);
  write_all(fd, second.data, second.len);
  ::backtrace_symbols_fd(frames, n, fd);
}

void on_fatal_signal(int sig, siginfo_t* info, void* context) {
  int saved_errno = errno;
  if (!g_in_fatal.exchange(true)) {
    void* frames[64];
    int n = ::backtrace(frames, 64);
    crash::Buf first;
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
      first.put("<unknown>");
    }
    first.put(": fatal signal ");
    first.put(signal_name(sig));
    if ((sig == SIGSEGV || sig == SIGBUS) && info != nullptr && info->si_code > 0) {
      first.put(" at address 0x");
      first.num(reinterpret_cast<unsigned long>(info->si_addr), 0, 16);
    }
    first.put("\n");
    crash::Buf second;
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

}  // namespace

void set_fatal_report_files(const std::vector<std::string>& paths) { g_report_files.set(paths); }

void claim_fatal_report() { g_in_fatal.store(true); }

void install_fatal_report() {
  // Loads the unwinder now, so that the signal handler does not have to.
  void* warm[2];
  (void)::backtrace(warm, 2);

  // A stack overflow leaves no stack to report on: the handler runs on a
  // stack of its own. This covers the installing thread; every pool thread
  // gets one from the runtime.
  (void)give_thread_signal_stack();

  struct sigaction sa {};
  sa.sa_sigaction = on_fatal_signal;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  for (int sig : kFatalSignals) ::sigaction(sig, &sa, nullptr);
}

}  // namespace b2::platform
