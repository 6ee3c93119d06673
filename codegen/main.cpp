// kpemit: reads the path of an IR file on standard input and writes the program's NASM
// assembly to standard output.
#include <iostream>
#include <string>

#include "codegen/codegen.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "runtime/runtime.h"

namespace {

int fail(std::string_view message) {
    std::cerr << message << "\r\n";
    return 1;
}

}  // namespace

int main() {
    using namespace kelpa;
    platform::set_binary_stdio();
    std::ios::sync_with_stdio(false);
    std::cerr << "[err] Kelpa IR file to compile: \r\n" << std::flush;
    std::string path = platform::read_input_line();
    auto ir = platform::read_file(path);
    if (!ir) return fail(runtime::kCannotOpenFile);
    if (auto error = codegen::emit_program(*ir, std::cout)) return fail(*error);
    return 0;
}
