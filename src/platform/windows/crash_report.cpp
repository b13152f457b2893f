// Windows has no fatal signals: a fault is a structured exception, and the
// one nobody handles reaches the process's unhandled-exception filter, on
// the faulting thread (after a stack overflow, in the room the thread's
// stack guarantee keeps back). abort() still raises the C runtime's SIGABRT.
//
// Frames are named by module and offset only: naming functions would need
// the program's debug symbols and dbghelp, which a shipped program has not.
#include "platform/crash_report.hpp"

#include <windows.h>

#include <array>
#include <atomic>
#include <csignal>
#include <cstdint>

#include <fmt/format.h>

#include "platform/crash_report_text.hpp"
#include "platform/signal_stack.hpp"
#include "platform/windows/wide.hpp"

namespace b2::platform {

namespace {

constexpr DWORD kMaxFrames = 62;  // what CaptureStackBackTrace takes on every version
constexpr DWORD kMaxModulePath = 1024;

// The module holding `address` and the offset in it; false when none does.
bool module_of(const void* address, wchar_t (&path)[kMaxModulePath], std::uintptr_t& offset) {
  // No address: wine (like GetModuleHandleW(nullptr)) would answer the
  // program's own module.
  if (address == nullptr) return false;
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<LPCWSTR>(address), &module)) {
    return false;
  }
  const DWORD n = GetModuleFileNameW(module, path, kMaxModulePath);
  if (n == 0 || n == kMaxModulePath) return false;
  offset = reinterpret_cast<std::uintptr_t>(address) - reinterpret_cast<std::uintptr_t>(module);
  return true;
}

}  // namespace

[[gnu::noinline]] std::vector<std::string> stack_frames(int skip_frames) {
  std::array<void*, kMaxFrames> frames{};
  USHORT n = CaptureStackBackTrace(static_cast<DWORD>(1 + skip_frames), kMaxFrames, frames.data(), nullptr);
  // The walk may end on the outermost frame's null return address.
  while (n > 0 && frames[n - 1] == nullptr) --n;
  std::vector<std::string> out;
  for (USHORT i = 0; i < n; ++i) {
    wchar_t path[kMaxModulePath];
    std::uintptr_t offset = 0;
    const auto address = reinterpret_cast<std::uintptr_t>(frames[i]);
    if (module_of(frames[i], path, offset)) {
      out.push_back(fmt::format("[0x{:x}] in {} (+0x{:x})", address, win::from_wide(path), offset));
    } else {
      out.push_back(fmt::format("[0x{:x}]", address));
    }
  }
  return out;
}

// ---- fatal faults -------------------------------------------------------
//
// The handlers touch only fixed storage filled before they are installed,
// and call only functions that neither allocate nor take the C runtime's
// locks: CreateFileW, WriteFile, CloseHandle, GetSystemTimeAsFileTime,
// CaptureStackBackTrace, GetModuleHandleExW, GetModuleFileNameW,
// WideCharToMultiByte, TerminateProcess.

namespace {

crash::ReportFiles<wchar_t> g_report_files;
std::atomic<bool> g_in_fatal{false};

// The report's scratch space, static rather than on the stack: after a stack
// overflow the handler may have little more than a page left (wine keeps no
// more, whatever the thread's guarantee). Only the one report that wins
// g_in_fatal uses it.
struct Scratch {
  void* frames[kMaxFrames];
  crash::Buf first;
  crash::Buf second;
  crash::Buf line;
  wchar_t path[kMaxModulePath];
};
Scratch g_scratch;

// The name of the signal that the same fault raises on Linux, so that both
// systems' reports read alike; nullptr for an exception Linux has no signal for.
const char* signal_name_of(DWORD code) {
  switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
    case EXCEPTION_STACK_OVERFLOW:
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
    case EXCEPTION_GUARD_PAGE: return "SIGSEGV";
    case EXCEPTION_IN_PAGE_ERROR:
    case EXCEPTION_DATATYPE_MISALIGNMENT: return "SIGBUS";
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_PRIV_INSTRUCTION: return "SIGILL";
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
    case EXCEPTION_INT_OVERFLOW:
    case EXCEPTION_FLT_DIVIDE_BY_ZERO:
    case EXCEPTION_FLT_INVALID_OPERATION:
    case EXCEPTION_FLT_OVERFLOW:
    case EXCEPTION_FLT_UNDERFLOW:
    case EXCEPTION_FLT_INEXACT_RESULT:
    case EXCEPTION_FLT_DENORMAL_OPERAND:
    case EXCEPTION_FLT_STACK_CHECK: return "SIGFPE";
    default: return nullptr;
  }
}

