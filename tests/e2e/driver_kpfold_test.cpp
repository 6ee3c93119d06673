// kpfold as the pipeline runs it: the path line on standard input, the IR on standard output.
#include <gtest/gtest.h>

#include "tests/e2e/harness.h"

namespace kelpa::test {
namespace {

// Goes to the error stream, so standard output carries nothing but IR; the tests compare both
// streams byte for byte, CRLF included.
constexpr const char* kPrompt = "[err] Kelpa IR file to optimize: \r\n";

TEST(Kpfold, WritesTheProgramWithCrLfLines) {
    Workspace ws;
    // The input mixes LF and CRLF endings, has an empty line and lacks a final newline. The path
    // holds a space and is typed with CRLF, so only the line ending may be cut from it.
    std::string path = ws.write("my prog.ir", "main\nSTR a  b\n\nLOG info 1\r\nHALT\nend");
    Outcome r = run_tool("kpfold", path + "\r\n");
    // OPT heads an optimized program. The empty line is gone, but the two blanks inside the STR
    // text must survive because they are program data.
    EXPECT_EQ(r.out, crlf({"OPT", "main", "STR a  b", "LOG info 1", "HALT", "end"}));
    EXPECT_EQ(r.err, kPrompt);
    EXPECT_EQ(r.exit_code, 0);
}

TEST(Kpfold, MissingFileStopsLikeARuntimeError) {
    Workspace ws;
    // A path with no file, an empty line and end of input must all end the same way. The explicit
    // std::string elements give the braced list one element type.
    for (const std::string& typed : {ws.path("none.ir") + "\n", std::string("\n"), std::string()}) {
        Outcome r = run_tool("kpfold", typed);
        EXPECT_EQ(r.out, "");
        // The prompt comes first even when no line can be read.
        EXPECT_EQ(r.err, std::string(kPrompt) + "runtime error: cannot open file\r\n");
        EXPECT_EQ(r.exit_code, 1);
    }
}

// Programs whose constants, branches and dead code the optimizer rewrites: they print what the
// language says, with 64-bit wrap, the runtime's division rules and its division error kept.
const ProgramCase kOptimizedPrograms[] = {
    {"ArithmeticOnConstants",
     "start [\n"
     "    kplog(9223372036854775807 + 1, 0 - 9223372036854775807 - 2):\n"
     "    kplog((0 - 9223372036854775807 - 1) / (0 - 1), (0 - 9223372036854775807 - 1) % (0 - "
     "1)):\n"
     "    kplog(0 - 7 / 2, (0 - 7) % 2, 7 % (0 - 2), 2 * 3 + 1, -5 < 4, not true):\n"
     "    let float f = 1 + 2:\n"
     "    kplog(f / 2, \"x\" + 1 + 2):\n"
     "]\n",
     crlf({"-9223372036854775808 9223372036854775807", "-9223372036854775808 0", "-3 -1 1 7 1 0",
           "1.5 x12"})},
    {"BranchesOnConstants",
     "start [\n"
     "    when 1 > 2 [\n        kplog(\"never\"):\n    ] else [\n        kplog(\"else\"):\n    ]\n"
     "    loop while false [\n        kplog(\"never\"):\n    ]\n"
     "    let int n = 0:\n"
     "    loop while true [\n        n = n + 1:\n        when n == 3 [\n            stop:\n"
     "        ]\n    ]\n"
     "    kplog(n, true and false, false or true, true and n == 3):\n"
     "]\n",
     crlf({"else", "3 0 1 1"})},
    {"DeadCodeAfterGive",
     "fn f(int a) -> int [\n"
     "    give a * 2:\n"
     "    let int b = a + 1:\n"
     "    kplog(\"never\", b):\n"
     "    give b:\n"
     "]\n"
     "start [\n"
     "    loop i in 1 to 3 [\n        when i == 2 [\n            skip:\n"
     "            kplog(\"never\"):\n        ]\n        kplog(f(i)):\n    ]\n"
     "]\n",
     crlf({"2", "6"})},
    {"DivisionByConstantZeroStillStops",
     "start [\n    kplog(\"before\"):\n    kplog(1 / 0):\n    kplog(\"after\"):\n]\n",
     crlf({"before"}), crlf({"runtime error: division by zero"}), 1},
};

class OptimizedProgram : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(OptimizedProgram, PrintsWhatTheLanguageSays) {
    const ProgramCase& c = GetParam();
    // For example, 9223372036854775807 + 1 must print -9223372036854775808, and 0 - 7 / 2 must
    // print -3, since division truncates toward zero. For 1 / 0, "before" still appears, then the
    // error and exit code 1, so folding must not remove or advance the failure.
    expect_outcome(run_source(c.program), c);
}

// Each row's name becomes part of a test name, so it must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Kpfold, OptimizedProgram, ::testing::ValuesIn(kOptimizedPrograms),
                         case_name);

}  // namespace
}  // namespace kelpa::test
