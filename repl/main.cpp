// kelpa: with a version switch prints the version, with a source file builds and runs it,
// with no arguments starts the REPL.
#include <iostream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "driver/build.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "repl/kelpa.h"

int main(int argc, char** argv) {
    using namespace kelpa;
    platform::set_binary_stdio();
    const cli::Usage usage{
        .program = "kelpa",
        .operands = "[FILE.kp [ARGUMENTS...]]",
        .about =
            "Builds the Kelpa program FILE.kp and runs it with the arguments that follow\n"
            "it; the exit status is the program's. Without FILE.kp, starts the interactive\n"
            "REPL.",
        .operands_end_options = true,
        .version_switches = {"--version", "-v", "--v"},
        .version = cli::compiler_version(),
    };
    cli::CommandLine line = cli::parse(usage, {argv + 1, argv + argc});
    if (line.ask == cli::CommandLine::Ask::Help || line.ask == cli::CommandLine::Ask::Mistake) {
        return *cli::answer(usage, line, std::cout, std::cerr);
    }
    // In run mode standard output is the program's alone: every message of the build, this
    // one included, goes to the error stream.
    bool run_mode = line.ask == cli::CommandLine::Ask::Run && !line.operands.empty();
    driver::Toolchain chain = driver::locate_toolchain();
    if (auto message = driver::missing_tools_message(chain.tools)) {
        (run_mode ? std::cerr : std::cout) << *message;
        return 1;
    }
    if (line.ask == cli::CommandLine::Ask::Version)
        return *cli::answer(usage, line, std::cout, std::cerr);
    if (!run_mode) return repl::run_repl(chain);
    const std::string& source = line.operands[0];
    if (source.empty()) {
        std::cerr << "kelpa: no source file given\r\n";
        return 1;
    }
    if (auto why = platform::unreadable(source)) {
        std::cerr << "kelpa: cannot open " << source << ": " << *why << "\r\n";
        return 1;
    }
    return repl::run_file(chain, line.operands);
}