void put_head(crash::Buf& b) {
  FILETIME ft{};
  GetSystemTimeAsFileTime(&ft);
  const unsigned long long ticks = (static_cast<unsigned long long>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  // 100 ns ticks since 1601 to seconds since 1970.
  crash::put_head(b, static_cast<long long>(ticks / 10000000ULL) - 11644473600LL);
}

void write_all(HANDLE h, const char* p, std::size_t n) {
  while (n > 0) {
    DWORD written = 0;
    if (!WriteFile(h, p, static_cast<DWORD>(n), &written, nullptr) || written == 0) return;
    p += written;
    n -= written;
  }
}

// One frame as Linux's backtrace_symbols_fd writes it: "module(+0xoff)[0xaddr]".
void write_frame(HANDLE h, void* frame) {
  crash::Buf& line = g_scratch.line;
  line.len = 0;
  wchar_t(&path)[kMaxModulePath] = g_scratch.path;
  std::uintptr_t offset = 0;
  if (module_of(frame, path, offset)) {
    const int n =
        WideCharToMultiByte(CP_UTF8, 0, path, -1, line.data, static_cast<int>(sizeof line.data) - 64, nullptr, nullptr);
    line.len = n > 0 ? static_cast<std::size_t>(n - 1) : 0;
    line.put("(+0x");
    line.num(offset, 0, 16);
    line.put(")");
  }
  line.put("[0x");
  line.num(reinterpret_cast<std::uintptr_t>(frame), 0, 16);
  line.put("]\n");
  write_all(h, line.data, line.len);
}

void report_to(HANDLE h, const crash::Buf& first, const crash::Buf& second, void* const* frames, USHORT n) {
  write_all(h, first.data, first.len);
  write_all(h, second.data, second.len);
  for (USHORT i = 0; i < n; ++i) write_frame(h, frames[i]);
}

// Writes the report, once per process. `pc` is 0 when unknown; `address` is
// the one a bad access touched, if any.
void write_report(const char* signal, DWORD code, std::uintptr_t pc, const std::uintptr_t* address) {
  if (g_in_fatal.exchange(true)) return;
  void** frames = g_scratch.frames;
  USHORT n = CaptureStackBackTrace(0, kMaxFrames, frames, nullptr);
  while (n > 0 && frames[n - 1] == nullptr) --n;
  crash::Buf& first = g_scratch.first;
  put_head(first);
  first.put("PANIC la ");
  if (pc != 0) {
    first.put("pc 0x");
    first.num(pc, 0, 16);
  } else {
    first.put("<unknown>");
  }
  if (signal != nullptr) {
    first.put(": fatal signal ");
    first.put(signal);
  } else {
    first.put(": fatal exception 0x");
    first.num(code, 8, 16);
  }
  if (address != nullptr) {
    first.put(" at address 0x");
    first.num(*address, 0, 16);
  }
  first.put("\n");
  crash::Buf& second = g_scratch.second;
  put_head(second);
  second.put("backtrace:\n");

  // The same four targets as the facade: standard output, both files,
  // standard output again.
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  const bool has_out = out != nullptr && out != INVALID_HANDLE_VALUE;
  if (has_out) report_to(out, first, second, frames, n);
  const std::size_t count = g_report_files.count.load();
  for (std::size_t i = 0; i < count; ++i) {
    HANDLE f = CreateFileW(g_report_files.paths[i].data(), FILE_APPEND_DATA,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) continue;
    report_to(f, first, second, frames, n);
    CloseHandle(f);
  }
  if (has_out) report_to(out, first, second, frames, n);
}

LONG WINAPI on_unhandled_exception(EXCEPTION_POINTERS* pointers) {
  const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
  const DWORD code = record->ExceptionCode;
  // The second parameter of a bad access is the address it touched.
  const bool has_address =
      (code == EXCEPTION_ACCESS_VIOLATION || code == EXCEPTION_IN_PAGE_ERROR) && record->NumberParameters >= 2;
  const auto address = has_address ? static_cast<std::uintptr_t>(record->ExceptionInformation[1]) : 0;
  write_report(signal_name_of(code), code, reinterpret_cast<std::uintptr_t>(record->ExceptionAddress),
               has_address ? &address : nullptr);
  // Ends as the fault would have: with the exception's code, and without
  // the system's error dialog or debugger.
  TerminateProcess(GetCurrentProcess(), code);
  return EXCEPTION_EXECUTE_HANDLER;
}

void on_abort_signal(int sig) {
  write_report("SIGABRT", 0, 0, nullptr);
  // The C runtime's own ending for abort().
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

}  // namespace

void set_fatal_report_files(const std::vector<std::string>& paths) {
  std::vector<std::wstring> wide;
  for (const auto& p : paths) {
    std::wstring w = win::to_wide(p);
    for (auto& c : w)
      if (c == L'/') c = L'\\';
    wide.push_back(std::move(w));
  }
  g_report_files.set(wide);
}

void claim_fatal_report() { g_in_fatal.store(true); }

void install_fatal_report() {
  // Room for the filter after a stack overflow. This covers the installing
  // thread; every pool thread gets it from the runtime.
  (void)give_thread_signal_stack();
  SetUnhandledExceptionFilter(on_unhandled_exception);
  std::signal(SIGABRT, on_abort_signal);
}

}  // namespace b2::platform
