#pragma once

// An alternate signal stack per thread. A handler installed with SA_ONSTACK
// runs on it, so a fault report still gets written after the thread's own
// stack has overflowed. The kernel keeps one such stack per thread: a stack
// given to one thread covers no other.

#include <cstddef>

#include "platform/result.hpp"

namespace b2::platform {

// Room for the fatal-signal report (a backtrace and a few writes).
inline constexpr std::size_t kSignalStackSize = 64 * 1024;

// Gives the calling thread its own alternate signal stack, with a guard page
// below it, for as long as the thread lives; at its end the stack the thread
// had before (none, or a sanitizer's) is put back. A second call on the same
// thread does nothing.
Status give_thread_signal_stack();

// Whether the calling thread has an alternate signal stack (for tests).
bool thread_has_signal_stack();

}  // namespace b2::platform
