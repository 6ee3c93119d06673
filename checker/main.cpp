// kpverify: checks the Kelpa source file named by its argument, or by the path it reads on
// standard input, and its used files; prints each problem on the error stream and exits 1 when
// there was any.
#include <iostream>
#include <string>

#include "checker/checker.h"
#include "cli/cli.h"
#include "lexer/lexer.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "runtime/runtime.h"

// Lets cli::parse and cli::answer deal with the arguments first, so a request for help or a
// mistyped command line ends the run before a file is opened. Otherwise one path goes through
// load_source, tokenize and diagnose, each working on what the step before produced. The --caret
// switch matters at three points: how a failed load is written, what diagnose is told, and which
// writer and count serve the result. Progress lines go to standard output, problems to the error
// stream.
int main(int argc, char** argv) {
    using namespace kelpa;
    platform::set_binary_stdio();
    // Has to stand before the first stream output: the effect of this call after input or output
    // has happened is implementation-defined.
    std::ios::sync_with_stdio(false);
    const cli::Usage usage{
        .program = "kpverify",
        .operands = "[FILE.kp]",
        .about =
            "Checks a Kelpa program and the files it uses; each problem goes to the error\n"
            "stream, and the exit status is 1 when there was any. Without FILE.kp, reads\n"
            "the path from standard input.",
        .options = {{"--caret", "", "",
                     "report each mistake once, as file:line:col: error: message, with\n"
                     "the source line and a caret under the column (kelpac's and kelpa's\n"
                     "form)"}},
        .max_operands = 1,
    };
    cli::CommandLine line = cli::parse(usage, {argv + 1, argv + argc});
    // A status here means the answer is already written: 0 for help or version, 2 for a mistake,
    // distinct from the 1 that reports problems.
    if (auto status = cli::answer(usage, line, std::cout, std::cerr)) return *status;
    std::string path;
    if (line.operands.empty()) {
        std::cout << "Kelpa file to check: " << std::flush;
        path = platform::read_input_line();
    } else {
        path = line.operands[0];
    }

    const bool carets = line.has("--caret");

    lexer::Source source;
    if (auto error = lexer::load_source(path, source)) {
        if (carets) {
            checker::write_carets({checker::load_diagnostic(*error)}, std::cerr);
        } else {
            std::cerr << runtime::kCannotOpenFile << "\r\n" << std::flush;
        }
        return 1;
    }
    lexer::TokenStream tokens = lexer::tokenize(source.text);
    std::cout << "--- {ntok} tokens, checking ---\r\n" << std::flush;

    std::vector<checker::Diagnostic> found = checker::diagnose(source, tokens, carets);
    int errors = 0;
    if (carets) {
        errors = static_cast<int>(checker::write_carets(found, std::cerr));
    } else {
        checker::write_listing(found, std::cerr);
        errors = checker::listed_count(found);
    }
    std::cout << "--- check done: " << errors << " error(s) ---\r\n" << std::flush;
    return errors > 0 ? 1 : 0;
}
