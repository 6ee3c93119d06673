#include "fold/fold.h"

#include <gtest/gtest.h>

#include <sstream>

namespace kelpa::fold {
namespace {

// The program after the normalizing passes alone, as KELPA_OPT=0 builds it, or after every
// pass.
std::string folded(std::string_view ir, bool optimize_passes = false) {
    std::ostringstream out;
    fold_program(ir, out, optimize_passes);
    return out.str();
}

// Whatever line ends the input has, the output is the same program with CR LF after every
// line; blank lines go, and STR operands keep their spaces and escapes byte for byte.
TEST(FoldTest, CopiesTheProgramWithNormalLineEnds) {
    std::string expected =
        "fn f int\r\nparam int a\r\nLOAD a\r\nRET\r\nRETN\r\nend\r\n"
        "main\r\nSTR  two  spaces \\\\n \"q\"\r\nLOG info 1\r\n.L0\r\nHALT\r\nend\r\n";
    EXPECT_EQ(folded(expected), expected);
    EXPECT_EQ(folded("fn f int\nparam int a\n\nLOAD a\r\nRET\nRETN\nend\n\r\nmain\n"
                     "STR  two  spaces \\\\n \"q\"\nLOG info 1\n.L0\nHALT\nend"),
              expected);
    EXPECT_EQ(folded(""), "");
}

// IR lines joined with CR LF, as the optimizer writes them.
std::string lines(std::initializer_list<std::string_view> ir) {
    std::string out;
    for (std::string_view line : ir) out.append(line).append("\r\n");
    return out;
}

// Integer literals stored into float variables become float literals; every other use of an
// integer literal stays as it is.
TEST(FoldTest, IntegerLiteralsGivenToFloatVariablesBecomeFloats) {
    struct Case {
        std::initializer_list<std::string_view> in, out;
    };
    const Case cases[] = {
        // let float t = 0:  let float u:  let float v = -2:
        {{"main", "CONST 0", "DECL float t 1", "CONST 0", "DECL float u 0", "CONST 2", "NEG",
          "DECL float v 1", "HALT", "end"},
         {"main", "CONSTF 0.0", "DECL float t 1", "CONSTF 0.0", "DECL float u 0", "CONSTF 2.0",
          "NEG", "DECL float v 1", "HALT", "end"}},
        // Later stores to a float variable, before or after its declaration in the block;
        // leading zeros go.
        {{"main", "CONST 007", "STORE t", "CONST 0", "DECL float t 1", "CONST 3", "STORE t", "HALT",
          "end"},
         {"main", "CONSTF 7.0", "STORE t", "CONSTF 0.0", "DECL float t 1", "CONSTF 3.0", "STORE t",
          "HALT", "end"}},
        // Not float variables: other types, a name also declared int or used as a loop
        // variable, values that are not plain literals, literals with more to come.
        {{"main", "CONST 1", "DECL int i 1", "CONST 1", "DECL float i 1", "CONST 2", "STORE i",
          "CONST true", "DECL float b 1", "LOAD i", "DECL float c 1", "CONST 1", "CONST 2", "BIN +",
          "DECL float d 1", "HALT", "end"},
         {"main", "CONST 1", "DECL int i 1", "CONSTF 1.0", "DECL float i 1", "CONST 2", "STORE i",
          "CONST true", "DECL float b 1", "LOAD i", "DECL float c 1", "CONST 1", "CONST 2", "BIN +",
          "DECL float d 1", "HALT", "end"}},
        // A function's float parameter and local, a same-named int of another function, and a
        // global reached from a function that has no variable of that name.
        {{"main", "CONST 0", "DECL float g 1", "HALT", "end", "fn f float", "param float x",
          "CONST 3", "STORE x", "CONST 4", "STORE g", "RETN", "end", "fn h int", "param int x",
          "CONST 3", "STORE x", "RETN", "end"},
         {"main", "CONSTF 0.0", "DECL float g 1", "HALT", "end", "fn f float", "param float x",
          "CONSTF 3.0", "STORE x", "CONSTF 4.0", "STORE g", "RETN", "end", "fn h int",
          "param int x", "CONST 3", "STORE x", "RETN", "end"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(folded(lines(c.in)), lines(c.out)) << lines(c.in);
    }
}

// A name that a function assigns and nothing declares, neither a function nor code outside
// the functions, becomes a local of that function at its first assignment.
// A variable declared int, copied into a float variable, is converted on the way; one that
// is not only int, or a program that defines its own int_to_float, is left alone.
TEST(FoldTest, IntVariablesCopiedIntoFloatVariablesAreConverted) {
    EXPECT_EQ(
        folded(lines(
            {"fn avg float", "param int total", "LOAD total",   "DECL float t 1", "LOAD total",
             "STORE t",      "LOAD g",          "STORE t",      "RETN",           "end",
             "main",         "CONST 1",         "DECL int n 1", "LOAD n",         "DECL float f 1",
             "CONSTF 1.5",   "DECL float g 1",  "LOAD g",       "DECL float h 1", "HALT",
             "end"})),
        lines({"fn avg float",
               "param int total",
               "LOAD total",
               "CALL int_to_float 1",
               "DECL float t 1",
               "LOAD total",
               "CALL int_to_float 1",
               "STORE t",
               "LOAD g",
               "STORE t",
               "RETN",
               "end",
               "main",
               "CONST 1",
               "DECL int n 1",
               "LOAD n",
               "CALL int_to_float 1",
               "DECL float f 1",
               "CONSTF 1.5",
               "DECL float g 1",
               "LOAD g",
               "DECL float h 1",
               "HALT",
               "end"}));
    const std::string own =
        lines({"fn int_to_float int", "param int x", "LOAD x", "RET", "RETN", "end", "main",
               "CONST 1", "DECL int n 1", "LOAD n", "DECL float f 1", "HALT", "end"});
    EXPECT_EQ(folded(own), own);
}

// The variable of a range loop is an int too; the variable of a list loop is not known.
TEST(FoldTest, RangeVariablesCopiedIntoFloatVariablesAreConverted) {
    EXPECT_EQ(folded(lines({"main", "CONST 1",     "CONST 3", "CONST none",     "RANGE",
                            ".L0",  "INEXT i .L2", "LOAD i",  "DECL float f 1", "JMP .L0",
                            ".L1",  "IPOP",        ".L2",     "LOAD xs",        "ITER",
                            ".L3",  "INEXT x .L5", "LOAD x",  "DECL float g 1", "JMP .L3",
                            ".L4",  "IPOP",        ".L5",     "HALT",           "end"})),
              lines({"main",
                     "CONST 1",
                     "CONST 3",
                     "CONST none",
                     "RANGE",
                     ".L0",
                     "INEXT i .L2",
                     "LOAD i",
                     "CALL int_to_float 1",
                     "DECL float f 1",
                     "JMP .L0",
                     ".L1",
                     "IPOP",
                     ".L2",
                     "LOAD xs",
                     "ITER",
                     ".L3",
                     "INEXT x .L5",
                     "LOAD x",
                     "DECL float g 1",
                     "JMP .L3",
                     ".L4",
                     "IPOP",
                     ".L5",
                     "HALT",
                     "end"}));
}

TEST(FoldTest, NamesOnlyAssignedInAFunctionBecomeItsLocals) {
    EXPECT_EQ(folded(lines({"fn f int", "param int a", "CONST 1",  "STORE t", "LOAD t",
                            "CONST 2",  "STORE t",     "LOAD a",   "STORE a", "CONST 3",
                            "STORE g",  "CONST 4",     "STORE h",  "LOAD k",  "ITER",
                            ".L0",      "INEXT k .L1", ".L1",      "RETN",    "end",
                            "CONST 0",  "STORE g",     "main",     "CONST 5", "DECL int h 1",
                            "HALT",     "end",         "fn u int", "CONST 6", "STORE t",
                            "RETN",     "end"})),
              lines({"fn f int", "param int a", "CONST 1",  "DECL var t 1", "LOAD t",
                     "CONST 2",  "STORE t",     "LOAD a",   "STORE a",      "CONST 3",
                     "STORE g",  "CONST 4",     "STORE h",  "LOAD k",       "ITER",
                     ".L0",      "INEXT k .L1", ".L1",      "RETN",         "end",
                     "CONST 0",  "STORE g",     "main",     "CONST 5",      "DECL int h 1",
                     "HALT",     "end",         "fn u int", "CONST 6",      "DECL var t 1",
                     "RETN",     "end"}));
    // A loop variable or parameter of another function does not stop it.
    EXPECT_EQ(folded(lines({"fn f int", "param int n", "LOAD xs", "ITER", ".L0", "INEXT i .L1",
                            ".L1", "RETN", "end", "fn g int", "CONST 0", "STORE i", "CONST 1",
                            "STORE n", "RETN", "end"})),
              lines({"fn f int", "param int n", "LOAD xs", "ITER", ".L0", "INEXT i .L1", ".L1",
                     "RETN", "end", "fn g int", "CONST 0", "DECL var i 1", "CONST 1",
                     "DECL var n 1", "RETN", "end"}));
    // Declared by another function: left for the assembler to report.
    const std::string shared = lines({"fn init int", "CONST 0", "DECL int c 1", "RETN", "end",
                                      "fn bump int", "CONST 1", "STORE c", "RETN", "end"});
    EXPECT_EQ(folded(shared), shared);
}

// The passes together: `skip` and `stop` inside `when` (a jump after a jump), a loop with a
// constant condition, and the "OPT" line that only an optimized program starts with.
TEST(OptimizeTest, RunsThePassesUntilNothingChanges) {
    std::string in =
        "main\r\n.L12\r\nLOAD n\r\nCONST 100\r\nBIN <\r\nJF .L13\r\nLOAD n\r\nCONST 3\r\n"
        "BIN %\r\nCONST 0\r\nBIN ==\r\nJF .L15\r\nJMP .L12\r\nJMP .L14\r\n.L15\r\n.L14\r\n"
        "CONST 1\r\nCONST 1\r\nBIN ==\r\nJF .L17\r\nJMP .L13\r\nJMP .L16\r\n.L17\r\n.L16\r\n"
        "LOG info 0\r\nJMP .L12\r\n.L13\r\nHALT\r\nend\r\n";
    EXPECT_EQ(folded(in, true),
              "OPT\r\nmain\r\n.L12\r\nLOAD n\r\nCONST 100\r\nBIN <\r\nJF .L13\r\nLOAD n\r\n"
              "CONST 3\r\nBIN %\r\nCONST 0\r\nBIN ==\r\nJT .L12\r\n.L13\r\nHALT\r\nend\r\n");
    EXPECT_EQ(folded(in), in);
}

// Positions produce no code: every pass keeps them where they still stand before code, and
// they hinder no rewrite. The "JF" over a `stop` ("POS", "JMP") still becomes one "JT"; the
// lines of dead code go with their positions.
TEST(OptimizeTest, PositionsStayAndHinderNothing) {
    std::string in = lines({"SOURCE 0 a.kp", "main", "POS 2 0", "RANGE", ".L0", "INEXT i .L2",
                            "POS 3 0", "LOAD i", "CONST 3", "BIN ==", "JF .L3", "POS 4 0",
                            "JMP .L2", ".L3", "POS 5 0", "LOAD i", "LOG info 1", "JMP .L0",
                            "POS 9 0", "LOAD i", "LOG info 1", ".L2", "IPOP", "POS 6 0",
                            "HALT", "end"});
    EXPECT_EQ(folded(in, true),
              lines({"OPT", "SOURCE 0 a.kp", "main", "POS 2 0", "RANGE", ".L0", "INEXT i .L2",
                     "POS 3 0", "LOAD i", "CONST 3", "BIN ==", "JT .L2", "POS 5 0", "LOAD i",
                     "LOG info 1", "JMP .L0", ".L2", "IPOP", "POS 6 0", "HALT", "end"}));
    EXPECT_EQ(folded(in), in);
}

TEST(OptimizeTest, OnlyZeroTurnsTheSwitchOff) {
    EXPECT_FALSE(optimizing("0"));
    for (const std::optional<std::string>& setting :
         {std::optional<std::string>(), std::optional<std::string>(""),
          std::optional<std::string>("1"), std::optional<std::string>("00"),
          std::optional<std::string>("off")}) {
        EXPECT_TRUE(optimizing(setting)) << setting.value_or("(unset)");
    }
}

}  // namespace
}  // namespace kelpa::fold
