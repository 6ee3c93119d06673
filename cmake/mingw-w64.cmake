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
# The C compiler builds nasm.exe from NASM's own sources (setup/CMakeLists.txt).
find_program(KELPA_MINGW_CC NAMES ${KELPA_MINGW_PREFIX}-gcc REQUIRED)

set(CMAKE_FIND_ROOT_PATH /usr/${KELPA_MINGW_PREFIX})
# Programs run at build time (llvm-dlltool, nasm) are the build machine's own; headers and
# libraries come from the mingw tree only.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every executable carries kelpa.manifest (see there: user rights, UTF-8 code page). The
# resource object is made here, in the build folder at configure time, and linked like any
# other object.
find_program(KELPA_MINGW_WINDRES NAMES ${KELPA_MINGW_PREFIX}-windres REQUIRED)
set(KELPA_MANIFEST_OBJECT ${CMAKE_BINARY_DIR}/kelpa_manifest.o)
execute_process(
  COMMAND ${KELPA_MINGW_WINDRES} kelpa_manifest.rc -O coff -o ${KELPA_MANIFEST_OBJECT}
  WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR}
  RESULT_VARIABLE KELPA_MANIFEST_RESULT)
if(NOT KELPA_MANIFEST_RESULT EQUAL 0)
  message(FATAL_ERROR "${KELPA_MINGW_WINDRES} could not compile kelpa_manifest.rc")
endif()

set(CMAKE_EXE_LINKER_FLAGS_INIT
    "-static -static-libgcc -static-libstdc++ ${KELPA_MANIFEST_OBJECT}")
# Executables built for the host can be run through wine during a build, if ever needed.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
