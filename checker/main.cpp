// kpverify: reads the path of a Kelpa source file on standard input, checks the program and
// its used files, prints each problem on the error stream and exits 1 when there was any.
#include <iostream>
#include <string>

#include "checker/checker.h"
#include "lexer/lexer.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "runtime/runtime.h"

int main() {
    using namespace kelpa;
    platform::set_binary_stdio();
    std::ios::sync_with_stdio(false);
    std::cout << "Kelpa file to check: " << std::flush;
    std::string path = platform::read_input_line();

    lexer::Source source;
    if (lexer::load_source(path, source)) {
        std::cerr << runtime::kCannotOpenFile << "\r\n" << std::flush;
        return 1;
    }
    lexer::TokenStream tokens = lexer::tokenize(source.text);
    std::cout << "--- {ntok} tokens, checking ---\r\n" << std::flush;

    int errors = checker::check(source, tokens, std::cerr);
    std::cout << "--- check done: " << errors << " error(s) ---\r\n" << std::flush;
    return errors > 0 ? 1 : 0;
}
