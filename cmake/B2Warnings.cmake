# Warnings for our own targets only; system headers come in through
# SYSTEM include paths and do not trip -Werror.
add_library(b2_warnings INTERFACE)
target_compile_options(b2_warnings INTERFACE
  -Wall            # the common set
  -Wextra          # unused parameters, signed/unsigned compares, missing initialisers
  -Wshadow         # a local that hides another is a frequent source of wrong-variable bugs
  -Wnon-virtual-dtor
  -Wcast-align
  -Wformat=2       # format strings that do not match their arguments
  -Wimplicit-fallthrough
  -Werror
)

# Adds the project's warning set to a target of ours.
function(b2_target_defaults target)
  target_link_libraries(${target} PRIVATE b2_warnings)
endfunction()
