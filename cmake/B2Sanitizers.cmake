# B2_SANITIZE=ON builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer; scripts/test runs the suites in that build too.
option(B2_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(B2_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
