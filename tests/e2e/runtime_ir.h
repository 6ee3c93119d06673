// Shared pieces of the runtime library's end-to-end tests: a case is a hand-written IR
// program with the exact bytes it must write on both streams and its exit code.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "tests/e2e/harness.h"

namespace kelpa::test {

struct Case {
    const char* name;
    std::string ir;
    std::string out;
    std::string err = "";
    int exit_code = 0;
    std::vector<std::string> args = {};
    std::string input = "";
};

inline void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

// IR lines joined with LF after each.
inline std::string ir_lines(std::initializer_list<std::string_view> lines) {
    std::string text;
    for (auto line : lines) {
        text += line;
        text += '\n';
    }
    return text;
}

// The main block around `body`.
inline std::string main_block(const std::string& body) {
    return "main\n" + body + "HALT\nend\n";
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

inline std::string case_name(const ::testing::TestParamInfo<Case>& info) {
    return info.param.name;
}

// Each test program includes this header once and may instantiate the suite with its table.
class Program : public ::testing::TestWithParam<Case> {};
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Program);

TEST_P(Program, RunsWithExactOutput) {
    const Case& c = GetParam();
    Outcome r = run_ir(c.ir, c.args, c.input);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.exit_code, c.exit_code);
}

}  // namespace kelpa::test
