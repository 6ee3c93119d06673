# Cross-builds the toolchain for Windows x86-64 with mingw-w64 (Debian g++-mingw-w64-x86-64):
#   cmake -S . -B build/windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
# The executables link libstdc++, libgcc and winpthread statically, so that they run on
# Windows (and under wine) without any DLL beside them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KELPA_MINGW_PREFIX x86_64-w64-mingw32)
# The posix threading flavour has the complete C++ thread library; the win32 one lacks
# std::thread and std::mutex before GCC 13.
find_program(KELPA_MINGW_CXX NAMES ${KELPA_MINGW_PREFIX}-g++-posix ${KELPA_MINGW_PREFIX}-g++
             REQUIRED)
set(CMAKE_CXX_COMPILER ${KELPA_MINGW_CXX})
find_program(CMAKE_RC_COMPILER NAMES ${KELPA_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KELPA_MINGW_PREFIX})
# Programs run at build time (llvm-dlltool, nasm) are the build machine's own; headers and
# libraries come from the mingw tree only.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# Executables built for the host can be run through wine during a build, if ever needed.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
