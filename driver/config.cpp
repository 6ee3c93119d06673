// Loading kelpa_paths.cfg: the first non-empty value of each key wins; no mixing of file
// values and defaults, so an installer-written file says everything about the tools.
#include "driver/config.h"

#include "driver/paths.h"
#include "platform/files.h"
#include "platform/platform.h"

namespace kelpa::driver {
namespace {

// The Windows locations of a typical Visual Studio and Windows SDK installation.
constexpr std::string_view kVisualStudioTools =
    "C:/Program Files/Microsoft Visual Studio/18/Community/VC/Tools/MSVC/14.51.36231";
constexpr std::string_view kWindowsKit = "C:/Program Files (x86)/Windows Kits/10";

std::string default_runner(bool windows_host) {
    return windows_host ? "" : "wine";
}

std::vector<std::string_view> split_at_line_feeds(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (true) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            lines.push_back(text.substr(start));
            return lines;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

}  // namespace

std::string config_value(const std::vector<std::string_view>& lines, std::string_view key,
                         std::string_view fallback) {
    for (std::string_view line : lines) {
        line = trim(line);
        if (line.size() <= key.size() || line.substr(0, key.size()) != key ||
            line[key.size()] != '=') {
            continue;
        }
        std::string_view value = line.substr(key.size() + 1);
        if (!value.empty()) return std::string(value);
    }
    return std::string(fallback);
}

ToolConfig default_tool_config(const std::string& tool_dir, bool windows_host) {
    if (!windows_host) {
        // The Linux stand-ins come from PATH; the build makes the import libraries beside
        // the tools.
        return {"nasm",
                "lld-link",
                tool_dir + "/msvcrt.lib",
                tool_dir + "/kernel32.lib",
                tool_dir + "/ws2_32.lib",
                "llvm-rc",
                default_runner(windows_host)};
    }
    std::string vs(kVisualStudioTools);
    std::string kit(kWindowsKit);
    return {tool_dir + "/tools/nasm.exe",
            vs + "/bin/HostX64/x64/link.exe",
            vs + "/lib/x64/msvcrt.lib",
            kit + "/Lib/10.0.28000.0/um/x64/kernel32.Lib",
            kit + "/Lib/10.0.28000.0/um/x64/WS2_32.Lib",
            kit + "/bin/10.0.28000.0/x64/rc.exe",
            default_runner(windows_host)};
}

ToolConfig parse_tool_config(std::string_view text, bool windows_host) {
    std::vector<std::string_view> lines = split_at_line_feeds(text);
    ToolConfig config;
    config.nasm = config_value(lines, "NASM", "");
    config.link = config_value(lines, "LINK", "");
    config.msvcrt = config_value(lines, "MSVCRT", "");
    config.kernel32 = config_value(lines, "KERNEL32", "");
    config.ws2_32 = config_value(lines, "WS2_32", "");
    config.rc = config_value(lines, "RC", "");
    config.runner = config_value(lines, "RUNNER", default_runner(windows_host));
    return config;
}

ToolConfig load_tool_config(const std::string& tool_dir) {
    bool windows_host = platform::host_is_windows();
    auto text = platform::read_file(tool_dir + "/kelpa_paths.cfg");
    if (!text) return default_tool_config(tool_dir, windows_host);
    return parse_tool_config(*text, windows_host);
}

std::optional<std::string> missing_tools_message(const ToolConfig& config) {
    if (!config.nasm.empty() && !config.link.empty()) return std::nullopt;
    return "[kelpac] error: NASM or the MSVC linker could not be located.\r\n"
           "[kelpac] Install Visual Studio Build Tools (\"Desktop development with\r\n"
           "[kelpac] C++\" workload), then re-run the Kelpa installer.\r\n";
}

}  // namespace kelpa::driver
