# Cross-building Veilmark for 64-bit Windows with Debian's mingw-w64 (g++-mingw-w64-x86-64-posix,
# the POSIX thread model, which std::thread needs). The tests run under wine64 through CMake's
# emulator setting. Usage: cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VEILMARK_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VEILMARK_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VEILMARK_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${VEILMARK_MINGW}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${VEILMARK_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Debian installs wine64's loader outside PATH.
find_program(VEILMARK_WINE NAMES wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(VEILMARK_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VEILMARK_WINE})
endif()
