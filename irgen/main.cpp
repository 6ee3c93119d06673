// kplower: reads the path of a Kelpa source file on standard input and writes its IR to
// standard output; syntax problems are reported on standard error.
#include <iostream>
#include <string>

#include "irgen/irgen.h"
#include "lexer/lexer.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "runtime/runtime.h"

int main() {
    using namespace kelpa;
    platform::set_binary_stdio();
    std::ios::sync_with_stdio(false);
    std::cerr << "[err] Kelpa file to compile: \r\n" << std::flush;
    std::string path = platform::read_input_line();
    lexer::Source source;
    if (lexer::load_source(path, source)) {
        std::cerr << runtime::kCannotOpenFile << "\r\n";
        return 1;
    }
    auto error =
        irgen::lower_program(lexer::tokenize(std::move(source.text)), std::cout, std::cerr);
    std::cout.flush();
    if (error) {
        std::cerr << "[err] " << *error << "\r\n";
        return 1;
    }
    if (!std::cout) {
        std::cerr << "[err] irgen: cannot write the IR to standard output\r\n";
        return 1;
    }
    return 0;
}
