// Edge coverage for libFuzzer from GCC's -fsanitize-coverage=trace-pc: each
// hook call marks the edge from the previous block to this one in a table
// that is handed to libFuzzer as inline 8-bit counters (when libFuzzer is
// linked; in other programs of the fuzz build the table is simply unused).

#include <cstddef>
#include <cstdint>

extern "C" __attribute__((weak)) void __sanitizer_cov_8bit_counters_init(std::uint8_t* begin, std::uint8_t* end);

namespace {

constexpr std::size_t kEdges = 1 << 16;
alignas(64) std::uint8_t counters[kEdges];
thread_local std::uintptr_t previous = 0;

__attribute__((constructor, no_sanitize_coverage)) void register_counters() {
  if (__sanitizer_cov_8bit_counters_init != nullptr) __sanitizer_cov_8bit_counters_init(counters, counters + kEdges);
}

}  // namespace

extern "C" __attribute__((no_sanitize_coverage)) void __sanitizer_cov_trace_pc() {
  const auto pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  const std::uintptr_t here = (pc ^ (pc >> 16)) & (kEdges - 1);
  ++counters[here ^ previous];
  previous = here >> 1;
}
