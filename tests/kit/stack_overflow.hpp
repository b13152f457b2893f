#pragma once

// A recursion that overflows the calling thread's stack, for the tests of
// the fatal-error report.

namespace b2::test {

// Read on every level, so that the recursion has a way out that the
// compiler cannot see through; nothing ever sets it.
inline volatile bool g_stop_recursing = false;

[[gnu::noinline]] inline int overflow_the_stack(int depth) {
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  if (g_stop_recursing) return frame[0];
  return overflow_the_stack(depth + 1) + frame[0];
}

}  // namespace b2::test
