# Builds nasm.exe for the Windows payload from Debian's NASM source (BSD-2-Clause):
#   cmake -DWORK_DIR=... -DOUT_DIR=... -DCC=... [-DCC_LAUNCHER=...] -P nasm_windows.cmake
# Fetches the source with apt-get source (the version of the Linux nasm when one is installed,
# so that both assemble alike), configures it for x86_64-w64-mingw32 and builds nasm.exe only.
# Leaves OUT_DIR/nasm.exe and OUT_DIR/nasm-LICENSE.txt. Each step is skipped when its product
# is there already, so a build folder fetches and configures once.
cmake_minimum_required(VERSION 3.20)

function(run_step what)
  cmake_parse_arguments(S "" "DIR" "COMMAND" ${ARGN})
  execute_process(COMMAND ${S_COMMAND} WORKING_DIRECTORY ${S_DIR}
                  OUTPUT_FILE ${WORK_DIR}/${what}.log ERROR_FILE ${WORK_DIR}/${what}.log
                  RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    file(READ ${WORK_DIR}/${what}.log log)
    string(LENGTH "${log}" size)
    if(size GREATER 4000)
      math(EXPR start "${size} - 4000")
      string(SUBSTRING "${log}" ${start} 4000 log)
    endif()
    message(FATAL_ERROR "nasm.exe: ${what} failed (${result}); log ${WORK_DIR}/${what}.log:\n"
                        "${log}")
  endif()
endfunction()

file(MAKE_DIRECTORY ${WORK_DIR})
file(GLOB source_dirs LIST_DIRECTORIES true ${WORK_DIR}/nasm-*/configure)
if(NOT source_dirs)
  # The same version as the Linux nasm, when Debian has one installed.
  set(package nasm)
  execute_process(COMMAND dpkg-query -W -f=\${Version} nasm OUTPUT_VARIABLE version
                  RESULT_VARIABLE found ERROR_QUIET)
  if(found EQUAL 0 AND version)
    set(package nasm=${version})
  endif()
  execute_process(COMMAND apt-get source -qq ${package} WORKING_DIRECTORY ${WORK_DIR}
                  OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE result)
  if(NOT result EQUAL 0 AND NOT package STREQUAL "nasm")
    # That version's source may have left the archive: take the one it has now.
    set(package nasm)
    execute_process(COMMAND apt-get source -qq nasm WORKING_DIRECTORY ${WORK_DIR}
                    OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE result)
  endif()
  if(NOT result EQUAL 0)
    message(FATAL_ERROR
      "nasm.exe: 'apt-get source ${package}' failed (${result}):\n${out}\n"
      "It needs deb-src lines in the apt sources and dpkg-dev; scripts/setup adds both.")
  endif()
  file(GLOB source_dirs LIST_DIRECTORIES true ${WORK_DIR}/nasm-*/configure)
  if(NOT source_dirs)
    message(FATAL_ERROR "nasm.exe: apt-get source left no nasm-*/configure in ${WORK_DIR}")
  endif()
endif()
list(GET source_dirs 0 configure)
get_filename_component(source ${configure} DIRECTORY)

if(NOT EXISTS ${source}/Makefile)
  string(STRIP "${CC_LAUNCHER} ${CC}" cc)
  # Optimised, stripped, and without any DLL beside it but the system's own.
  run_step(configure DIR ${source}
           COMMAND ${source}/configure --host=x86_64-w64-mingw32 "CC=${cc}"
                   "CFLAGS=-O2" "LDFLAGS=-static -s")
endif()
run_step(make DIR ${source} COMMAND make nasm.exe)

file(MAKE_DIRECTORY ${OUT_DIR})
file(COPY_FILE ${source}/nasm.exe ${OUT_DIR}/nasm.exe ONLY_IF_DIFFERENT)
file(COPY_FILE ${source}/LICENSE ${OUT_DIR}/nasm-LICENSE.txt ONLY_IF_DIFFERENT)
