// Loading kelpa_paths.cfg: the first non-empty value of each key wins; no mixing of file
// values and defaults, so an installer-written file says everything about the tools.
#include "driver/config.h"

#include <filesystem>

#include "driver/paths.h"
#include "platform/files.h"
#include "platform/platform.h"

namespace kelpa::driver {
namespace {

// The Windows locations of a typical Visual Studio and Windows SDK installation.
constexpr std::string_view kVisualStudioTools =
    "C:/Program Files/Microsoft Visual Studio/18/Community/VC/Tools/MSVC/14.51.36231";
constexpr std::string_view kWindowsKit = "C:/Program Files (x86)/Windows Kits/10";

// An empty runner stands for no runner at all. The same value serves as the default without a
// configuration file and as the fallback when a file gives no RUNNER.
std::string default_runner(bool windows_host) {
    return windows_host ? "" : "wine";
}

// Kelpa's own wine prefix lies beside the tools, so that the user's ~/.wine is never used and
// removing the installation removes the prefix too. Windows runs programs without wine.
std::string default_wine_prefix(const std::string& tool_dir, bool windows_host) {
    if (windows_host) return "";
    return tool_dir + "/" + std::string(kWinePrefixFolder);
}

// The pieces are views into `text`, so the caller keeps `text` alive while using them. The result
// holds at least one piece: "" gives one empty line, and "a\nb\n" gives "a", "b" and "".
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

// Empty when `value` names a usable program: a path to an existing file, or a bare name found
// on PATH; otherwise why not.
std::string program_problem(std::string_view key, const std::string& value) {
    if (value.empty()) return "no " + std::string(key) + "= line gives its path";
    // A slash of either kind makes the value a path, looked up on disk as it stands; "lld-link"
    // has none and is searched on PATH.
    if (value.find_first_of("/\\") == std::string::npos) {
        if (!platform::find_program(value).empty()) return {};
        return value + " is not on PATH";
    }
    // With an error code the check does not throw: a path that cannot be examined, like one that
    // names a folder, ends in the message below.
    std::error_code ec;
    if (std::filesystem::is_regular_file(platform::native_path(value), ec)) return {};
    return value + " does not exist";
}

std::string with_backslashes(std::string text) {
    for (char& c : text) {
        if (c == '/') c = '\\';
    }
    return text;
}

}  // namespace

// Keys match exactly, case included, and "=" must follow at once: "NASM =x" is not a NASM line.
// The result is a copy, so it outlives the text that `lines` points into.
std::string config_value(const std::vector<std::string_view>& lines, std::string_view key,
                         std::string_view fallback) {
    for (std::string_view line : lines) {
        line = trim(line);
        // The length test comes first because it keeps line[key.size()] in range. The "=" test
        // keeps a key from matching a longer one: for LINK, the line "LINKER=x" has "E" at index 4
        // and is skipped.
        if (line.size() <= key.size() || line.substr(0, key.size()) != key ||
            line[key.size()] != '=') {
            continue;
        }
        std::string_view value = line.substr(key.size() + 1);
        // An empty value does not end the search: "LINK=", "LINK=a", "LINK=b" gives "a".
        if (!value.empty()) return std::string(value);
    }
    return std::string(fallback);
}

// Both lists below fill ToolConfig by position, so their order must follow its fields; most are
// strings, and a swapped pair would still compile.
ToolConfig default_tool_config(const std::string& tool_dir, bool windows_host) {
    std::string file = tool_dir + "/" + std::string(kConfigFile);
    if (!windows_host) {
        // The Linux stand-ins come from PATH; the build makes the import libraries beside
        // the tools.
        return {"nasm",
                "lld-link",
                tool_dir + "/msvcrt.lib",
                tool_dir + "/kernel32.lib",
                tool_dir + "/ws2_32.lib",
                "llvm-rc",
                default_runner(windows_host),
                default_wine_prefix(tool_dir, windows_host),
                file};
    }
    // kWindowsKit stops above the SDK's version folder, so the three paths built on it name that
    // version themselves and have to be changed together.
    std::string vs(kVisualStudioTools);
    std::string kit(kWindowsKit);
    return {tool_dir + "/tools/nasm.exe",
            vs + "/bin/HostX64/x64/link.exe",
            vs + "/lib/x64/msvcrt.lib",
            kit + "/Lib/10.0.28000.0/um/x64/kernel32.Lib",
            kit + "/Lib/10.0.28000.0/um/x64/WS2_32.Lib",
            kit + "/bin/10.0.28000.0/x64/rc.exe",
            default_runner(windows_host),
            default_wine_prefix(tool_dir, windows_host),
            file};
}

// A tool or library the text does not name stays empty instead of taking its default, and
// program_problem then reports an empty NASM or LINK. Only the runner and the wine prefix fall
// back to a default.
ToolConfig parse_tool_config(std::string_view text, const std::string& tool_dir,
                             bool windows_host) {
    std::vector<std::string_view> lines = split_at_line_feeds(text);
    ToolConfig config;
    config.nasm = config_value(lines, "NASM", "");
    config.link = config_value(lines, "LINK", "");
    config.msvcrt = config_value(lines, "MSVCRT", "");
    config.kernel32 = config_value(lines, "KERNEL32", "");
    config.ws2_32 = config_value(lines, "WS2_32", "");
    config.rc = config_value(lines, "RC", "");
    // "RUNNER=" with nothing after it counts as absent, so off Windows it still gives wine.
    config.runner = config_value(lines, "RUNNER", default_runner(windows_host));
    config.wine_prefix =
        config_value(lines, "WINEPREFIX", default_wine_prefix(tool_dir, windows_host));
    config.file = tool_dir + "/" + std::string(kConfigFile);
    return config;
}

// The defaults apply only when the file cannot be read. An empty file that can be read goes
// through parse_tool_config and leaves the tool paths empty.
ToolConfig load_tool_config(const std::string& tool_dir) {
    bool windows_host = platform::host_is_windows();
    auto text = platform::read_file(tool_dir + "/" + std::string(kConfigFile));
    if (!text) return default_tool_config(tool_dir, windows_host);
    return parse_tool_config(*text, tool_dir, windows_host);
}

// Checks just the assembler and the linker; an empty string in the result means that program was
// found.
ToolProblems build_tool_problems(const ToolConfig& config) {
    ToolProblems problems;
    problems.nasm = program_problem("NASM", config.nasm);
    problems.link = program_problem("LINK", config.link);
    return problems;
}

// Each block of advice breaks off at "line of", and the path of the configuration file, added
// last, completes the sentence. With both programs missing the path still comes once: six lines on
// Windows, five elsewhere. Meant for at least one problem, since without any the path would stand
// alone.
std::vector<std::string> build_tool_help(const ToolProblems& problems,
                                         const std::string& config_file, bool windows_host) {
    std::vector<std::string> lines;
    if (windows_host) {
        if (!problems.link.empty()) {
            lines.push_back("Install Visual Studio Build Tools (\"Desktop development with");
            lines.push_back("C++\" workload) or LLVM, then re-run the Kelpa installer; or put");
            lines.push_back("the path of link.exe or lld-link.exe on the LINK= line of");
        }
        if (!problems.nasm.empty()) {
            lines.push_back(
                "NASM comes with Kelpa as tools\\nasm.exe: re-run the Kelpa installer;");
            lines.push_back("or put the path of a nasm.exe on the NASM= line of");
        }
        lines.push_back("  " + with_backslashes(config_file));
        return lines;
    }
    if (!problems.link.empty()) {
        lines.push_back("Install lld (Debian: sudo apt-get install lld), then re-run the Kelpa");
        lines.push_back("installer; or put the path of lld-link on the LINK= line of");
    }
    if (!problems.nasm.empty()) {
        lines.push_back("Install nasm (Debian: sudo apt-get install nasm), then re-run the Kelpa");
        lines.push_back("installer; or put the path of nasm on the NASM= line of");
    }
    lines.push_back("  " + config_file);
    return lines;
}

// Returns nothing when both programs were found. `windows_host` selects only the wording of the
// advice; the programs themselves are looked up on the machine this runs on.
std::optional<std::string> missing_tools_message(const ToolConfig& config, bool windows_host) {
    ToolProblems problems = build_tool_problems(config);
    if (!problems.any()) return std::nullopt;
    std::string message = "[kelpac] error: NASM or the MSVC linker could not be located.\r\n";
    if (!problems.nasm.empty()) message += "[kelpac] assembler: " + problems.nasm + "\r\n";
    if (!problems.link.empty()) message += "[kelpac] linker: " + problems.link + "\r\n";
    for (const std::string& line : build_tool_help(problems, config.file, windows_host)) {
        message += "[kelpac] " + line + "\r\n";
    }
    return message;
}

std::optional<std::string> missing_tools_message(const ToolConfig& config) {
    return missing_tools_message(config, platform::host_is_windows());
}

}  // namespace kelpa::driver
