// Top-level items, blocks, simple statements and diagnostics: source snippets with the exact
// IR lines and diagnostic lines they produce.
#include "irgen/test_support.h"

namespace kelpa::irgen {
namespace {

TEST(Program, WholeProgram) {
    expect_cases({{
        "rec Pt [ int x: int y: ]\n"
        "fn add(int a, int b) -> int [ give a + b: ]\n"
        "start [ let Pt p = Pt(1, 2): kplog(add(p.x, p.y)): ]\n",
        {"REC Pt 2",    "RFIELD int x", "RFIELD int y", "fn add int", "param int a",
         "param int b", "LOAD a",       "LOAD b",       "BIN +",      "RET",
         "RETN",        "end",          "main",         "CONST 1",    "CONST 2",
         "NEW Pt",      "DECL Pt p 1",  "LOAD p",       "FGET Pt x",  "LOAD p",
         "FGET Pt y",   "CALL add 2",   "LOG info 1",   "HALT",       "end"},
    }});
}

TEST(Program, TopLevelItems) {
    expect_cases({
        {"", {}},
        {"fn f() [ ]", {"fn f int", "RETN", "end"}},
        {"fn g(int a, text b) -> text [ give b: ]",
         {"fn g text", "param int a", "param text b", "LOAD b", "RET", "RETN", "end"}},
        {"rec Pt [ private int x: int y: ]", {"REC Pt 2", "RFIELD int x", "RFIELD int y"}},
        {"rec E [ ]", {"REC E 0"}},
        {"enum Color [ Red: Green: ]", {"ENUM Color 2", "EVARIANT Red", "EVARIANT Green"}},
        {"enum Empty [ ]", {"ENUM Empty 0"}},
        {"start [ ] start [ kplog(): ]",
         {"main", "HALT", "end", "main", "LOG info 0", "HALT", "end"}},
        // Statements between the items keep their place.
        {"let int g = 1: start [ ] g = 2:",
         {"CONST 1", "DECL int g 1", "main", "HALT", "end", "CONST 2", "STORE g"}},
        {"use std: use \"x\": start [ ]", {"main", "HALT", "end"}},
    });
}

TEST(Program, SimpleStatements) {
    expect_cases({
        {"let int x:", {"CONST 0", "DECL int x 0"}},
        {"let text s:", {"STR ", "DECL text s 0"}},
        {"let list l:", {"LIST 0", "DECL list l 0"}},
        {"let map m:", {"MAP 0", "DECL map m 0"}},
        {"let float f:", {"CONST 0", "DECL float f 0"}},
        {"let Pt p:", {"CONST 0", "DECL Pt p 0"}},
        {"let int x = 5:", {"CONST 5", "DECL int x 1"}},
        {"fix y = 3:", {"CONST 3", "FIX y"}},
        {"give 1:", {"CONST 1", "RET"}},
        {"kplog.err(\"a\", 1):", {"STR a", "CONST 1", "LOG err 2"}},
        {"kplog.123():", {"LOG 123 0"}},
        {"spawn worker():", {"SPAWN worker"}},
        {"yield:", {"YIELD"}},
        {"x = y:", {"LOAD y", "STORE x"}},
        {"x{1} = 2:", {"LOAD x", "CONST 1", "CONST 2", "SETIDX"}},
        {"x{i + 1}:", {"LOAD x", "LOAD i", "CONST 1", "BIN +", "INDEX", "POP"}},
        {"q.x:", {"LOAD q", "FGET ~ x", "POP"}},
        {"q.x = 1:", {"LOAD q", "CONST 1", "FSET ~ x"}},
        {"f(x):", {"LOAD x", "CALL f 1", "POP"}},
        {"1:", {"CONST 1", "POP"}},
        // Rules 13 to 15 look at the next token's text only, whatever its kind.
        {"x \"=\" 1:", {"CONST 1", "STORE x"}},
        // A text literal where a name belongs cannot break the IR line.
        {"let int \"a\nHALT\r\" = 1:", {"CONST 1", "DECL int a\\nHALT\\r 1"}},
        {"kplog.\"x\ny\"():", {"LOG x\\ny 0"}},
        {"match \"s\n\" [ 1 [ ] ]",
         {"LOAD s\\n", "CONST 1", "BIN ==", "JF .L1", "JMP .L0", ".L1", ".L0"}},
    });
}

TEST(Program, FieldTypesComeFromTheMostRecentDeclaration) {
    expect_cases({
        {"rec Point [ int x: int y: ]\n"
         "fn f() [ let Point p = Point(1, 2): ]\n"
         "fn g() [ p.x = 5: ]",
         {"REC Point 2", "RFIELD int x", "RFIELD int y", "fn f int", "CONST 1", "CONST 2",
          "NEW Point", "DECL Point p 1", "RETN", "end", "fn g int", "LOAD p", "CONST 5",
          "FSET Point x", "RETN", "end"}},
        // Unscoped: a later declaration anywhere wins, parameters included.
        {"fn a(A p) [ ] fn b(B p) [ p.x: ] let C p: p.y = 1:",
         {"fn a int", "param A p", "RETN", "end", "fn b int", "param B p", "LOAD p", "FGET B x",
          "POP", "RETN", "end", "CONST 0", "DECL C p 0", "LOAD p", "CONST 1", "FSET C y"}},
        // The name is declared before its own initializer is read.
        {"let T t = t.next:", {"LOAD t", "FGET T next", "DECL T t 1"}},
        // A `fix` name gets no type.
        {"fix r = 1: r.x:", {"CONST 1", "FIX r", "LOAD r", "FGET ~ x", "POP"}},
    });
}

TEST(Program, GiveClosesEveryOpenTry) {
    expect_cases({{
        "fn f() [ try [ try [ give x: ] catch [ ] ] catch [ give y: ] ]",
        {"fn f int", "TRYPUSH .L0", "TRYPUSH .L2", "LOAD x", "TRYPOP", "TRYPOP", "RET", "TRYPOP",
         "JMP .L3", ".L2", ".L3", "TRYPOP", "JMP .L1", ".L0", "LOAD y", "RET", ".L1", "RETN",
         "end"},
    }});
}

struct DiagnosticCase {
    std::string source;
    std::vector<std::string> ir;
    std::string err;
};

TEST(Program, Diagnostics) {
    const std::vector<DiagnosticCase> cases = {
        {"x = 1 y = 2:",
         {"CONST 1", "STORE x", "CONST 2", "STORE y"},
         "[err] irgen: expected ':' at pos 4 got y\r\n"},
        {"rec R [ int a:",
         {"REC R 1", "RFIELD int a"},
         "[err] irgen: expected ']' at pos 7 got \r\n"},
        {"enum E [ A:", {"ENUM E 1", "EVARIANT A"}, "[err] irgen: expected ']' at pos 6 got \r\n"},
        {"start [ x = 1:",
         {"main", "CONST 1", "STORE x", "HALT", "end"},
         "[err] irgen: expected ']' at pos 7 got \r\n"},
        {"fn f(int a [ ]",
         {"fn f int", "param int a", "RETN", "end"},
         "[err] irgen: expected ')' at pos 6 got [\r\n"},
        {"start [ use std: ]",
         {"main", "POP", "LOAD std", "POP", "HALT", "end"},
         "[err] irgen: unexpected 'use' (kind=kw) at pos 3\r\n"
         "[err] irgen: expected ':' at pos 4 got std\r\n"},
        {"x = :",
         {"STORE x"},
         "[err] irgen: unexpected ':' (kind=sym) at pos 3\r\n"
         "[err] irgen: expected ':' at pos 4 got \r\n"},
        {"try [ ] [ ]",
         {"TRYPUSH .L0", "TRYPOP", "JMP .L1", ".L0", ".L1"},
         "[err] irgen: expected kw 'catch' at pos 4 got [\r\n"},
    };
    for (const auto& c : cases) {
        Lowered lowered = lower(c.source);
        EXPECT_EQ(lowered.ir, c.ir) << c.source;
        EXPECT_EQ(lowered.err, c.err) << c.source;
        EXPECT_FALSE(lowered.stopped) << c.source;
    }
}

TEST(Program, DeepNestingStopsCleanly) {
    // Deep enough to overflow the stack if it were parsed recursively without a limit.
    for (std::string open : {"(", "- ", "not ", "{", "when 1 [ "}) {
        std::string source = "x = ";
        for (int i = 0; i < 100000; ++i) source += open;
        Lowered lowered = lower(source);
        EXPECT_TRUE(lowered.stopped) << open;
    }
    // Nesting within the limit is fine.
    std::string source = "x = ";
    for (int i = 0; i < 100; ++i) source += "(";
    source += "1";
    for (int i = 0; i < 100; ++i) source += ")";
    Lowered lowered = lower(source + ":");
    EXPECT_FALSE(lowered.stopped);
    EXPECT_EQ(lowered.ir, (std::vector<std::string>{"CONST 1", "STORE x"}));
}

TEST(Program, RunsTwiceWithFreshState) {
    const std::string source = "enum E [ A: B: ] x = E.B: when x [ ]";
    EXPECT_EQ(lower(source).ir, lower(source).ir);
    EXPECT_EQ(lower(source).ir.back(), ".L0");
}

}  // namespace
}  // namespace kelpa::irgen
