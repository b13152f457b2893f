# Warnings for our own targets only; system headers come in through
# SYSTEM include paths and do not trip -Werror.
#
# Warnings stop the build only where developers ask for it (the development
# presets): a newer or older compiler finds new things to warn about, and a
# user's or a packager's plain configure must still build.
option(B2_WERROR "Treat warnings as errors" OFF)
add_library(b2_warnings INTERFACE)
target_compile_options(b2_warnings INTERFACE
  -Wall            # the common set
  -Wextra          # unused parameters, signed/unsigned compares, missing initialisers
  -Wshadow         # a local that hides another is a frequent source of wrong-variable bugs
  -Wnon-virtual-dtor
  -Wcast-align
  -Wformat=2       # format strings that do not match their arguments
  -Wimplicit-fallthrough
)
if(B2_WERROR)
  target_compile_options(b2_warnings INTERFACE -Werror)
endif()
if(WIN32 AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # GCC 12 for i686 reports the destruction of a std::expected holding a
  # buffered writer as freeing a non-heap pointer; the path it follows is
  # not one the program can take.
  target_compile_options(b2_warnings INTERFACE -Wno-free-nonheap-object)
endif()

# Adds the project's warning set to a target of ours.
function(b2_target_defaults target)
  target_link_libraries(${target} PRIVATE b2_warnings)
endfunction()
