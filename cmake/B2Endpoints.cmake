# Endpoint settings. The defaults point at loopback (the demo mirror served by
# scripts/demo and a resolver stub); only the "release" preset names the public
# addresses.
set(B2_MIRROR_BASES "http://127.0.0.1:18080/m1/;http://127.0.0.1:18080/m2/;http://127.0.0.1:18080/m3/"
  CACHE STRING "The three mirror bases, in order, separated by ';'")
set(B2_DOH_PROVIDERS "http://127.0.0.1:18053/dns-query;http://127.0.0.1:18053/resolve"
  CACHE STRING "The two DNS-over-HTTPS JSON endpoints, in order, separated by ';'")
set(B2_UPDATER_PUBKEY "" CACHE STRING
  "Base64 of the self-updater's minisign public-key file; empty makes a development key pair in the build folder")

function(b2_check_url what url)
  if(NOT url MATCHES "^https?://[^/]+")
    message(FATAL_ERROR "${what}: '${url}' is not an http or https address")
  endif()
  if(url MATCHES "[ \t\"\\\\]")
    message(FATAL_ERROR "${what}: '${url}' contains a blank, a quote or a backslash")
  endif()
endfunction()

list(LENGTH B2_MIRROR_BASES _b2_n)
if(NOT _b2_n EQUAL 3)
  message(FATAL_ERROR "B2_MIRROR_BASES must name exactly three bases separated by ';' (got ${_b2_n}: '${B2_MIRROR_BASES}')")
endif()
foreach(base IN LISTS B2_MIRROR_BASES)
  b2_check_url("B2_MIRROR_BASES" "${base}")
  if(NOT base MATCHES "/$")
    message(FATAL_ERROR "B2_MIRROR_BASES: '${base}' must end with '/'")
  endif()
endforeach()

list(LENGTH B2_DOH_PROVIDERS _b2_n)
if(NOT _b2_n EQUAL 2)
  message(FATAL_ERROR "B2_DOH_PROVIDERS must name exactly two endpoints separated by ';' (got ${_b2_n}: '${B2_DOH_PROVIDERS}')")
endif()
foreach(url IN LISTS B2_DOH_PROVIDERS)
  b2_check_url("B2_DOH_PROVIDERS" "${url}")
endforeach()

set(B2_GENERATED_DIR "${CMAKE_BINARY_DIR}/generated")
file(MAKE_DIRECTORY "${B2_GENERATED_DIR}/b2")

if(B2_UPDATER_PUBKEY STREQUAL "")
  # A development key pair for this build folder only: the secret half stays
  # here (tests and the demo sign their update packages with it), the public
  # half is compiled in.
  set(_b2_keydir "${CMAKE_BINARY_DIR}/dev-update-key")
  if(NOT EXISTS "${_b2_keydir}/dev.pub")
    find_program(B2_MINISIGN minisign REQUIRED)
    file(MAKE_DIRECTORY "${_b2_keydir}")
    execute_process(
      COMMAND "${B2_MINISIGN}" -G -W -f -p "${_b2_keydir}/dev.pub" -s "${_b2_keydir}/dev.key"
      RESULT_VARIABLE _b2_rc OUTPUT_QUIET ERROR_VARIABLE _b2_err)
    if(NOT _b2_rc EQUAL 0)
      message(FATAL_ERROR "could not make the development update key: ${_b2_err}")
    endif()
  endif()
  execute_process(COMMAND base64 -w0 "${_b2_keydir}/dev.pub"
    OUTPUT_VARIABLE _b2_pub RESULT_VARIABLE _b2_rc)
  if(NOT _b2_rc EQUAL 0)
    message(FATAL_ERROR "could not read the development update key")
  endif()
  set(B2_EFFECTIVE_UPDATER_PUBKEY "${_b2_pub}")
else()
  set(B2_EFFECTIVE_UPDATER_PUBKEY "${B2_UPDATER_PUBKEY}")
endif()
if(NOT B2_EFFECTIVE_UPDATER_PUBKEY MATCHES "^[A-Za-z0-9+/]+=*$")
  message(FATAL_ERROR "B2_UPDATER_PUBKEY must be Base64 text")
endif()

list(GET B2_MIRROR_BASES 0 B2_MIRROR_1)
list(GET B2_MIRROR_BASES 1 B2_MIRROR_2)
list(GET B2_MIRROR_BASES 2 B2_MIRROR_3)
list(GET B2_DOH_PROVIDERS 0 B2_DOH_1)
list(GET B2_DOH_PROVIDERS 1 B2_DOH_2)
# The system named in the user agent, "Brimholt2-Launcher/1.2.1 (Windows)".
if(WIN32)
  set(B2_PLATFORM_NAME Windows)
else()
  set(B2_PLATFORM_NAME Linux)
endif()
# The page shows the same version the program answers with.
file(READ "${CMAKE_SOURCE_DIR}/ui/package.json" _b2_ui_package)
string(JSON _b2_ui_version GET "${_b2_ui_package}" version)
if(NOT _b2_ui_version STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "ui/package.json has version ${_b2_ui_version}, the project ${PROJECT_VERSION}: make them the same")
endif()
configure_file("${CMAKE_CURRENT_LIST_DIR}/build_config.hpp.in" "${B2_GENERATED_DIR}/b2/build_config.hpp" @ONLY)

add_library(b2_build_config INTERFACE)
target_include_directories(b2_build_config INTERFACE "${B2_GENERATED_DIR}")
