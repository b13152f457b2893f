# Cross toolchain for the 32-bit Windows build: mingw-w64's i686 compilers
# with POSIX threads (std::thread and std::mutex need them), the C and C++
# runtimes linked in statically so that the .exe files need only system DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(B2_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_C_COMPILER ${B2_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${B2_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${B2_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${B2_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${B2_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Libraries and headers come from the mingw sysroot and from the prefix the
# dependency script fills (B2_WINDOWS_DEPS); never from the Linux system.
set(CMAKE_FIND_ROOT_PATH /usr/${B2_MINGW_TRIPLE})
if(DEFINED ENV{B2_WINDOWS_DEPS})
  list(APPEND CMAKE_FIND_ROOT_PATH "$ENV{B2_WINDOWS_DEPS}")
endif()
if(B2_WINDOWS_DEPS)
  list(APPEND CMAKE_FIND_ROOT_PATH "${B2_WINDOWS_DEPS}")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test executables run under wine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
