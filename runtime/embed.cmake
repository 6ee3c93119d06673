# Turns a text file into a C++ source that returns its bytes: cmake -DINPUT=... -DOUTPUT=...
# -DFUNCTION=ns::name -P embed.cmake
file(READ ${INPUT} content HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${content}")
string(REGEX REPLACE "::[^:]*$" "" ns "${FUNCTION}")
string(REGEX REPLACE "^.*::" "" name "${FUNCTION}")
file(WRITE ${OUTPUT}.tmp
"// Generated from ${INPUT}; do not edit.\n#include <string_view>\nnamespace ${ns} {\nnamespace {\nconstexpr char kBytes[] = {${bytes} '\\0'};\n}\nstd::string_view ${name}() { return {kBytes, sizeof kBytes - 1}; }\n}\n")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
