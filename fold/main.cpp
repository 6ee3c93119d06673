// kpfold: writes the optimized IR of the IR file named by its argument, or by the path it
// reads on standard input, to standard output. KELPA_OPT=0 in the environment leaves out the
// optimization passes.
#include <iostream>
#include <string>

#include "cli/cli.h"
#include "fold/fold.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "runtime/runtime.h"

int main(int argc, char** argv) {
    using namespace kelpa;
    platform::set_binary_stdio();
    std::ios::sync_with_stdio(false);
    const cli::Usage usage{
        .program = "kpfold",
        .operands = "[FILE.ir]",
        .about =
            "Writes the optimized IR of an IR file to standard output. Without FILE.ir,\n"
            "reads the path from standard input. KELPA_OPT=0 in the environment leaves\n"
            "the program as it is.",
        .max_operands = 1,
    };
    cli::CommandLine line = cli::parse(usage, {argv + 1, argv + argc});
    if (auto status = cli::answer(usage, line, std::cout, std::cerr)) return *status;
    std::string path;
    if (line.operands.empty()) {
        std::cerr << "[err] Kelpa IR file to optimize: \r\n" << std::flush;
        path = platform::read_input_line();
    } else {
        path = line.operands[0];
    }
    auto ir = platform::read_file(path);
    if (!ir) {
        std::cerr << runtime::kCannotOpenFile << "\r\n";
        return 1;
    }
    fold::fold_program(*ir, std::cout, fold::optimizing(platform::env("KELPA_OPT")));
    std::cout.flush();
    return std::cout ? 0 : 1;
}
