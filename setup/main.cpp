// kelpa_setup: installs the toolchain from the folder it runs in for the current user.
// Usage: kelpa_setup [--from-inno | --help]
#include <iostream>

#include "platform/platform.h"
#include "setup/profile.h"
#include "setup/setup.h"

int main(int argc, char** argv) {
    using namespace kelpa;
    platform::set_binary_stdio();
    install::Console console(std::cout, std::cerr);

    std::vector<std::string> args(argv, argv + argc);
    setup::Request request = setup::request_of(args);
    if (request == setup::Request::Help || request == setup::Request::Unknown) {
        if (request == setup::Request::Unknown) {
            console.error("kelpa_setup: unknown option " + args[1]);
        }
        for (const std::string& line : setup::usage(install::install_dir())) console.line(line);
        return request == setup::Request::Help ? 0 : 1;
    }
    setup::Context context;
    context.from_inno = request == setup::Request::FromInno;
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
