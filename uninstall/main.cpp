// uninstall: removes the toolchain for the current user after asking once.
// Usage: uninstall [--help | --version]
#include <iostream>

#include "cli/cli.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "setup/profile.h"
#include "uninstall/uninstall.h"

int main(int argc, char** argv) {
    using namespace kelpa;
    platform::set_binary_stdio();
    install::Console console(std::cout, std::cerr);

    std::vector<std::string> args(argv, argv + argc);
    // An outer installer package starts the program with a first "--from-inno", which is
    // its business alone: the usage does not list it.
    bool from_inno = install::from_inno(args);
    if (!from_inno) {
        const cli::Usage usage{
            .program = "uninstall",
            .about = "Removes the Kelpa toolchain of the current user from\n  " +
                     install::install_dir() +
                     "\nand takes that folder off PATH, after asking once.",
        };
        cli::CommandLine line = cli::parse(usage, {args.begin() + 1, args.end()});
        if (auto status = cli::answer(usage, line, std::cout, std::cerr)) return *status;
    }
    uninstall::Context context;
    context.from_inno = from_inno;
    context.install_dir = install::install_dir();
    context.temp_dir = platform::temp_root();
    context.console = &console;
    context.read_line = platform::read_input_line;
    context.run_script = install::powershell_runner();
    context.settings = install::platform_settings();
    context.executable = platform::executable_path();
    context.start_detached = platform::start_detached;
    context.profile_paths = install::profile_paths(platform::env("HOME").value_or(""));
    context.home = platform::env("HOME").value_or("");
    context.stop_wine = uninstall::stop_wine;

    if (platform::host_is_windows()) return uninstall::uninstall_windows(context);
    return uninstall::uninstall_linux(context);
}
