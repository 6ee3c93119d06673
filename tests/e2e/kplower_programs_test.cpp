// Kelpa programs covering every statement form, lowered by kplower, built by kpemit, nasm and
// lld-link, and run under wine with their exact output.
#include <gtest/gtest.h>

#include "tests/e2e/harness.h"

namespace kelpa::test {
namespace {

using Case = ProgramCase;  // the program is Kelpa source

// kplower, then build_ir's steps.
Outcome lower_build_and_run(const Workspace& ws, const std::string& source) {
    // kplower reads the source's path from standard input, not the source itself, so the program
    // goes into a file first. The file name is fixed, so a second call with the same Workspace
    // writes to the same path.
    std::string path = ws.write("prog.kp", source);
    Outcome lowered = run_tool("kplower", path + "\n");
    // This is an EXPECT because an ASSERT contains a plain return, which does not compile in a
    // function that returns an Outcome. After a failed lowering the code therefore still hands
    // build_ir whatever came out, and the failure logged here is the one to read first. Exit code
    // 0 does not mean kplower was silent: a stop outside a loop is reported on its error stream
    // and the run still succeeds, which stop_outside_a_loop_writes_no_jump relies on.
    EXPECT_EQ(lowered.exit_code, 0) << lowered.err;
    // What kplower printed is dropped here, so the error text and exit code in a case are those of
    // the running program. In try_catch_give_and_stop the last 5 / 0 stands outside a try and ends
    // the run with exit code 1, after 2 -1, 1 and caught have been printed.
    return run_built(ws, build_ir(ws, lowered.out));
}

// The fixture has no members, so cases share no state through it. Its name ties the test body to
// the list of cases, and both must use it.
class KplowerProgram : public ::testing::TestWithParam<Case> {};

TEST_P(KplowerProgram, RunsWithExactOutput) {
    const Case& c = GetParam();
    Workspace ws;
    // The output is compared in full, so a case also shows what must not run. In the short-circuit
    // case t logs its calls: t(0) is 0, so t(1) is skipped, and t(2) is nonzero, so t(3) is
    // skipped.
    expect_outcome(lower_build_and_run(ws, c.program), c);
}

// The expected lines pin down the language's rules. -7 / 2 gives -3, not -4, and 10 - 3 - 2 groups
// from the left to 5. Ranges include their end and run downwards when the start is larger: 3 to 1
// gives 30, 20, 10, while 1 to 6 step 2 ends at 5 and gives 100, 300, 500. In the mixed list, 2 ->
// f() still calls f but keeps only the 2; in the mixed map, the bare b becomes a key whose value
// reads as 0.
INSTANTIATE_TEST_SUITE_P(
    Statements, KplowerProgram,
    ::testing::Values(
        Case{"arithmetic_and_precedence",
             "start [ kplog(1 + 2 * 3, (1 + 2) * 3, 7 / 2, 7 % 3, -7 / 2, -2 * 3, 10 - 3 - 2): "
             "kplog(2 < 3, 3 < 2, 1 == 1, not 1 == 2, 2 >= 2, 2 != 2): ]",
             crlf({"7 9 3 1 -3 -6 5", "1 0 1 1 1 0"})},
        Case{"short_circuit_evaluates_the_right_side_only_when_needed",
             "fn t(int v) -> int [ kplog(\"t\", v): give v: ]\n"
             "start [\n"
             "  when t(0) and t(1) [ kplog(\"no\"): ]\n"
             "  when t(2) or t(3) [ kplog(\"yes\"): ]\n"
             "  kplog(3 and 5, 0 or 7, 0 and 1, 0 or 0):\n"
             "]",
             crlf({"t 0", "t 2", "yes", "1 1 0 0"})},
        Case{"declarations_defaults_and_globals",
             "let int g = 5:\n"
             "fn bump() [ g = g + 1: ]\n"
             "start [\n"
             "  let int i: let list l: fix k = 40 + 2:\n"
             "  bump(): bump():\n"
             "  kplog(i, l, k, g, len(l)):\n"
             "]\n"
             "g = 100:",
             crlf({"0 {} 42 7 0"})},
        Case{"when_chain",
             "fn classify(int n) -> int [\n"
             "  when n < 0 [ give 0 - 1: ] or n == 0 [ give 0: ] or n > 100 [ give 2: ]\n"
             "  else [ give 1: ]\n"
             "  give 99:\n"
             "]\n"
             "start [ kplog(classify(0 - 5), classify(0), classify(8), classify(500)): ]",
             crlf({"-1 0 1 2"})},
        Case{"loops_over_ranges_lists_and_counts",
             "start [\n"
             "  loop i in 1 to 4 [ kplog(i): ]\n"
             "  loop i in 3 to 1 [ kplog(i * 10): ]\n"
             "  loop i in 1 to 6 step 2 [ kplog(i * 100): ]\n"
             "  loop x in {7, 8} [ kplog(x + 1): ]\n"
             "  loop 0 [ kplog(\"never\"): ]\n"
             "  loop 0 - 2 [ kplog(\"never\"): ]\n"
             "  loop 2 [ kplog(\"twice\"): ]\n"
             "  let int n = 0:\n"
             "  loop while n < 3 [ n = n + 1: ]\n"
             "  kplog(n):\n"
             "]",
             crlf({"1", "2", "3", "4", "30", "20", "10", "100", "300", "500", "8", "9", "twice",
                   "twice", "3"})},
        Case{"stop_and_skip_in_every_loop_form",
             "start [\n"
             "  loop i in 1 to 10 [ when i == 2 [ skip: ] when i == 4 [ stop: ] kplog(i): ]\n"
             "  loop x in {5, 6, 7} [ when x == 6 [ skip: ] kplog(x): ]\n"
             "  loop x in {5, 6, 7} [ when x == 6 [ stop: ] kplog(x): ]\n"
             "  let int n = 0:\n"
             "  loop while true [ n = n + 1: when n < 3 [ skip: ] stop: ]\n"
             "  loop 5 [ stop: ]\n"
             "  kplog(n):\n"
             "  loop i in 1 to 2 [ loop j in 1 to 3 [ when j == 2 [ stop: ] kplog(i, j): ] ]\n"
             "]",
             crlf({"1", "3", "5", "7", "5", "3", "1 1", "2 1"})},
        Case{"functions_and_recursion",
             "fn fact(int n) -> int [ when n <= 1 [ give 1: ] give n * fact(n - 1): ]\n"
             "fn fib(int n) -> int [ when n < 2 [ give n: ] give fib(n - 1) + fib(n - 2): ]\n"
             "fn nothing() [ ]\n"
             "start [ kplog(fact(10), fib(15), nothing()): ]",
             crlf({"3628800 610 0"})},
        Case{"records_fields_and_enums",
             "rec Pt [ int x: private int y: ]\n"
             "enum Color [ Red: Green: Blue: ]\n"
             "fn len2(Pt p) -> int [ give p.x * p.x + p.y * p.y: ]\n"
             "start [\n"
             "  let Pt p = Pt(3, 4):\n"
             "  kplog(len2(p)):\n"
             "  p.y = 0: p.x:\n"
             "  kplog(p.x, p.y, Color.Red, Color.Blue):\n"
             "]",
             crlf({"25", "3 0 0 2"})},
        Case{"match_arms",
             "enum Color [ Red: Green: Blue: ]\n"
             "fn name(int c) -> text [\n"
             "  match c [ Color.Red [ give \"red\": ] Color.Green [ give \"green\": ]\n"
             "            else [ give \"other\": ] ]\n"
             "  give \"unreachable\":\n"
             "]\n"
             "start [\n"
             "  kplog(name(Color.Red), name(Color.Green), name(Color.Blue)):\n"
             "  let int v = 3:\n"
             "  match v [ 1 [ kplog(\"one\"): ] (1 + 2) [ kplog(\"three\"): ] ]\n"
             "  match v [ 1 [ kplog(\"one\"): ] ]\n"
             "]",
             crlf({"red green other", "three"})},
        Case{"log_levels_and_log_as_a_value",
             "start [ kplog.err(\"bad\", 1): kplog.warn(\"careful\"): kplog(): "
             "let int z = kplog(\"side\"): kplog(z + 1): ]",
             crlf({"", "side", "1"}), crlf({"[err] bad 1", "[warn] careful"})},
        Case{"mixed_list_literal_stays_balanced",
             "fn f() -> int [ kplog(\"f runs\"): give 9: ]\n"
             "start [ let list l = {1, 2 -> f(), 3}: kplog(len(l), l): ]",
             crlf({"f runs", "3 {1, 2, 3}"})},
        Case{"stop_outside_a_loop_writes_no_jump",
             "start [ stop: kplog(\"after stop\"): skip: kplog(\"after skip\"): ]",
             crlf({"after stop", "after skip"})},
        Case{"top_level_statements_after_main_never_run",
             "kplog(\"before\"):\nstart [ kplog(\"main\"): ]\nkplog(\"after\"):",
             crlf({"before", "main"})},
        Case{"mixed_map_literal_stays_balanced",
             "start [ let map m = {\"a\" -> 1, \"b\", \"c\" -> 3}:\n"
             "  kplog(len(m), map_get_int(m, \"a\"), map_get_int(m, \"b\"), "
             "map_get_int(m, \"c\")):\n"
             "  kplog(map_keys(m)): ]",
             crlf({"3 1 0 3", "{c, b, a}"})},
        Case{"element_access_and_assignment",
             "start [ let list xs = {1, 2, 3}: xs{0} = 42: xs{1}: "
             "kplog(xs{0}, xs, -xs{2}): ]",
             crlf({"42 {42, 2, 3} -3"})},
        Case{"text_interpolation",
             "start [ let int k = 7: let text s = \"k=${k}, next ${k + 1}!\": "
             "kplog(s): kplog(\"tab\\there\"): ]",
             crlf({"k=7, next 8!", "tab\there"})},
        Case{"try_catch_give_and_stop",
             "fn safe(int a, int b) -> int [ try [ give a / b: ] catch [ give 0 - 1: ] ]\n"
             "start [\n"
             "  kplog(safe(6, 3), safe(1, 0)):\n"
             "  loop i in 1 to 3 [ try [ when i == 2 [ stop: ] kplog(i): ] catch [ ] ]\n"
             "  try [ kplog(1 / 0): ] catch [ kplog(\"caught\"): ]\n"
             "  kplog(5 / 0):\n"
             "]",
             crlf({"2 -1", "1", "caught"}), "runtime error: division by zero\r\n", 1},
        Case{"coroutines",
             "fn worker() [ kplog(\"w1\"): yield: kplog(\"w2\"): ]\n"
             "start [ spawn worker(): kplog(\"main\"): run_coroutines(): kplog(\"done\"): ]",
             crlf({"main", "w1", "w2", "done"})}),
    case_name);

// A used library's functions and records come in; its own start block does not.
TEST(KplowerUse, UsedFilesJoinTheProgram) {
    Workspace ws;
    // The path that write returns goes into the use line as it is, so this test does not rest on
    // the lookup of a bare name.
    std::string lib = ws.write("lib/shapes.kp",
                               "rec Sq [ int side: ]\n"
                               "fn area(Sq s) -> int [ give s.side * s.side: ]\n"
                               "start [ kplog(\"library main\"): ]\n");
    // The library is used twice, and the program must still build and run as if it were named
    // once.
    Outcome r = lower_build_and_run(
        ws, "use \"" + lib + "\":\nuse \"" + lib + "\":\nstart [ kplog(area(Sq(7))): ]\n");
    // area(Sq(7)) is 7 * 7 = 49. If the library's start block came in too, its line would make
    // this comparison fail.
    EXPECT_EQ(r.out, crlf({"49"}));
    EXPECT_EQ(r.exit_code, 0);
}

}  // namespace
}  // namespace kelpa::test
