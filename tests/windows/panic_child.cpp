// A child for the panic report's process tests: `panic_child <case> <folder>`
// sets up the two log files in the folder as the program does, installs the
// panic hook and then fails as the case says.
#include <cstdlib>
#include <string>
#include <thread>

#include "app/log_setup.hpp"
#include "app/panic.hpp"
#include "kit/stack_overflow.hpp"
#include "platform/path_text.hpp"
#include "platform/runtime.hpp"

namespace {

[[gnu::noinline]] int task_that_fails() { b2::app::panic("task went wrong"); }

[[gnu::noinline]] void thrower_on_a_thread() { throw std::runtime_error("nobody catches this"); }

}  // namespace

int main(int argc, char** argv) {
  const auto args = b2::platform::program_arguments(argc, argv);
  if (args.size() != 2) return 2;
  const std::string& what = args[0];
  const std::string& dir = args[1];
  const std::string default_log = dir + "/default.log";
  const std::string patcher_log = dir + "/patcher.log";
  if (!b2::app::setup_logging(default_log, patcher_log)) return 3;
  b2::app::set_fatal_report_files({default_log, patcher_log});
  b2::app::install_panic_hook();

  if (what == "task") {
    // The task fails, its owner sees it, the process goes on.
    auto r = b2::rt::spawn([] { return task_that_fails(); }).wait();
    return r.has_value() ? 4 : 0;
  }
  if (what == "uncaught") {
    std::thread t(thrower_on_a_thread);
    t.join();
  } else if (what == "access") {
    // Through a pointer the compiler cannot follow, so that the store stays.
    int* volatile bad = reinterpret_cast<int*>(0x10);
    *bad = 1;
  } else if (what == "divide") {
    volatile int zero = 0;
    volatile int quotient = 7 / zero;
    (void)quotient;
  } else if (what == "abort") {
    std::abort();
  } else if (what == "overflow") {
    (void)b2::rt::spawn([] { return b2::test::overflow_the_stack(0); }).wait();
  }
  return 5;
}
