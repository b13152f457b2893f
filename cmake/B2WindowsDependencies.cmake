# The third-party libraries of the 32-bit Windows build. scripts/windows-deps
# builds the compiled ones from Debian's source packages into a prefix inside
# the build folder (a cached prefix when nothing changed) and links in the
# header-only ones; this file runs it at configure time and makes the same
# targets the Linux build gets from the system.
set(B2_WINDOWS_DEPS_DIR "${CMAKE_BINARY_DIR}/deps" CACHE PATH "Where the Windows libraries are built")
execute_process(
  COMMAND "${CMAKE_SOURCE_DIR}/scripts/windows-deps" "${B2_WINDOWS_DEPS_DIR}"
  OUTPUT_VARIABLE _b2_deps_out OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE _b2_deps_rc)
if(NOT _b2_deps_rc EQUAL 0)
  message(FATAL_ERROR "scripts/windows-deps failed (see ${B2_WINDOWS_DEPS_DIR}/build.log)")
endif()
string(REGEX REPLACE ".*\n" "" B2_WINDOWS_PREFIX "${_b2_deps_out}")
message(STATUS "Windows libraries: ${B2_WINDOWS_PREFIX}")
list(APPEND CMAKE_FIND_ROOT_PATH "${B2_WINDOWS_PREFIX}")
list(APPEND CMAKE_PREFIX_PATH "${B2_WINDOWS_PREFIX}")
set(ENV{PKG_CONFIG_LIBDIR} "${B2_WINDOWS_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# Doubles computed as 64-bit IEEE values, as on x86_64: the x87 unit's wider
# intermediates turn 1200 bytes over 1.2 s into 999.99... bytes a second,
# which a speed that is rounded down then reports as 999. Every processor a
# supported Windows runs on has SSE2. Windows starts threads with a 4-byte
# aligned stack, while SSE spills want 16: each function realigns its own.
add_compile_options(-msse2 -mfpmath=sse -mstackrealign)

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(CURL CONFIG REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(GTest CONFIG REQUIRED)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
if(TARGET PkgConfig::SODIUM)
  # A static libsodium on Windows must be told so, or its headers ask for DLL imports.
  set_property(TARGET PkgConfig::SODIUM APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS SODIUM_STATIC)
endif()

# fmt and spdlog header-only, from the same headers the Linux build uses.
add_library(fmt::fmt INTERFACE IMPORTED)
set_target_properties(fmt::fmt PROPERTIES INTERFACE_COMPILE_DEFINITIONS FMT_HEADER_ONLY
  INTERFACE_INCLUDE_DIRECTORIES "${B2_WINDOWS_PREFIX}/include")
add_library(spdlog::spdlog INTERFACE IMPORTED)
set_target_properties(spdlog::spdlog PROPERTIES INTERFACE_COMPILE_DEFINITIONS "SPDLOG_HEADER_ONLY;SPDLOG_FMT_EXTERNAL"
  INTERFACE_LINK_LIBRARIES fmt::fmt)
# xxHash's functions inlined into each user: the header carries them all.
add_library(PkgConfig::XXHASH INTERFACE IMPORTED)
set_target_properties(PkgConfig::XXHASH PROPERTIES INTERFACE_COMPILE_DEFINITIONS XXH_INLINE_ALL
  INTERFACE_INCLUDE_DIRECTORIES "${B2_WINDOWS_PREFIX}/include")
