# Runs the page build for b2_page_build (cmake -P): NPM, SOURCE, OUTPUT and
# MODE (empty: Vite's default) come from the command line. Fails the C++ build when the page's packages
# are missing or the page does not build.
foreach(var NPM SOURCE OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "B2RunPageBuild.cmake needs -D${var}=...")
  endif()
endforeach()
if(NOT IS_DIRECTORY "${SOURCE}/node_modules")
  message(FATAL_ERROR "${SOURCE}/node_modules is missing: run scripts/setup (npm ci) before building")
endif()
# No look-up of a newer npm: the build machine may have no network.
set(ENV{npm_config_update_notifier} false)
set(_mode "")
if(MODE)
  set(_mode --mode "${MODE}")
endif()
execute_process(
  COMMAND "${NPM}" run build -- --outDir "${OUTPUT}" --emptyOutDir ${_mode}
  WORKING_DIRECTORY "${SOURCE}"
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the page build in ${SOURCE} failed (${rc})")
endif()
if(NOT EXISTS "${OUTPUT}/index.html")
  message(FATAL_ERROR "the page build wrote no ${OUTPUT}/index.html")
endif()
