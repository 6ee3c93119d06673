// The build pipeline shared by kelpac and kelpa: six stages, each a program started directly
// with an argument vector, exchanging files in a private per-user build folder.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "driver/config.h"
#include "platform/platform.h"

namespace kelpa::driver {

// The programs a build runs: the four pipeline tools beside the driver and the external tools.
struct Toolchain {
    std::string checker;  // kpverify: stage 1
    std::string lowerer;  // kplower: stage 2
    std::string folder;   // kpfold: stage 3
    std::string emitter;  // kpemit: stage 4
    ToolConfig tools;     // NASM, linker, libraries, resource compiler, runner
    bool windows_host = false;
};

// The toolchain of the running driver: its own folder and the configuration beside it.
Toolchain locate_toolchain();

// One program to build.
struct BuildRequest {
    std::string source;      // the source path as given
    std::string out_prefix;  // folder of the executable: "" or ending with a separator
    std::string name;        // the program's name: the executable is out_prefix + name + ".exe"
    bool quiet = false;      // no progress lines (failures are still reported)
};

// The per-user folder holding the intermediates of every build.
std::string build_dir();

// Builds the program, printing progress (unless quiet) and any failure on `out` and the
// reasons a program could not be started on `err`. Returns 0 on success, 1 on failure; the
// intermediates are removed after success only.
int build_program(const Toolchain& chain, const BuildRequest& request, std::ostream& out,
                  std::ostream& err);

// Creates `path` if needed and makes it private to the user. Refuses (with the reason) a
// path that is a symbolic link, not a folder, or owned by someone else, since a build
// writes and then runs files from it.
std::optional<std::string> prepare_private_dir(const std::string& path);

// Whether built programs run through wine, which the REPL keeps warm.
bool runner_is_wine(const ToolConfig& tools);

// The command that runs a built executable with its arguments, each one argument of its own:
// directly, or through the configured runner (wine quietly unless WINEDEBUG is set).
platform::Command program_command(const ToolConfig& tools, const std::string& exe,
                                  const std::vector<std::string>& args);

}  // namespace kelpa::driver
