// Parsing command lines against a program's usage, and the texts every program answers with.
#include "cli/cli.h"

#include <gtest/gtest.h>

#include <sstream>

namespace kelpa::cli {
namespace {

using Ask = CommandLine::Ask;

// A compiler-like program: one source file and an output option.
const Usage kCompiler{
    .program = "tool",
    .operands = "[FILE]",
    .about = "Does a thing.\nWith two lines.",
    .options = {{"--output", "-o", "OUT", "write to OUT"}, {"--quiet", "", "", "say less"}},
    .max_operands = 1,
};

// A runner: everything from the first operand on belongs to the program it runs.
const Usage kRunner{
    .program = "runner",
    .operands = "[FILE [ARGS...]]",
    .operands_end_options = true,
    .version_switches = {"--version", "-v", "--v"},
};

// Runs parse alone, without answer, on a table of command lines. A row gives the expected request,
// operands, --output value and mistake text, so a new parsing rule can be covered by adding a row.
TEST(ParseTest, CommandLines) {
    struct Case {
        const Usage* usage;
        std::vector<std::string> args;
        Ask ask;
        std::vector<std::string> operands;
        std::optional<std::string> output;  // kCompiler's --output
        // Compared for every row, so it has to be empty wherever no mistake is expected.
        std::string mistake;
    };
    // In "--output=x y.exe" the "=" is at index 8, which leaves the name "--output" and the value
    // "x y.exe" with its blank kept. In "--bogus=1", "--help" the first argument already ends the
    // parse, so the help switch is never reached and the message names the option without "=1".
    const Case cases[] = {
        {&kCompiler, {}, Ask::Run, {}, {}, ""},
        {&kCompiler, {"a.kp"}, Ask::Run, {"a.kp"}, {}, ""},
        {&kCompiler, {"a.kp", "-o", "x.exe"}, Ask::Run, {"a.kp"}, "x.exe", ""},
        {&kCompiler, {"-o", "x.exe", "a.kp"}, Ask::Run, {"a.kp"}, "x.exe", ""},
        {&kCompiler, {"--output=x y.exe", "a.kp"}, Ask::Run, {"a.kp"}, "x y.exe", ""},
        {&kCompiler, {"-o", "a", "-o", "b"}, Ask::Run, {}, "b", ""},  // the last one counts
        {&kCompiler, {"-o", "-"}, Ask::Run, {}, "-", ""},             // a value may look odd
        {&kCompiler, {"-"}, Ask::Run, {"-"}, {}, ""},
        {&kCompiler, {"--", "-a.kp"}, Ask::Run, {"-a.kp"}, {}, ""},
        {&kCompiler, {"--help"}, Ask::Help, {}, {}, ""},
        {&kCompiler, {"a.kp", "-h"}, Ask::Help, {}, {}, ""},
        {&kCompiler, {"/?"}, Ask::Help, {}, {}, ""},
        {&kCompiler, {"--version", "--bogus"}, Ask::Version, {}, {}, ""},
        {&kCompiler, {"-v"}, Ask::Mistake, {}, {}, "unknown option -v"},
        {&kCompiler, {"--HELP"}, Ask::Mistake, {}, {}, "unknown option --HELP"},
        {&kCompiler, {"--bogus=1", "--help"}, Ask::Mistake, {}, {}, "unknown option --bogus"},
        {&kCompiler, {"a.kp", "b.kp"}, Ask::Mistake, {}, {}, "unexpected argument b.kp"},
        {&kCompiler, {"a.kp", "-o"}, Ask::Mistake, {}, {}, "option -o needs a value (OUT)"},
        {&kCompiler, {"--quiet=yes"}, Ask::Mistake, {}, {}, "option --quiet takes no value"},
        {&kCompiler, {"-oX"}, Ask::Mistake, {}, {}, "unknown option -oX"},
        {&kRunner, {}, Ask::Run, {}, {}, ""},
        {&kRunner, {"p.kp", "-v", "--help", "x"}, Ask::Run, {"p.kp", "-v", "--help", "x"}, {}, ""},
        {&kRunner, {"--v", "p.kp"}, Ask::Version, {}, {}, ""},
        {&kRunner, {"-v"}, Ask::Version, {}, {}, ""},
        {&kRunner, {"--", "--help"}, Ask::Run, {"--help"}, {}, ""},
        {&kRunner, {"-x", "p.kp"}, Ask::Mistake, {}, {}, "unknown option -x"},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& arg : c.args) shown += " [" + arg + "]";
        // Labels a failure with the program and its bracketed arguments, as in "tool [--output=x
        // y.exe] [a.kp]", which keeps blanks inside an argument visible.
        SCOPED_TRACE(std::string(c.usage->program) + shown);
        CommandLine line = parse(*c.usage, c.args);
        EXPECT_EQ(line.ask, c.ask);
        EXPECT_EQ(line.mistake, c.mistake);
        // Operands are compared only for a run: for "a.kp", "-h" the returned line still holds
        // a.kp, although the row lists no operands.
        if (c.ask != Ask::Run) continue;
        EXPECT_EQ(line.operands, c.operands);
        EXPECT_EQ(line.value("--output"), c.output);
    }
    // A switch is stored with an empty value, so these two lines check that has() goes by presence
    // and not by the text.
    EXPECT_TRUE(parse(kCompiler, {"--quiet"}).has("--quiet"));
    EXPECT_FALSE(parse(kCompiler, {"-o", "x"}).has("--quiet"));
}

// Compares the whole text, so spacing counts. The longest label, "-o, --output OUT", has 16
// characters; "--quiet" has 7 and is therefore followed by 16 - 7 + 2 = 11 spaces.
TEST(UsageTest, ListsTheOptionsAligned) {
    EXPECT_EQ(usage_text(kCompiler),
              "Usage: tool [options] [FILE]\r\n"
              "Does a thing.\r\n"
              "With two lines.\r\n"
              "\r\n"
              "Options:\r\n"
              "  -o, --output OUT  write to OUT\r\n"
              "  --quiet           say less\r\n"
              "  -h, --help        show this text and do nothing else\r\n"
              "  --version         show the version and do nothing else\r\n");
    // kRunner names "--version" first among its switches, yet the row must show it last. The
    // leading line end and two spaces tie the match to the start of a row.
    EXPECT_NE(usage_text(kRunner).find("\r\n  -v, --v, --version  show the version"),
              std::string::npos)
        << usage_text(kRunner);
}

// Help and the version on standard output with status 0; a mistake names itself, then the
// usage, on the error stream with status 2; a command line to run gets no answer.
TEST(AnswerTest, StreamsAndStatus) {
    struct Case {
        std::vector<std::string> args;
        std::optional<int> status;
        std::string out, err;
    };
    // Changes a copy, because the table below still expects kCompiler's default version line.
    Usage versioned = kCompiler;
    versioned.version = compiler_version();
    const Case cases[] = {
        {{"a.kp"}, std::nullopt, "", ""},
        {{"--help"}, 0, usage_text(kCompiler), ""},
        {{"--version"}, 0, "tool 1.0.0\r\n", ""},
        {{"--bogus"}, 2, "", "tool: unknown option --bogus\r\n" + usage_text(kCompiler)},
    };
    for (const Case& c : cases) {
        std::ostringstream out, err;
        // Passes the parsed line straight on to answer, with fresh streams for each row so that no
        // output carries over. The failure message uses c.args[0], so every row needs at least one
        // argument.
        EXPECT_EQ(answer(kCompiler, parse(kCompiler, c.args), out, err), c.status) << c.args[0];
        EXPECT_EQ(out.str(), c.out);
        EXPECT_EQ(err.str(), c.err);
    }
    // A version text set in the Usage replaces the default line entirely, so the program name
    // "tool" does not appear.
    EXPECT_EQ(version_text(versioned), "Kelpa Compiler v1.0.0\r\nTarget: Windows x86-64\r\n");
}

}  // namespace
}  // namespace kelpa::cli
