// The version switch and run mode: build a source file into the build folder, run it with the
// remaining arguments, delete it and pass on its exit status.
#include <iostream>

#include "driver/paths.h"
#include "platform/files.h"
#include "repl/kelpa.h"

namespace kelpa::repl {

bool is_version_switch(std::string_view arg) {
    return arg == "--version" || arg == "-v" || arg == "--v";
}

std::string version_lines() {
    return "Kelpa Compiler v" + std::string(kVersion) + "\r\nTarget: Windows x86-64\r\n";
}

int run_file(const driver::Toolchain& chain, const std::vector<std::string>& args) {
    driver::BuildRequest request;
    request.source = args[0];
    request.name = driver::base_name(args[0]);
    request.quiet = true;
    request.exe_in_build_dir = true;
    if (request.name.empty()) {
        std::cout << "[kelpa] error: cannot parse filename\r\n";
        return 1;
    }
    driver::BuildResult built = driver::build_program(chain, request, std::cout, std::cerr);
    if (built.status != 0) return 1;
    std::vector<std::string> program_args(args.begin() + 1, args.end());
    platform::RunResult run =
        platform::run(driver::program_command(chain.tools, built.exe, program_args));
    driver::remove_build_folder(built.dir);
    if (!run.error.empty()) {
        std::cerr << "[kelpa] error: cannot run " << built.exe << ": " << run.error << "\r\n";
        return 1;
    }
    return run.exit_code;
}

}  // namespace kelpa::repl
