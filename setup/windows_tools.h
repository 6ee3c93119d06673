// How the Windows installer finds the linker, the import libraries and the resource compiler
// for kelpa_paths.cfg. What the setup script found through PowerShell and the Visual Studio
// locator comes first; where that is missing (no PowerShell, no Visual Studio), the program
// looks itself: the locator run directly, PATH, LIB and the usual install folders; the import
// libraries shipped with Kelpa come last and always work.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "driver/config.h"

namespace kelpa::setup {

// Where the search looks; main fills it from the environment, tests with folders of their own.
struct WindowsSearch {
    std::vector<std::string> path_dirs;      // PATH
    std::vector<std::string> lib_dirs;       // LIB, as a Visual Studio developer prompt sets it
    std::vector<std::string> program_files;  // %ProgramFiles%, %ProgramFiles(x86)%
    // Runs the Visual Studio locator (vswhere.exe at the given path) for the newest
    // installation with the x64 C++ tools; its folder, or empty.
    std::function<std::string(const std::string& vswhere)> locate_visual_studio;
};

// One entry of kelpa_paths.cfg and how it was found ("" when it was not).
struct FoundTool {
    std::string path;
    std::string how;  // "found by the setup script", "on PATH", "shipped with Kelpa", ...
};

// The tools for kelpa_paths.cfg of an installation in `install_dir`. `script` is what the
// setup script wrote there (or an earlier installation, or the user): each of its entries
// that names an existing file is kept.
struct WindowsTools {
    FoundTool nasm, link, msvcrt, kernel32, ws2_32, rc;
};
WindowsTools find_windows_tools(const WindowsSearch& search, const driver::ToolConfig& script,
                                const std::string& install_dir);

// The text of kelpa_paths.cfg for these tools, one KEY=value line each, in the order the
// setup script writes them.
std::string windows_config_text(const WindowsTools& tools);

// Runs vswhere.exe and returns the installation folder it names (its first line), or empty.
std::string run_vswhere(const std::string& vswhere, const std::string& temp_dir);

}  // namespace kelpa::setup
