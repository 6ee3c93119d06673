// kelpa_setup: puts the toolchain into the per-user install directory. On Windows it copies
// the payload, fixes the demos' library paths, and has a generated PowerShell script find the
// MSVC linker and the Windows SDK, write kelpa_paths.cfg, extend the user's Path and register
// the .kp file type and the uninstall entry. On Linux it copies the payload, fixes the demos,
// finds nasm, lld-link, llvm-rc and wine on PATH for kelpa_paths.cfg, and puts the install
// directory on PATH through ~/.profile.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "setup/install.h"

namespace kelpa::setup {

// What one run of the installer works with; main fills it from the machine, tests by hand.
struct Context {
    bool from_inno = false;   // an outer installer package has copied and registered already
    std::string payload_dir;  // the folder of the running kelpa_setup
    std::string install_dir;  // LOCALAPPDATA (data root) + "/Kelpa"
    install::Console* console = nullptr;
    install::ScriptRunner run_script;  // Windows: runs the setup script with PowerShell
    std::string path_value;            // Linux: the PATH to search and to check
    // Linux: the shell start-up files that get the PATH line: ~/.profile for login shells,
    // ~/.bashrc (and ~/.zshrc where there is one) for every new interactive terminal; none
    // when HOME is not set.
    std::vector<std::string> profile_paths;
    // Linux: prepares the runner found for kelpa_paths.cfg (wine's prefix) so that the first
    // built program starts at once; not called when there is no runner.
    std::function<void(const std::string& runner)> prepare_runner;
};

// Creates wine's prefix quietly (wineboot, then one program so that its server has settled).
void prepare_wine(const std::string& wine);

// The files a Windows payload may hold, copied in this order. kelpa_utf8.manifest is the
// manifest the linker embeds into built programs.
inline constexpr std::array<std::string_view, 13> kWindowsFiles = {
    "kelpac.exe",    "kelpa.exe",         "kpverify.exe", "kplower.exe", "kpfold.exe",
    "kpemit.exe",    "kpemit_legacy.exe", "std.kp",       "kelpaweb.kp", "kelpa_utf8.manifest",
    "uninstall.exe", "LICENSE",           "README.md"};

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
