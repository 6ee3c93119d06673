// Where the external tools of a build are: kelpa_paths.cfg beside the driver, one KEY=value
// line per tool or library, with built-in defaults for the host when the file is missing; and
// what the drivers and the installer say when the assembler or the linker cannot be used.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelpa::driver {

// The external programs and libraries of a build. Every entry is a path or empty.
struct ToolConfig {
    std::string nasm;         // NASM: the assembler (stage 5)
    std::string link;         // LINK: the linker (stage 6)
    std::string msvcrt;       // MSVCRT: C runtime import library, linker input
    std::string kernel32;     // KERNEL32: kernel import library, linker input
    std::string ws2_32;       // WS2_32: sockets import library, linker input
    std::string rc;           // RC: resource compiler; empty switches resources off
    std::string runner;       // RUNNER: program that runs a built .exe; empty: run it directly
    std::string wine_prefix;  // WINEPREFIX: wine's prefix for the runner (Linux); the user's
                              // own WINEPREFIX, when set, wins
    std::string file;         // the kelpa_paths.cfg these came from, or would have come from
};

// The name of the configuration file beside the drivers.
inline constexpr std::string_view kConfigFile = "kelpa_paths.cfg";

// The folder beside the tools that holds Kelpa's own wine prefix by default.
inline constexpr std::string_view kWinePrefixFolder = "wine";

// The value of the first line that, trimmed, starts with `key` directly followed by "=" and
// has a non-empty rest; `fallback` when no line does. The rest is taken verbatim.
std::string config_value(const std::vector<std::string_view>& lines, std::string_view key,
                         std::string_view fallback);

// The built-in paths for a host, used when there is no readable configuration file.
// `tool_dir` is the folder of the toolchain's executables.
ToolConfig default_tool_config(const std::string& tool_dir, bool windows_host);

// The configuration a file's text gives. Keys it does not supply stay empty, except RUNNER and
// WINEPREFIX, which are host matters and fall back to the host's defaults (for a toolchain
// in `tool_dir`).
ToolConfig parse_tool_config(std::string_view text, const std::string& tool_dir, bool windows_host);

// Reads `tool_dir`/kelpa_paths.cfg; the defaults apply only when it cannot be read.
ToolConfig load_tool_config(const std::string& tool_dir);

// Why the assembler or the linker cannot be used: not configured, or naming a file that does
// not exist (a bare program name: not found on PATH). Each is empty when the tool can be used.
struct ToolProblems {
    std::string nasm;
    std::string link;
    bool any() const { return !nasm.empty() || !link.empty(); }
};
ToolProblems build_tool_problems(const ToolConfig& config);

// What to do about them on this host, one line each without line ends: what to install, and
// which line of which kelpa_paths.cfg takes a path instead.
std::vector<std::string> build_tool_help(const ToolProblems& problems,
                                         const std::string& config_file, bool windows_host);

// What kelpac and kelpa print at their start when the assembler or the linker cannot be
// used: "[kelpac] error: NASM or the MSVC linker could not be located.", the problems and the
// help, each line with "[kelpac] " before it and CR LF after it. Nothing when both can be used.
std::optional<std::string> missing_tools_message(const ToolConfig& config, bool windows_host);
std::optional<std::string> missing_tools_message(const ToolConfig& config);

}  // namespace kelpa::driver
