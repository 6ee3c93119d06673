// kelpa_setup: installs the toolchain from the folder it runs in for the current user.
// Usage: kelpa_setup [--from-inno]
#include <iostream>

#include "platform/platform.h"
#include "setup/setup.h"

int main(int argc, char** argv) {
    using namespace kelpa;
    platform::set_binary_stdio();
    install::Console console(std::cout, std::cerr);

    setup::Context context;
    context.from_inno = install::from_inno(std::vector<std::string>(argv, argv + argc));
    context.payload_dir = platform::executable_dir();
    context.install_dir = install::install_dir();
    context.console = &console;
    context.run_script = install::powershell_runner(&console);
    context.path_value = platform::env("PATH").value_or("");
    if (auto home = platform::env("HOME"); home && !home->empty()) {
        context.profile_path = *home + "/.profile";
    }

    if (platform::host_is_windows()) return setup::install_windows(context);
    return setup::install_linux(context);
}
