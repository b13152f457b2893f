#pragma once

// What every harness shares: the libFuzzer entry point's signature and a
// property check that ends the run (a crash to libFuzzer, a failed test to
// the corpus replay) with the input's property named.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace b2::fuzz {

[[noreturn]] inline void property_failed(const char* what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: property failed: %s\n", file, line, what);
  std::abort();
}

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace b2::fuzz

#define B2_PROPERTY(cond)                                                \
  do {                                                                   \
    if (!(cond)) ::b2::fuzz::property_failed(#cond, __FILE__, __LINE__); \
  } while (0)
