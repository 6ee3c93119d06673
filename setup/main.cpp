// kelpa_setup: installs the toolchain from the folder it runs in for the current user.
// Usage: kelpa_setup [--help | --version]
#include <iostream>

#include "cli/cli.h"
#include "platform/platform.h"
#include "setup/profile.h"
#include "setup/setup.h"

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
            .program = "kelpa_setup",
            .about = "Installs the Kelpa toolchain from the folder this program is in into\n  " +
                     install::install_dir() +
                     "\nfor the current user and puts that folder on PATH.",
        };
        cli::CommandLine line = cli::parse(usage, {args.begin() + 1, args.end()});
        if (auto status = cli::answer(usage, line, std::cout, std::cerr)) return *status;
    }
    setup::Context context;
    context.from_inno = from_inno;
    context.payload_dir = platform::executable_dir();
    context.install_dir = install::install_dir();
    context.console = &console;
    context.run_script = install::powershell_runner();
    context.settings = install::platform_settings();
    context.search = setup::windows_search();
    context.path_value = platform::env("PATH").value_or("");
    context.profile_paths = install::profile_paths(platform::env("HOME").value_or(""));
    context.wine_prefix = setup::wine_prefix(context.install_dir);
    context.prepare_runner = setup::prepare_wine;

    if (platform::host_is_windows()) return setup::install_windows(context);
    return setup::install_linux(context);
}
