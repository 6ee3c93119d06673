// kelpa: with a version switch prints the version, with a source file builds and runs it,
// with no arguments starts the REPL.
#include <iostream>
#include <string>
#include <vector>

#include "driver/build.h"
#include "platform/platform.h"
#include "repl/kelpa.h"

int main(int argc, char** argv) {
    using namespace kelpa;
    platform::set_binary_stdio();
    driver::Toolchain chain = driver::locate_toolchain();
    if (auto message = driver::missing_tools_message(chain.tools)) {
        std::cout << *message;
        return 1;
    }
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return repl::run_repl(chain);
    if (repl::is_version_switch(args[0])) {
        std::cout << repl::version_lines();
        return 0;
    }
    return repl::run_file(chain, args);
}
