# The page (ui/, a Vite project) built as a step of the C++ build, so that
# the program never packs a page build older than the page's sources.
#
# b2_page_build(<out_var> SOURCE <page project> OUTPUT <folder>)
# adds the build step that runs `npm run build -- --outDir <folder>
# --emptyOutDir` in the page project whenever one of its inputs changed, and
# sets <out_var> to the stamp file that step writes last; whatever packs
# <folder> depends on that stamp. The inputs are the page's sources, its
# public files, its HTML entries, the files that configure its build
# (package.json, the lock file, vite.config.ts, tsconfig*.json, .env*), the
# VITE_ variables of the build's environment and B2_PAGE_BUILD_MODE.
set(B2_PAGE_BUILD_MODE "" CACHE STRING "Vite mode of the page build (\"release\" reads ui/.env.release); empty: the default")

function(b2_page_build out_var)
  cmake_parse_arguments(P "" "SOURCE;OUTPUT" "" ${ARGN})
  find_program(B2_NPM npm)
  if(NOT B2_NPM)
    message(FATAL_ERROR "npm not found: the page in ${P_SOURCE} cannot be built (install nodejs and npm, see scripts/setup)")
  endif()
  file(GLOB_RECURSE _inputs CONFIGURE_DEPENDS
    "${P_SOURCE}/src/*" "${P_SOURCE}/public/*")
  file(GLOB _config CONFIGURE_DEPENDS
    "${P_SOURCE}/index.html" "${P_SOURCE}/splashscreen.html" "${P_SOURCE}/package.json" "${P_SOURCE}/package-lock.json"
    "${P_SOURCE}/vite.config.ts" "${P_SOURCE}/tsconfig*.json" "${P_SOURCE}/.env" "${P_SOURCE}/.env.*")
  # A file removed from the page changes no input's time; the list of the
  # inputs, rewritten only when it changes, makes the removal an input too.
  set(_list "${P_OUTPUT}.inputs")
  list(JOIN _inputs "\n" _listed)
  list(JOIN _config "\n" _listed_config)
  file(CONFIGURE OUTPUT "${_list}" CONTENT "${_listed}\n${_listed_config}\n" @ONLY)
  # Settings given in the environment: checked at every build, and the
  # file changes (rebuilding the page) only when they did.
  set(_env "${P_OUTPUT}.env")
  add_custom_target(b2_page_settings
    BYPRODUCTS "${_env}"
    COMMENT "Checking the page's settings in the environment"
    COMMAND "${CMAKE_COMMAND}" "-DOUT=${_env}" -P "${B2_PAGE_ENV_SCRIPT}"
    VERBATIM)
  set(_stamp "${P_OUTPUT}.stamp")
  add_custom_command(
    OUTPUT "${_stamp}"
    COMMAND "${CMAKE_COMMAND}" -E rm -f "${_stamp}"
    COMMAND "${CMAKE_COMMAND}" "-DNPM=${B2_NPM}" "-DSOURCE=${P_SOURCE}" "-DOUTPUT=${P_OUTPUT}"
            "-DMODE=${B2_PAGE_BUILD_MODE}" -P "${B2_PAGE_BUILD_SCRIPT}"
    COMMAND "${CMAKE_COMMAND}" -E touch "${_stamp}"
    DEPENDS ${_inputs} ${_config} "${_list}" "${_env}" "${B2_PAGE_BUILD_SCRIPT}"
    WORKING_DIRECTORY "${P_SOURCE}"
    COMMENT "Building the page of ${P_SOURCE} into ${P_OUTPUT}"
    USES_TERMINAL
    VERBATIM)
  set(${out_var} "${_stamp}" PARENT_SCOPE)
endfunction()

set(B2_PAGE_BUILD_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/B2RunPageBuild.cmake")
set(B2_PAGE_ENV_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/B2PageEnv.cmake")
