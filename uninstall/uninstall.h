// uninstall: takes the toolchain off for the current user after one confirmation. On Windows a
// generated PowerShell script removes the Path entry, the .kp file type and the uninstall
// entry, and has a hidden PowerShell delete the install directory once this program has
// exited. On Linux it removes the marked PATH line from ~/.profile and the install directory.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "setup/install.h"

namespace kelpa::uninstall {

// What one run of the uninstaller works with; main fills it from the machine, tests by hand.
struct Context {
    bool from_inno = false;   // an outer installer package removes files and keys itself
    std::string install_dir;  // LOCALAPPDATA (data root) + "/Kelpa"
    std::string temp_dir;     // Windows: where the script is written (TEMP)
    install::Console* console = nullptr;
    std::function<std::string()> read_line;  // one typed line, its line end removed
    install::ScriptRunner run_script;        // Windows: runs the script with PowerShell
    std::vector<std::string> profile_paths;  // Linux: the start-up files with the PATH line
};

// The PowerShell uninstall script; each line ends with a single line feed.
std::string windows_script(bool from_inno);

// True when the trimmed answer to "Continue? [y/N]: " is "y" or "Y".
bool confirmed(const std::string& answer);

// The whole uninstallation on each host; the result is the program's exit code.
int uninstall_windows(const Context& context);
int uninstall_linux(const Context& context);

}  // namespace kelpa::uninstall
