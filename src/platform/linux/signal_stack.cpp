#include "platform/signal_stack.hpp"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os_error.hpp"

namespace b2::platform {
namespace {

struct ThreadStack {
  void* mapping = nullptr;  // guard page, then the stack
  std::size_t mapping_size = 0;
  stack_t previous{};

  ~ThreadStack() {
    if (mapping == nullptr) return;
    // Put back what was there before. A sanitizer unmaps the stack it finds
    // installed when its thread ends: it must find its own, not this one.
    (void)::sigaltstack(&previous, nullptr);
    (void)::munmap(mapping, mapping_size);
  }
};

thread_local ThreadStack t_stack;

}  // namespace

Status give_thread_signal_stack() {
  if (t_stack.mapping != nullptr) return {};
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::size_t size = kSignalStackSize + page;
  void* mapping = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (mapping == MAP_FAILED) return fail(system_error_text("signal stack", errno));
  // A handler that runs off the end faults on the guard page instead of
  // writing over whatever lies below.
  if (::mprotect(mapping, page, PROT_NONE) != 0) {
    const int err = errno;
    (void)::munmap(mapping, size);
    return fail(system_error_text("signal stack guard", err));
  }
  stack_t ss{};
  ss.ss_sp = static_cast<char*>(mapping) + page;
  ss.ss_size = kSignalStackSize;
  ss.ss_flags = 0;
  stack_t previous{};
  if (::sigaltstack(&ss, &previous) != 0) {
    const int err = errno;
    (void)::munmap(mapping, size);
    return fail(system_error_text("sigaltstack", err));
  }
  t_stack.previous = previous;
  t_stack.mapping_size = size;
  t_stack.mapping = mapping;
  return {};
}

bool thread_has_signal_stack() {
  stack_t current{};
  if (::sigaltstack(nullptr, &current) != 0) return false;
  return (current.ss_flags & SS_DISABLE) == 0;
}

}  // namespace b2::platform
