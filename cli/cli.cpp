// Parsing a program's arguments against its Usage, and the texts of --help and --version.
#include "cli/cli.h"

#include <algorithm>

namespace kelpa::cli {
namespace {

// Turns raw arguments into a CommandLine, and that into either a text with an exit status or the
// go-ahead to run. parse walks the arguments once from left to right and returns at the first help
// switch, version switch or mistake, so whichever stands first decides. usage_text and
// version_text build their texts from the same Usage that guides parse, and answer chooses between
// them by line.ask. A caller runs parse, then answer, and carries on only when answer returns
// nothing.
bool is_help_switch(std::string_view arg) {
    return arg == "--help" || arg == "-h" || arg == "/?";
}

bool is_version_switch(const Usage& usage, std::string_view arg) {
    return std::find(usage.version_switches.begin(), usage.version_switches.end(), arg) !=
           usage.version_switches.end();
}

// An argument that names an option: "-" alone is an operand (commonly standard input).
bool looks_like_option(std::string_view arg) {
    return arg.size() > 1 && arg[0] == '-';
}

// Returns a pointer into usage.options, valid only while that vector lives unchanged, or null when
// no name or alias matches exactly.
const Option* find_option(const Usage& usage, std::string_view name) {
    for (const Option& option : usage.options) {
        if (option.name == name || (!option.alias.empty() && option.alias == name)) return &option;
    }
    return nullptr;
}

// Starts from a fresh CommandLine, so operands and options gathered before the mistake are
// dropped.
CommandLine mistake(std::string text) {
    CommandLine line;
    line.ask = CommandLine::Ask::Mistake;
    line.mistake = std::move(text);
    return line;
}

// "-o, --output FILE" as the usage lists an option.
std::string option_label(std::string_view alias, std::string_view name, std::string_view value) {
    std::string label;
    if (!alias.empty()) label.append(alias).append(", ");
    label.append(name);
    if (!value.empty()) label.append(" ").append(value);
    return label;
}

void append_lines(std::string& text, std::string_view lines) {
    while (!lines.empty()) {
        std::size_t end = lines.find('\n');
        text.append(lines.substr(0, end)).append("\r\n");
        // The last line has no newline after it. Without this break, end + 1 would wrap round to
        // 0, remove_prefix would remove nothing and the loop would never end.
        if (end == std::string_view::npos) break;
        lines.remove_prefix(end + 1);
    }
}

}  // namespace

std::string compiler_version() {
    return "Kelpa Compiler v" + std::string(kVersion) + "\r\nTarget: Windows x86-64\r\n";
}

// Works for switches too: value() gives them an empty string, which still counts as a value being
// present.
bool CommandLine::has(std::string_view name) const {
    return value(name).has_value();
}

std::optional<std::string> CommandLine::value(std::string_view name) const {
    std::optional<std::string> found;
    for (const auto& [option, value] : given) {
        if (option == name) found = value;
    }
    return found;
}

CommandLine parse(const Usage& usage, const std::vector<std::string>& args) {
    CommandLine line;
    bool options_done = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (options_done || !looks_like_option(arg)) {
            // "/?" has no leading dash, so it arrives here with the operands and must be caught
            // before it is stored as one. Once options are done it is an ordinary operand.
            if (arg == "/?" && !options_done) {
                line.ask = CommandLine::Ask::Help;
                return line;
            }
            // With max_operands 1, "a.kp" is stored at size 0 and a following "b.kp" is refused at
            // size 1. A program whose operands end the options has no limit, whatever max_operands
            // says.
            if (line.operands.size() == usage.max_operands && !usage.operands_end_options) {
                return mistake("unexpected argument " + arg);
            }
            line.operands.push_back(arg);
            if (usage.operands_end_options) options_done = true;
            continue;
        }
        if (arg == "--") {
            options_done = true;
            continue;
        }
        if (is_help_switch(arg)) {
            line.ask = CommandLine::Ask::Help;
            return line;
        }
        if (is_version_switch(usage, arg)) {
            line.ask = CommandLine::Ask::Version;
            return line;
        }
        // Only a "--" argument is split, at its first "=": "--output=a=b" gives the name
        // "--output" and the value "a=b". "-o=x" is looked up whole and so is unknown. With no
        // "=", equals is npos and substr keeps the entire argument.
        std::size_t equals = arg.starts_with("--") ? arg.find('=') : std::string::npos;
        std::string_view name = std::string_view(arg).substr(0, equals);
        const Option* option = find_option(usage, name);
        if (option == nullptr) return mistake("unknown option " + std::string(name));
        if (option->value.empty()) {
            if (equals != std::string::npos) {
                return mistake("option " + std::string(name) + " takes no value");
            }
            // Stores the option's own name even when its alias was typed, so lookups must ask for
            // "--output", not "-o". The stored name is a view of the text the Usage refers to,
            // which has to outlive the CommandLine.
            line.given.emplace_back(option->name, "");
        } else if (equals != std::string::npos) {
            line.given.emplace_back(option->name, arg.substr(equals + 1));
        } else if (i + 1 < args.size()) {
            // Takes the next argument whatever it looks like, so "-o --help" makes "--help" the
            // value. Advancing i keeps the loop from parsing it again.
            line.given.emplace_back(option->name, args[++i]);
        } else {
            return mistake("option " + std::string(name) + " needs a value (" +
                           std::string(option->value) + ")");
        }
    }
    return line;
}

std::string usage_text(const Usage& usage) {
    std::string text = "Usage: ";
    text.append(usage.program).append(" [options]");
    if (!usage.operands.empty()) text.append(" ").append(usage.operands);
    text += "\r\n";
    append_lines(text, usage.about);

    std::vector<std::pair<std::string, std::string_view>> rows;
    for (const Option& option : usage.options) {
        rows.emplace_back(option_label(option.alias, option.name, option.value), option.help);
    }
    rows.emplace_back("-h, --help", "show this text and do nothing else");
    std::string version;
    // Moves "--version" to the end of the label wherever it stands in version_switches.
    for (std::string_view name : usage.version_switches) {
        if (name != "--version") version.append(name).append(", ");
    }
    rows.emplace_back(version + "--version", "show the version and do nothing else");
    // The widest label must be known before the first row is written; as the maximum, it also
    // keeps width - label.size() from going below zero.
    std::size_t width = 0;
    for (const auto& row : rows) width = std::max(width, row.first.size());
    text += "\r\nOptions:\r\n";
    for (const auto& [label, help] : rows) {
        text.append("  ").append(label).append(width - label.size() + 2, ' ');
        text.append(help).append("\r\n");
    }
    return text;
}

std::string version_text(const Usage& usage) {
    if (!usage.version.empty()) return usage.version;
    return std::string(usage.program) + " " + std::string(kVersion) + "\r\n";
}

std::optional<int> answer(const Usage& usage, const CommandLine& line, std::ostream& out,
                          std::ostream& err) {
    switch (line.ask) {
        case CommandLine::Ask::Run:
            return std::nullopt;
        case CommandLine::Ask::Help:
            out << usage_text(usage) << std::flush;
            return 0;
        case CommandLine::Ask::Version:
            out << version_text(usage) << std::flush;
            return 0;
        case CommandLine::Ask::Mistake:
            err << usage.program << ": " << line.mistake << "\r\n"
                << usage_text(usage) << std::flush;
            return 2;
    }
    // Reached only if ask holds none of the named values; the switch returns in each of its cases.
    return std::nullopt;
}

}  // namespace kelpa::cli
