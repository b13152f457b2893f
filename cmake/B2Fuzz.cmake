# B2_FUZZ=ON turns the harnesses of tests/fuzz into libFuzzer programs
# (scripts/fuzz configures build-fuzz that way; the normal build only
# replays their corpora as tests).
#
# The code is C++23 with std::expected, which clang 14 cannot compile
# against this system's libstdc++, so GCC builds it and Debian's clang 14
# runtime (libclang-rt-14-dev) supplies libFuzzer. GCC's coverage hook is
# trace-pc, which that libFuzzer refuses; tests/fuzz/coverage_counters.cpp
# turns each hook call into an edge counter of a table that libFuzzer reads
# as inline 8-bit counters, and GCC's trace-cmp hooks go to libFuzzer as
# they are. The runtime is copied with its own trace-pc hook made weak so
# that ours is the one linked.
option(B2_FUZZ "Build the libFuzzer harnesses of tests/fuzz (needs clang-14 and libclang-rt-14-dev)" OFF)

if(B2_FUZZ)
  find_program(B2_CLANG14 clang-14 REQUIRED)
  find_program(B2_OBJCOPY objcopy REQUIRED)
  execute_process(COMMAND "${B2_CLANG14}" -print-runtime-dir OUTPUT_VARIABLE _b2_rt OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(_b2_fuzzer "${_b2_rt}/libclang_rt.fuzzer-x86_64.a")
  if(NOT EXISTS "${_b2_fuzzer}")
    message(FATAL_ERROR "libFuzzer not found at ${_b2_fuzzer}: install libclang-rt-14-dev")
  endif()
  set(B2_LIBFUZZER "${CMAKE_BINARY_DIR}/fuzz/libfuzzer-gcc.a")
  file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/fuzz")
  execute_process(COMMAND "${B2_OBJCOPY}" --weaken-symbol=__sanitizer_cov_trace_pc "${_b2_fuzzer}" "${B2_LIBFUZZER}"
    RESULT_VARIABLE _b2_rc)
  if(NOT _b2_rc EQUAL 0)
    message(FATAL_ERROR "could not copy ${_b2_fuzzer}")
  endif()

  # The counters first, then every later target (ours, tools and tests
  # alike) instrumented and linked with them.
  add_library(b2_fuzz_coverage STATIC "${CMAKE_CURRENT_LIST_DIR}/../tests/fuzz/coverage_counters.cpp")
  add_compile_options(-fsanitize-coverage=trace-pc,trace-cmp)
  link_libraries(b2_fuzz_coverage)
  add_custom_target(b2_fuzzers)

  function(b2_add_fuzzer name)
    cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${F_SOURCES})
    target_link_libraries(${name} PRIVATE ${F_LIBS} "${B2_LIBFUZZER}")
    b2_target_defaults(${name})
    add_dependencies(b2_fuzzers ${name})
  endfunction()
endif()
