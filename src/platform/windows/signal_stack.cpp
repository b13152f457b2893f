// Windows has no alternate signal stacks: a stack overflow is an exception
// raised on the thread's own stack. What lets its report run is the room
// the system keeps back below the guard page, which the thread asks for.
#include "platform/signal_stack.hpp"

#include <windows.h>

#include "platform/os_error.hpp"

namespace b2::platform {

namespace {
// Plain storage: mingw-w64 frees thread-local objects before their
// destructors run at thread exit.
thread_local bool t_reserved = false;
}  // namespace

Status give_thread_signal_stack() {
  if (t_reserved) return {};
  ULONG size = static_cast<ULONG>(kSignalStackSize);
  if (SetThreadStackGuarantee(&size) == 0) {
    return std::unexpected(system_error_text("SetThreadStackGuarantee", static_cast<int>(GetLastError())));
  }
  t_reserved = true;
  return {};
}

bool thread_has_signal_stack() { return t_reserved; }

}  // namespace b2::platform
