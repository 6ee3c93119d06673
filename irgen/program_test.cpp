// Top-level items, blocks, simple statements and diagnostics: source snippets with the exact
// IR lines and diagnostic lines they produce.
#include <sstream>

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
        {"spawn worker(x, \"a\"):", {"LOAD x", "STR a", "SPAWN worker 2"}},
        {"yield:", {"YIELD"}},
        {"x = y:", {"LOAD y", "STORE x"}},
        {"x{1} = 2:", {"LOAD x", "CONST 1", "CONST 2", "SETIDX"}},
        {"x{i + 1}:", {"LOAD x", "LOAD i", "CONST 1", "BIN +", "INDEX", "POP"}},
        {"q.x:", {"LOAD q", "FGET ~ x", "POP"}},
        {"q.x = 1:", {"LOAD q", "CONST 1", "FSET ~ x"}},
        {"f(x):", {"LOAD x", "CALL f 1", "POP"}},
        {"1:", {"CONST 1", "POP"}},
        // Targets of several accessors: all but the last read, the last one is written.
        {"g{1}{0} = 9:", {"LOAD g", "CONST 1", "INDEX", "CONST 0", "CONST 9", "SETIDX"}},
        {"let S s: s.items{0} = 1:",
         {"CONST 0", "DECL S s 0", "LOAD s", "FGET S items", "CONST 0", "CONST 1", "SETIDX"}},
        {"xs{0}.name = n:", {"LOAD xs", "CONST 0", "INDEX", "LOAD n", "FSET ~ name"}},
        {"a.b.c = 1:", {"LOAD a", "FGET ~ b", "CONST 1", "FSET ~ c"}},
        {"g{1}{0}:", {"LOAD g", "CONST 1", "INDEX", "CONST 0", "INDEX", "POP"}},
        // Rules 13 to 15 look at the next token's text only, whatever its kind.
        {"x \"=\" 1:", {"CONST 1", "STORE x"}},
        // A text literal as a level cannot break the IR line.
        {"kplog.\"x\ny\"():", {"LOG x\\ny 0"}},
        // A negative number is a pattern.
        {"match a [ -1 [ ] -2.5 [ ] ]",
         {"LOAD a", "CONST -1", "BIN ==", "JF .L1", "JMP .L0", ".L1", "LOAD a", "CONSTF -2.5",
          "BIN ==", "JF .L2", "JMP .L0", ".L2", ".L0"}},
    });
}

