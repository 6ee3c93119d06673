// Run mode: build a source file into the build folder, run it with the remaining arguments,
// delete it and pass on its exit status. An interrupt (Ctrl-C, the console's close) ends the
// program and the build, removes the build folder and ends kelpa with kInterruptedStatus.
#include <iostream>

#include "driver/paths.h"
#include "platform/files.h"
#include "platform/interrupts.h"
#include "repl/kelpa.h"

namespace kelpa::repl {

int run_file(const driver::Toolchain& chain, const std::vector<std::string>& args) {
    driver::BuildRequest request;
    request.source = args[0];
    request.name = driver::base_name(args[0]);
    request.quiet = true;
    request.exe_in_build_dir = true;
    if (request.name.empty()) {
        std::cerr << "[kelpa] error: cannot parse filename\r\n";
        return 1;
    }
    platform::catch_interrupts();
    // wine's server starts while the program builds, and stays for the runs that follow.
    driver::keep_wine_ready(chain.tools);
    // Standard output is the program's alone: the build's messages go to the error stream.
    driver::BuildResult built = driver::build_program(chain, request, std::cerr, std::cerr);
    if (platform::interrupted()) {
        driver::remove_build_folder(built.dir);
        return platform::kInterruptedStatus;
    }
    if (built.status != 0) return 1;
    std::vector<std::string> program_args(args.begin() + 1, args.end());
    platform::RunResult run =
        platform::run(driver::program_command(chain.tools, built.exe, program_args));
    driver::remove_build_folder(built.dir);
    if (platform::interrupted()) return platform::kInterruptedStatus;
    if (!run.error.empty()) {
        std::cerr << "[kelpa] error: cannot run " << built.exe << ": " << run.error << "\r\n";
        return 1;
    }
    return run.exit_code;
}

}  // namespace kelpa::repl
