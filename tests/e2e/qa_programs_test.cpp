// Programs as a user writes and runs them: `kelpa file.kp` checks, lowers, optimizes, builds
// and runs each one, and its exact output and exit status are compared.
#include <gtest/gtest.h>

#include "tests/e2e/harness.h"

namespace kelpa::test {
namespace {

struct Case {
    const char* name;
    std::string source;
    std::string out;
    std::string err = "";
    int exit_code = 0;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

// Runs `kelpa` on the source, written under the case's own name so that cases running side by
// side never share a build file.
Outcome kelpa_run(const Workspace& ws, const std::string& name, const std::string& source) {
    std::string path = ws.write(name + ".kp", source);
    return run_tool("kelpa", "", {path}, ws.dir().string());
}

class UserProgram : public ::testing::TestWithParam<Case> {};

TEST_P(UserProgram, RunsWithExactOutput) {
    const Case& c = GetParam();
    Workspace ws;
    Outcome r = kelpa_run(ws, c.name, c.source);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.exit_code, c.exit_code);
}

INSTANTIATE_TEST_SUITE_P(
    Qa, UserProgram,
    ::testing::Values(
        // Notepad and other Windows editors save "UTF-8 with BOM": the mark is no program
        // text, for the checker as for the IR generator.
        Case{"byte_order_mark", "\xEF\xBB\xBFstart [\r\n    kplog(\"bom\"):\r\n]\r\n", "bom\r\n"},
        // A float variable that starts from an integer literal stays a float: summing in a
        // loop, storing a literal later, a float parameter given a literal, negative literals.
        Case{"float_variables_from_integer_literals",
             "fn half(float x) -> float [ x = 3: give x / 2: ]\n"
             "start [\n"
             "    let float acc = 0:\n"
             "    loop i in 1 to 4 [ acc = acc + 0.5: ]\n"
             "    kplog(acc):\n"
             "    let float t:\n"
             "    loop 3 [ t = t + 0.25: ]\n"
             "    kplog(t):\n"
             "    t = -2:\n"
             "    kplog(t / 4):\n"
             "    kplog(half(1.0)):\n"
             "    let int n = 7:\n"
             "    n = 7:\n"
             "    kplog(n / 2):\n"
             "    let float c = n:\n"
             "    kplog(c / 2):\n"
             "    loop i in 1 to 3 [ let float h = i: printout(h / 2, \"\"): ]\n"
             "]\n",
             "2\r\n0.75\r\n-0.5\r\n1.5\r\n3\r\n3.5\r\n0.5 1 1.5 "},
        // Targets and reads through several accessors, which the checker accepts: each must
        // reach the element or field it names instead of being dropped.
        Case{"nested_targets_and_fields",
             "rec Item [ text name: int qty: ]\n"
             "rec Shop [ text owner: list items: Item best: ]\n"
             "start [\n"
             "    let list items = {Item(\"a\", 1), Item(\"b\", 2)}:\n"
             "    kplog(items{1}.qty, items{0}.name):\n"
             "    items{1}.qty = 5:\n"
             "    let Shop s = Shop(\"me\", items, Item(\"c\", 3)):\n"
             "    s.items{0} = Item(\"z\", 26):\n"
             "    kplog(s.items{0}.name, s.items{1}.qty, s.best.qty):\n"
             "    s.best.qty = 4:\n"
             "    kplog(s.best.qty):\n"
             "    let list grid = {{1, 2}, {3, 4}}:\n"
             "    grid{1}{0} = 9:\n"
             "    let list row = grid{1}:\n"
             "    kplog(grid{1}{0} + grid{0}{1}):\n"
             "]\n",
             "2 a\r\nz 5 3\r\n4\r\n11\r\n"},
        // Records and enums declared at the bottom of the file, below the code using them.
        Case{"declarations_below_their_uses",
             "fn make(int x) -> Pt [ give Pt(x, x + 1): ]\n"
             "fn name(Color c) -> text [\n"
             "    match c [ Color.Red [ give \"red\": ] Color.Blue [ give \"blue\": ] ]\n"
             "    give \"?\":\n"
             "]\n"
             "start [\n"
             "    let Pt p = make(3):\n"
             "    kplog(p.x, p.y, name(Color.Blue), name(Color.Red), name(Color.Green)):\n"
             "]\n"
             "rec Pt [ int x: int y: ]\n"
             "enum Color [ Red: Green: Blue: ]\n",
             "3 4 blue red ?\r\n"},
        // Variables a function introduces by assigning them, which the checker accepts.
        Case{"function_variables_by_assignment",
             "fn count_up(int n) -> int [\n"
             "    total = 0:\n"
             "    loop i in 1 to n [ total = total + i: ]\n"
             "    give total:\n"
             "]\n"
             "fn greet() [ msg = \"hi\": kplog(msg): ]\n"
             "start [\n"
             "    kplog(count_up(4), count_up(10)):\n"
             "    greet():\n"
             "]\n",
             "10 55\r\nhi\r\n"},
        // Element access and collection literals inside an interpolated part.
        Case{"interpolation_with_braces",
             "start [\n"
             "    let list xs = {4, 5}:\n"
             "    let list names = {\"ann\", \"bo\"}:\n"
             "    kplog(\"first=${xs{0}} last=${names{len(names) - 1}} n=${len({1, 2, 3})}\"):\n"
             "]\n",
             "first=4 last=bo n=3\r\n"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A program run from another folder finds the library file that lies beside it.
TEST(UserProgramFolder, UsedFilesBesideTheProgramAreFoundFromElsewhere) {
    Workspace ws;
    ws.write("lib.kp", "fn twice(int x) -> int [ give x * 2: ]\n");
    std::string path = ws.write("beside_uses.kp", "use \"lib.kp\":\nstart [ kplog(twice(21)): ]\n");
    Workspace elsewhere;
    Outcome r = run_tool("kelpa", "", {path}, elsewhere.dir().string());
    EXPECT_EQ(r.out, "42\r\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exit_code, 0);
}

// Programs the IR generator cannot lower fail the check stage with the checker's diagnostics,
// instead of failing later without a word or running with a part missing.
TEST(UserProgramFailure, WhatCannotBeLoweredFailsTheCheck) {
    struct Failing {
        const char* name;
        std::string source;
        std::string err;
    };
    // The error stream after the source's path, which kelpa names as it was given.
    const Failing cases[] = {
        {"stop_outside_loop", "start [\n    kplog(1):\n    stop:\n]\n",
         ":3:5: error: 'stop' outside a loop\r\n    stop:\r\n    ^\r\n"},
        {"broken_interpolation", "start [\n    let int x = 2:\n    kplog(\"v=${x +}\"):\n]\n",
         ":3:11: error: syntax error: the file ends in the middle of a statement\r\n"
         "    kplog(\"v=${x +}\"):\r\n          ^\r\n"},
        // Both records declare name, and the value's record is unknown: before, Item.name
        // was read at offset 0 and printed the quantity 2.
        {"field_placed_differently",
         "rec User [ text name: int id: ]\nrec Item [ int qty: text name: ]\n"
         "start [ let list items = {Item(2, \"pen\")}:\n"
         "    loop it in items [ kplog(it.name): ] ]\n",
         ":4:33: error: more than one record declares field 'name'; declare the value with its "
         "record type to read it\r\n    loop it in items [ kplog(it.name): ] ]\r\n"
         "                                ^\r\n"},
        {"integer_too_large", "start [\n    kplog(99999999999999999999):\n]\n",
         ":2:11: error: integer 99999999999999999999 does not fit in 64 bits\r\n"
         "    kplog(99999999999999999999):\r\n          ^\r\n"},
    };
    for (const Failing& c : cases) {
        Workspace ws;
        Outcome r = kelpa_run(ws, c.name, c.source);
        std::string path = (ws.dir() / (std::string(c.name) + ".kp")).string();
        EXPECT_EQ(r.out, "") << c.name;
        EXPECT_EQ(r.err, path + c.err + "[kelpac] ERROR in 1/6  check (exit 1)\r\n") << c.name;
        EXPECT_EQ(r.exit_code, 1) << c.name;
    }
}

}  // namespace
}  // namespace kelpa::test
