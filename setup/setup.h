// kelpa_setup: puts the toolchain into the per-user install directory. On Windows it copies
// the payload, fixes the demos' library paths, runs a generated PowerShell script that finds
// the MSVC linker and the Windows SDK, writes kelpa_paths.cfg, extends the user's Path and
// registers the .kp file type and the uninstall entry; then it checks each of these itself and
// does what the script could not (no PowerShell, no Visual Studio), or says why it is not done.
// On Linux it copies the payload, fixes the demos, finds nasm, lld-link, llvm-rc and wine on
// PATH for kelpa_paths.cfg, prepares Kelpa's own wine prefix and puts the install directory on
// PATH through the shell's start-up files.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "setup/install.h"
#include "setup/registry.h"
#include "setup/windows_tools.h"

namespace kelpa::setup {

// What one run of the installer works with; main fills it from the machine, tests by hand.
struct Context {
    bool from_inno = false;   // an outer installer package has copied and registered already
    std::string payload_dir;  // the folder of the running kelpa_setup
    std::string install_dir;  // LOCALAPPDATA (data root) + "/Kelpa"
    install::Console* console = nullptr;
    install::ScriptRunner run_script;  // Windows: runs the setup script with PowerShell
    install::SettingsStore settings;   // Windows: the user's Path and registrations
    WindowsSearch search;              // Windows: where to look for the linker and libraries
    std::string path_value;            // Linux: the PATH to search and to check
    // Linux: the shell start-up files that get the PATH line: ~/.profile for login shells,
    // ~/.bashrc (and ~/.zshrc where there is one) for every new interactive terminal; none
    // when HOME is not set.
    std::vector<std::string> profile_paths;
    // Linux: the wine prefix the installed toolchain will run programs in: the user's
    // WINEPREFIX when set, else Kelpa's own beside the tools.
    std::string wine_prefix;
    // Linux: prepares that prefix with the runner found for kelpa_paths.cfg, so that the first
    // built program starts at once; not called when there is no runner.
    std::function<void(const std::string& runner, const std::string& prefix)> prepare_runner;
};

// Where the Windows installer looks for tools on this machine: PATH, LIB, the program folders
// and the Visual Studio locator.
WindowsSearch windows_search();

// The wine prefix an installation in `install_dir` runs programs in: the user's WINEPREFIX
// when set, else Kelpa's own beside the tools.
std::string wine_prefix(const std::string& install_dir);

// Creates wine's prefix quietly (wineboot, then one program so that its server has settled),
// without menu entries, file type links or offers to download anything.
void prepare_wine(const std::string& wine, const std::string& prefix);

// The files a Windows payload holds, copied in this order; each one must be there.
// kelpa_utf8.manifest is the manifest the linker embeds into built programs; the import
// libraries serve any linker when no Windows SDK is installed.
inline constexpr std::array<std::string_view, 16> kWindowsFiles = {
    "kelpac.exe",          "kelpa.exe",    "kpverify.exe",   "kplower.exe",
    "kpfold.exe",          "kpemit.exe",   "std.kp",         "kelpaweb.kp",
    "kelpa_utf8.manifest", "kernel32.lib", "ws2_32.lib",     "msvcrt.lib",
    "uninstall.exe",       "README.md",    "tools/nasm.exe", "tools/nasm-LICENSE.txt"};

// The folders a Windows payload holds, copied as whole trees after the files.
inline constexpr std::array<std::string_view, 2> kWindowsFolders = {"docs", "demos"};

// The demos whose `use` paths the Windows installer fixes, in this order.
inline constexpr std::array<std::string_view, 10> kWindowsDemos = {
    "01_hello.kp",
    "02_add.kp",
    "03_list.kp",
    "04_forloop.kp",
    "05_objects_functions_trycatch.kp",
    "06_class_style.kp",
    "07_map_float.kp",
    "demo.kp",
    "demo2.kp",
    "demoweb.kp"};

// The files a Linux payload may hold, copied in this order when present.
inline constexpr std::array<std::string_view, 16> kLinuxFiles = {
    "kelpac",        "kelpa",
    "kpverify",      "kplower",
    "kpfold",        "kpemit",
    "kpemit_legacy", "std.kp",
    "kelpaweb.kp",   "uninstall",
    "kernel32.lib",  "ws2_32.lib",
    "msvcrt.lib",    "kelpa_utf8.manifest",
    "LICENSE",       "README.md"};

// The library root that the demo sources name in their `use` directives as shipped.
inline constexpr std::string_view kOldLibraryRoot = "d:/Kelpa";

// The PowerShell setup script: 48 lines, and the 21 registry lines unless `from_inno`; each
// line ends with a single line feed.
std::string windows_script(bool from_inno);

// Replaces the old library root by `install_dir` in each named demo under
// `install_dir`/demos, printing a skip line for each demo that cannot be read or written.
void fix_demos(const std::string& install_dir, const std::vector<std::string>& names,
               install::Console* console);

// The whole installation on each host; the result is the program's exit code.
int install_windows(const Context& context);
int install_linux(const Context& context);

}  // namespace kelpa::setup
