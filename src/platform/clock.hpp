#pragma once

// The program's one clock and sleeper: the waits of the retry schedules and
// the progress reporter's cycle read and spend time only through the
// process-wide Clock, the real one unless a test has put another in its place
// (one that records the pauses instead of sleeping, or one stepped by hand).
//
// Thread safety: both members may be called from any thread at once.

#include <chrono>

namespace b2::platform {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::steady_clock::time_point now() = 0;
  // Blocks the calling thread (a pool thread: never the GUI's).
  virtual void sleep_for(std::chrono::milliseconds d) = 0;
};

// The steady clock and a real sleep.
Clock& real_clock();
// The process-wide one: real_clock() unless replaced.
Clock& clock();
// Makes `c` the process-wide clock and returns the one it replaces. For
// tests: `c` must outlive its turn.
Clock& replace_clock(Clock& c);

}  // namespace b2::platform
