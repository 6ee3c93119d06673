// The command lines of the toolchain's programs: their options and operands, the usage text,
// and the answers to --help, --version and a mistyped command line that every program gives
// alike.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace kelpa::cli {

// The version of the toolchain, which every program reports.
inline constexpr std::string_view kVersion = "1.0.0";

// The two lines of the compilers' version (kelpa and kelpac), each ending in CR LF.
std::string compiler_version();

// An option a program takes besides --help and --version.
struct Option {
    std::string_view name;   // "--output"
    std::string_view alias;  // "-o", or empty
    std::string_view value;  // the name of its value in the usage ("FILE"); empty for a switch
    std::string_view help;   // its line in the usage
};

// A program's command line, as it is parsed and as its usage shows it.
struct Usage {
    std::string_view program = {};   // "kelpac"
    std::string_view operands = {};  // what follows "[options]" in the usage line: "[FILE.kp]"
    std::string about = {};          // what the program does, lines separated by "\n"
    std::vector<Option> options = {};
    std::size_t max_operands = 0;
    // Everything from the first operand on is an operand, options included: kelpa passes what
    // follows the source file to the program unchanged.
    bool operands_end_options = false;
    // The switches that ask for the version: "--version", and for kelpa also "-v" and "--v".
    std::vector<std::string_view> version_switches = {"--version"};
    std::string version = {};  // the version text; empty: one line, the program and kVersion
};

// What a command line asks for.
struct CommandLine {
    enum class Ask { Run, Help, Version, Mistake };
    Ask ask = Ask::Run;
    std::vector<std::string> operands;
    std::string mistake;  // Ask::Mistake: what is wrong, for instance "unknown option -x"
    // The options given, as (name, value) in command-line order; a switch has an empty value.
    std::vector<std::pair<std::string_view, std::string>> given;

    bool has(std::string_view name) const;
    // The value of the option's last use, if it was given.
    std::optional<std::string> value(std::string_view name) const;
};

// Parses the arguments that follow the program's name. "--help", "-h" and "/?" ask for the
// usage and a version switch for the version, wherever they stand before the operands; "--"
// makes everything after it an operand. A long option with a value takes it as the next
// argument or after "=" ("--output=x.exe").
CommandLine parse(const Usage& usage, const std::vector<std::string>& args);

// The usage text, each line ending in CR LF.
std::string usage_text(const Usage& usage);

// The version text, each line ending in CR LF.
std::string version_text(const Usage& usage);

// Answers what the command line asks for when the program is not to run: the usage on `out`
// with status 0, the version on `out` with status 0, or the mistake and the usage on `err`
// with status 2. Nothing when the program is to run.
std::optional<int> answer(const Usage& usage, const CommandLine& line, std::ostream& out,
                          std::ostream& err);

}  // namespace kelpa::cli