// What cannot become IR that assembles (or that computes what was written) is reported, the
// parse goes on without breaking a line, and the run ends as failed.
TEST(Program, WhatCannotBeLoweredFailsTheRun) {
    struct Case {
        std::string source;
        std::vector<std::string> ir;
        std::string err;
    };
    const Case cases[] = {
        {"let int \"a\nHALT\r\" = 1:",
         {"CONST 1", "DECL int a\\nHALT\\r 1"},
         "[err] irgen: 'a\\nHALT\\r' cannot name a variable at pos 3\r\n"},
        {"match \"s\n\" [ ]",
         {".L0"},
         "[err] irgen: 's\\n' cannot name a match subject at pos 2\r\n"},
        {"fn \\ () [ ]",
         {"fn \\ int", "RETN", "end"},
         "[err] irgen: '\\' cannot name a function at pos 2\r\n"},
        {"fn f(int to) [ ]",
         {"fn f int", "param int to", "RETN", "end"},
         "[err] irgen: 'to' cannot name a parameter at pos 5\r\n"},
        {"rec R [ : x: ]",
         {"REC R 1", "RFIELD : x"},
         "[err] irgen: ':' cannot name a type at pos 4\r\n"},
        {"let float f = 1.2.3:",
         {"CONSTF 1.2.3", "DECL float f 1"},
         "[err] irgen: '1.2.3' is not a number at pos 5\r\n"},
        {"let int n = 99999999999999999999:",
         {"CONST 99999999999999999999", "DECL int n 1"},
         "[err] irgen: integer 99999999999999999999 does not fit in 64 bits at pos 5\r\n"},
        {std::string("kplog(\"a\0b\"):", 13),
         {std::string("STR a\0b", 7), "LOG info 1"},
         "[err] irgen: a text literal cannot hold a NUL byte at pos 3\r\n"},
    };
    for (const Case& c : cases) {
        Lowered lowered = lower(c.source);
        EXPECT_EQ(lowered.ir, c.ir) << c.source;
        EXPECT_EQ(lowered.err, c.err) << c.source;
        EXPECT_TRUE(lowered.stopped) << c.source;
    }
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

// Records and enums declared below the code that uses them are known there, as the checker
// knows them; a use between two declarations of one enum sees the whole numbering.
TEST(Program, RecordsAndEnumsDeclaredLaterAreKnown) {
    expect_cases({
        {"fn f() [ give Pt(1).x + Hue.Blue + Hue.Gray: ] rec Pt [ int x: ] "
         "enum Hue [ Red: Blue: ] enum Hue [ Gray: Red: ]",
         {"fn f int", "CONST 1", "NEW Pt", "FGET ~ x", "CONST 1", "BIN +", "CONST 2", "BIN +",
          "RET", "RETN", "end", "REC Pt 1", "RFIELD int x", "ENUM Hue 2", "EVARIANT Red",
          "EVARIANT Blue", "ENUM Hue 2", "EVARIANT Gray", "EVARIANT Red"}},
    });
}

// A field that more than one record declares cannot be found on a value of unknown record
// type (a loop variable, a list element): reported. Typed values, fix names (whose record
// the code generator knows from the value) and fields of one record only pass.
TEST(Program, FieldsPlacedDifferentlyNeedATypedValue) {
    const std::string records = "rec A [ int id: text name: ] rec B [ text name: int id: int q: ] ";
    struct Case {
        std::string code;
        std::string err;
    };
    const std::string message =
        "[err] irgen: more than one record declares field 'name'; declare the value with "
        "its record type to read it, at pos ";
    const Case cases[] = {
        {"loop it in xs [ v = it.name: ]", message + "33\r\n"},
        {"loop it in xs [ it.name = v: ]", message + "31\r\n"},
        {"v = xs{0}.name:", message + "31\r\n"},
        {"xs{0}.name = v:", message + "29\r\n"},
        {"loop it in xs [ v = it.q: ]", ""},
        {"let B b = xs{0}: v = b.name:", ""},
        {"fix f = B(\"n\", 1, 2): v = f.name:", ""},
        {"v = it.name:", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(lower(records + c.code).err, c.err) << c.code;
    }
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

// Asked for positions, kplower names the files first and then the file and line of each
// statement whose line differs from the one before; nested statements have their own, a
// routine starts afresh, and the other lines are those written without positions.
TEST(Program, PositionsOnlyWhenAsked) {
    lexer::Source source;
    ASSERT_FALSE(lexer::expand_source("main.kp",
                                      "fn f(int a) -> int [\n"
                                      "    give a: ]\n"
                                      "start [ kplog(1): kplog(2):\n"
                                      "    when 1 [\n"
                                      "        kplog(f(3)):\n"
                                      "    ]\n"
                                      "]\n",
                                      source));
    std::string text = source.text;
    std::ostringstream with, err;
    ASSERT_FALSE(lower_program(lexer::tokenize(text), with, err, &source));
    EXPECT_EQ(err.str(), "");
    EXPECT_EQ(with.str(),
              "SOURCE 0 main.kp\r\n"
              "fn f int\r\nparam int a\r\nPOS 2 0\r\nLOAD a\r\nRET\r\nRETN\r\nend\r\n"
              "main\r\nPOS 3 0\r\nCONST 1\r\nLOG info 1\r\nCONST 2\r\nLOG info 1\r\n"
              "POS 4 0\r\nCONST 1\r\nJF .L1\r\nPOS 5 0\r\nCONST 3\r\nCALL f 1\r\n"
              "LOG info 1\r\nJMP .L0\r\n.L1\r\n.L0\r\nHALT\r\nend\r\n");
    std::string stripped;
    std::istringstream lines(with.str());
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("POS ") && !line.starts_with("SOURCE ")) stripped += line + "\n";
    }
    std::ostringstream without;
    ASSERT_FALSE(lower_program(lexer::tokenize(text), without, err));
    EXPECT_EQ(without.str(), stripped);
}

}  // namespace
}  // namespace kelpa::irgen
