// Shared pieces of the end-to-end tests whose cases are hand-written IR programs (the runtime
// library's, the code generator's, the frame's): a case is the IR with its arguments and
// input, and the exact bytes it must write on both streams and its exit code.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "tests/e2e/harness.h"

namespace kelpa::test {

// A row of the tables: Case{name, ir, out, err, exit_code, args, input}.
using Case = ProgramCase;

// IR lines joined with LF after each.
inline std::string ir_lines(std::initializer_list<std::string_view> lines) {
    std::string text;
    for (auto line : lines) {
        text += line;
        text += '\n';
    }
    return text;
}

// Runs `expr` (IR lines that leave one value) inside a handler and prints the value, or
// lasterror when `expr` raised a runtime error.
inline std::string guarded(const std::string& expr) {
    static int label = 900;  // labels stay unique across calls in one program
    std::string handler = ".L" + std::to_string(label++);
    std::string after = ".L" + std::to_string(label++);
    return "TRYPUSH " + handler + "\n" + expr + "\nLOG info 1\nTRYPOP\nJMP " + after + "\n" +
           handler + "\nCALL lasterror 0\nLOG info 1\n" + after + "\n";
}

// `guarded` for every operand pushed as a text and then handed to `op`: one program checks a
// whole list of inputs, and every rejected one also exercises the handler path.
inline std::string each_guarded(const std::vector<std::string>& operands, std::string_view op) {
    std::string body;
    for (const std::string& operand : operands) {
        body += guarded("STR " + operand + "\n" + std::string(op));
    }
    return body;
}

// Prints `expr_lines` (IR that leaves a text, or a value BIN + joins to one) between square
// brackets.
inline std::string bracketed(const std::string& expr_lines) {
    return "STR [\n" + expr_lines + "\nBIN +\nSTR ]\nBIN +\nLOG info 1\n";
}

// Each test program includes this header once and may instantiate the suite with its table.
class Program : public ::testing::TestWithParam<Case> {};
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Program);

TEST_P(Program, RunsWithExactOutput) {
    const Case& c = GetParam();
    expect_outcome(run_ir(c.program, c.args, c.input), c);
}

}  // namespace kelpa::test
