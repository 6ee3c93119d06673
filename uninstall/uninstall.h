// uninstall: takes the toolchain off for the current user after one confirmation. On Windows a
// generated PowerShell script removes the Path entry, the .kp file type and the uninstall
// entry; the program then checks each of these, removes what is left, and removes the install
// directory itself, moving its own running file out of the way first. On Linux it removes the
// marked PATH lines from the shell's start-up files, stops wine in Kelpa's own prefix and
// removes the install directory with that prefix.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "setup/install.h"
#include "setup/registry.h"

namespace kelpa::uninstall {

// What one run of the uninstaller works with; main fills it from the machine, tests by hand.
struct Context {
    bool from_inno = false;   // an outer installer package removes files and keys itself
    std::string install_dir;  // LOCALAPPDATA (data root) + "/Kelpa"
    std::string temp_dir;     // Windows: where the script is written (TEMP)
    install::Console* console = nullptr;
    std::function<std::string()> read_line;  // one typed line, its line end removed
    install::ScriptRunner run_script;        // Windows: runs the script with PowerShell
    install::SettingsStore settings;         // Windows: the user's Path and registrations
    std::string executable;                  // Windows: the running uninstaller's own file
    // Windows: starts the clean-up that outlives this program (platform::start_detached).
    std::function<bool(const platform::Command& command, std::string* error)> start_detached;
    std::vector<std::string> profile_paths;  // Linux: the start-up files with the PATH line
    std::string home;                        // Linux: HOME, or empty
    // Linux: ends wine's programs and server in a prefix that is about to be removed.
    std::function<void(const std::string& prefix)> stop_wine;
};

// Ends wine's server and programs in `prefix` (wineserver -k), quietly.
void stop_wine(const std::string& prefix);

// The command interpreter script (written beside the folder `moved`) that removes, after this
// program has ended, the moved uninstaller in `moved` and, when not empty, the install
// directory (`left`), trying again for about a minute, then `moved` and itself. CR LF line
// ends.
std::string cleanup_script(const std::string& moved, const std::string& left);

// The PowerShell uninstall script; each line ends with a single line feed.
std::string windows_script(bool from_inno);

// True when the trimmed answer to "Continue? [y/N]: " is "y" or "Y".
bool confirmed(const std::string& answer);

// The whole uninstallation on each host; the result is the program's exit code.
int uninstall_windows(const Context& context);
int uninstall_linux(const Context& context);

}  // namespace kelpa::uninstall
