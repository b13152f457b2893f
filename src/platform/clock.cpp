#include "platform/clock.hpp"

#include <atomic>
#include <thread>

namespace b2::platform {

namespace {

class RealClock final : public Clock {
 public:
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
  void sleep_for(std::chrono::milliseconds d) override { std::this_thread::sleep_for(d); }
};

std::atomic<Clock*> current{nullptr};

}  // namespace

Clock& real_clock() {
  // Never destroyed: a pool thread may still sleep on it while the process ends.
  static RealClock* const real = new RealClock;
  return *real;
}

Clock& clock() {
  Clock* c = current.load(std::memory_order_acquire);
  return c != nullptr ? *c : real_clock();
}

Clock& replace_clock(Clock& c) {
  Clock* before = current.exchange(&c, std::memory_order_acq_rel);
  return before != nullptr ? *before : real_clock();
}

}  // namespace b2::platform
