# B2_SANITIZE=ON builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer; B2_THREAD_SANITIZE=ON with ThreadSanitizer (its
# own build: the two cannot share one). scripts/test runs the suites in both.
option(B2_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(B2_THREAD_SANITIZE "Build with ThreadSanitizer" OFF)
if(B2_SANITIZE AND B2_THREAD_SANITIZE)
  message(FATAL_ERROR "B2_SANITIZE and B2_THREAD_SANITIZE cannot be on in one build")
endif()
if(B2_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(B2_THREAD_SANITIZE)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
