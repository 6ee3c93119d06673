# Stages the installer payload: cmake -DBIN_DIR=... -DSOURCE_DIR=... -DPAYLOAD_DIR=...
# -DEXE_SUFFIX=... -P stage_payload.cmake. Copies what exists and skips what does not, so the
# payload follows the toolchain as it grows.
# The payload is put together beside the real one, which then gets only the files that differ
# and loses the ones no longer staged: a file that did not change is never touched, so programs
# that run the payload's tools meanwhile (tests in parallel with a rebuild) keep finding them.
cmake_minimum_required(VERSION 3.21)
set(FINAL_DIR ${PAYLOAD_DIR})
set(PAYLOAD_DIR ${FINAL_DIR}.staging)
file(REMOVE_RECURSE ${PAYLOAD_DIR})
file(MAKE_DIRECTORY ${PAYLOAD_DIR})

foreach(tool kelpac kelpa kpverify kplower kpfold kpemit kpemit_legacy uninstall kelpa_setup)
  if(EXISTS ${BIN_DIR}/${tool}${EXE_SUFFIX})
    file(COPY ${BIN_DIR}/${tool}${EXE_SUFFIX} DESTINATION ${PAYLOAD_DIR})
  endif()
endforeach()
# The libraries lie beside the tools once built; until then their sources in lib/ serve.
foreach(file std.kp kelpaweb.kp kernel32.lib ws2_32.lib msvcrt.lib kelpa_utf8.manifest)
  if(EXISTS ${BIN_DIR}/${file})
    file(COPY ${BIN_DIR}/${file} DESTINATION ${PAYLOAD_DIR})
  elseif(EXISTS ${SOURCE_DIR}/lib/${file})
    file(COPY ${SOURCE_DIR}/lib/${file} DESTINATION ${PAYLOAD_DIR})
  endif()
endforeach()
# The users' README for the host (the repository's README is the developers').
if(EXE_SUFFIX STREQUAL ".exe")
  configure_file(${SOURCE_DIR}/setup/README.windows.md ${PAYLOAD_DIR}/README.md COPYONLY)
else()
  configure_file(${SOURCE_DIR}/setup/README.linux.md ${PAYLOAD_DIR}/README.md COPYONLY)
endif()
if(EXISTS ${SOURCE_DIR}/LICENSE)
  file(COPY ${SOURCE_DIR}/LICENSE DESTINATION ${PAYLOAD_DIR})
endif()
# The Windows build's own assembler and its license.
if(IS_DIRECTORY ${BIN_DIR}/tools)
  file(COPY ${BIN_DIR}/tools DESTINATION ${PAYLOAD_DIR})
endif()
if(IS_DIRECTORY ${SOURCE_DIR}/docs)
  file(COPY ${SOURCE_DIR}/docs DESTINATION ${PAYLOAD_DIR})
endif()
file(GLOB demos ${SOURCE_DIR}/examples/*.kp)
if(demos)
  file(COPY ${demos} DESTINATION ${PAYLOAD_DIR}/demos)
endif()

file(GLOB_RECURSE staged RELATIVE ${PAYLOAD_DIR} ${PAYLOAD_DIR}/*)
foreach(file ${staged})
  get_filename_component(folder ${FINAL_DIR}/${file} DIRECTORY)
  file(MAKE_DIRECTORY ${folder})
  file(COPY_FILE ${PAYLOAD_DIR}/${file} ${FINAL_DIR}/${file} ONLY_IF_DIFFERENT)
endforeach()
file(GLOB_RECURSE present RELATIVE ${FINAL_DIR} ${FINAL_DIR}/*)
foreach(file ${present})
  if(NOT file IN_LIST staged)
    file(REMOVE ${FINAL_DIR}/${file})
  endif()
endforeach()
file(REMOVE_RECURSE ${PAYLOAD_DIR})
