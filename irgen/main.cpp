// kplower: writes the IR of the Kelpa source file named by its argument, or by the path it
// reads on standard input, to standard output; syntax problems are reported on standard error.
#include <iostream>
#include <string>

#include "cli/cli.h"
#include "irgen/irgen.h"
#include "lexer/lexer.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "runtime/runtime.h"

// The exit status is 1 if the source cannot be loaded, lower_program returns a message or standard
// output fails; syntax errors that are merely reported leave it 0.
int main(int argc, char** argv) {
    using namespace kelpa;
    // Lines are written with an explicit CR LF, which text mode on Windows would turn into CR CR
    // LF.
    platform::set_binary_stdio();
    std::ios::sync_with_stdio(false);
    const cli::Usage usage{
        .program = "kplower",
        .operands = "[FILE.kp]",
        .about =
            "Writes the IR of a Kelpa program to standard output. Without FILE.kp, reads\n"
            "the path from standard input.",
        .options = {{"--positions", "", "",
                     "also write where each statement comes from (POS and SOURCE lines)"}},
        .max_operands = 1,
    };
    cli::CommandLine line = cli::parse(usage, {argv + 1, argv + argc});
    if (auto status = cli::answer(usage, line, std::cout, std::cerr)) return *status;
    std::string path;
    if (line.operands.empty()) {
        // The prompt goes to standard error so that standard output carries nothing but IR.
        std::cerr << "[err] Kelpa file to compile: \r\n" << std::flush;
        path = platform::read_input_line();
    } else {
        path = line.operands[0];
    }
    lexer::Source source;
    // A true result means failure.
    if (lexer::load_source(path, source)) {
        std::cerr << runtime::kCannotOpenFile << "\r\n";
        return 1;
    }
    bool positions = line.has("--positions");
    // Only the text is given up here; `source` must outlive the call, which reads its line map for
    // each POS line.
    auto error = irgen::lower_program(lexer::tokenize(std::move(source.text)), std::cout, std::cerr,
                                      positions ? &source : nullptr);
    // Flushing first lets the stream test below catch failed writes of buffered output.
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
