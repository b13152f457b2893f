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

// GCC's trace-cmp hooks. libFuzzer defines the integer ones (and takes
// them over from these weak stand-ins); the programs of the fuzz build that
// do not link libFuzzer, and GCC's floating-point comparisons, which
// libFuzzer does not follow, end here.
#define B2_WEAK extern "C" __attribute__((weak, no_sanitize_coverage))
B2_WEAK void __sanitizer_cov_trace_cmp1(std::uint8_t, std::uint8_t) {}
B2_WEAK void __sanitizer_cov_trace_cmp2(std::uint16_t, std::uint16_t) {}
B2_WEAK void __sanitizer_cov_trace_cmp4(std::uint32_t, std::uint32_t) {}
B2_WEAK void __sanitizer_cov_trace_cmp8(std::uint64_t, std::uint64_t) {}
B2_WEAK void __sanitizer_cov_trace_const_cmp1(std::uint8_t, std::uint8_t) {}
B2_WEAK void __sanitizer_cov_trace_const_cmp2(std::uint16_t, std::uint16_t) {}
B2_WEAK void __sanitizer_cov_trace_const_cmp4(std::uint32_t, std::uint32_t) {}
B2_WEAK void __sanitizer_cov_trace_const_cmp8(std::uint64_t, std::uint64_t) {}
B2_WEAK void __sanitizer_cov_trace_switch(std::uint64_t, std::uint64_t*) {}
B2_WEAK void __sanitizer_cov_trace_cmpf(float, float) {}
B2_WEAK void __sanitizer_cov_trace_cmpd(double, double) {}
#undef B2_WEAK
