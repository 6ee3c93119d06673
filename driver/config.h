// Where the external tools of a build are: kelpa_paths.cfg beside the driver, one KEY=value
// line per tool or library, with built-in defaults for the host when the file is missing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelpa::driver {

// The external programs and libraries of a build. Every entry is a path or empty.
struct ToolConfig {
    std::string nasm;      // NASM: the assembler (stage 5)
    std::string link;      // LINK: the linker (stage 6)
    std::string msvcrt;    // MSVCRT: C runtime import library, linker input
    std::string kernel32;  // KERNEL32: kernel import library, linker input
    std::string ws2_32;    // WS2_32: sockets import library, linker input
    std::string rc;        // RC: resource compiler; empty switches resources off
    std::string runner;    // RUNNER: program that runs a built .exe; empty: run it directly
};

// The value of the first line that, trimmed, starts with `key` directly followed by "=" and
// has a non-empty rest; `fallback` when no line does. The rest is taken verbatim.
std::string config_value(const std::vector<std::string_view>& lines, std::string_view key,
                         std::string_view fallback);

// The built-in paths for a host, used when there is no readable configuration file.
// `tool_dir` is the folder of the toolchain's executables.
ToolConfig default_tool_config(const std::string& tool_dir, bool windows_host);

// The configuration a file's text gives. Keys it does not supply stay empty, except RUNNER,
// which is a host matter and falls back to the host's default runner.
ToolConfig parse_tool_config(std::string_view text, bool windows_host);

// Reads `tool_dir`/kelpa_paths.cfg; the defaults apply only when it cannot be read.
ToolConfig load_tool_config(const std::string& tool_dir);

// The three lines (each ending in CR LF) printed when NASM or LINK is empty; nothing when
// both are set.
std::optional<std::string> missing_tools_message(const ToolConfig& config);

}  // namespace kelpa::driver
