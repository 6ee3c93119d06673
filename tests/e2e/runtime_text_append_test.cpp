// Texts built piece by piece (`s = s + piece`): the optimized build extends a text in place
// while its variable holds it alone. Every other holder of a text must keep seeing it as it
// was, whatever made it another holder (a copy into a variable, a list, a map, a record, a call,
// a coroutine). Each program is built through kpfold and straight from kplower (as KELPA_OPT=0
// builds, which copies on every append) and must print the same in both; most run with a
// collection at every allocation, so that a text being built must survive the collector.
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/harness.h"

namespace kelpa::test {
namespace {

struct AppendCase {
    const char* name;
    std::string program;
    std::string out;
    EnvVars env = {{"KELPA_GC_STRESS", "1"}};
};

void PrintTo(const AppendCase& c, std::ostream* os) {
    *os << c.name;
}

// Statements that build `name` up to n bytes "abab..." by appends, in the scope where they
// stand, which leaves the text with room behind its end and owned by the variable.
std::string grow(const std::string& name, int n) {
    return "let text " + name + " = \"\": loop i in 1 to " + std::to_string(n) + " [ " + name +
           " = " + name + " + chr(97 + i % 2): ] ";
}

class TextAppend : public ::testing::TestWithParam<AppendCase> {};

TEST_P(TextAppend, EveryHolderKeepsItsText) {
    const AppendCase& c = GetParam();
    Workspace ws;
    const std::string& source = c.program;
    Build optimized = build_source(ws, source, "opt");
    ASSERT_TRUE(optimized.ok) << optimized.log;
    Outcome ir = run_tool("kplower", ws.write("plain.kp", source) + "\n");
    ASSERT_EQ(ir.exit_code, 0) << ir.err;
    Build plain = build_ir(ws, ir.out, "plain");
    ASSERT_TRUE(plain.ok) << plain.log;
    Outcome expected{c.out, "", 0};
    expect_outcome(run_exe(optimized.exe, {}, "", ws.dir().string(), c.env), expected);
    expect_outcome(run_exe(plain.exe, {}, "", ws.dir().string(), c.env), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Holders, TextAppend,
    ::testing::Values(
        // A copy in another variable, then both go on growing from the same text.
        AppendCase{"copy_in_a_variable",
                   "start [ " + grow("s", 9) +
                       "let text t = s: s = s + \"X\": t = t + \"Y\": s = s + \"Z\": kplog(s, t): "
                       "]\n",
                   crlf({"bababababXZ bababababY"})},
        // The same in a function, where the variables are locals.
        AppendCase{"copy_in_a_local",
                   "fn two() [ " + grow("s", 10) +
                       "let text t = s: s = s + \"X\": t = t + \"Y\": kplog(s, t): ]\n"
                       "start [ two(): ]\n",
                   crlf({"bababababaX bababababaY"})},
        // Two appends to one base: two different texts, the base unchanged by them.
        AppendCase{"two_appends_to_one_base",
                   "start [ " + grow("base", 6) +
                       "let text a = base: let text b = base: base = base + \"3\": a = a + \"1\": "
                       "b = b + \"2\": kplog(base, a, b): ]\n",
                   crlf({"bababa3 bababa1 bababa2"})},
        // Holders that are no variables: a list item, a map key and value, a record field.
        AppendCase{"list_map_and_record",
                   "rec Box [ text t: ]\n"
                   "start [ " + grow("s", 4) +
                       "let list l = {}: push(l, s): let map m = map_new(): map_set(m, s, s): let "
                       "Box b = Box(s): loop i in 1 to 3 [ s = s + \"+\": ] kplog(s, l{0}, "
                       "map_get_text(m, \"baba\"), map_has(m, s), b.t): ]\n",
                   crlf({"baba+++ baba baba 0 baba"})},
        // A function keeps its argument in a global; the caller goes on appending.
        AppendCase{"kept_by_a_callee",
                   "let text kept = \"\":\n"
                   "fn keep(text t) -> int [ kept = t: give len(t): ]\n"
                   "fn run() [ let text s = \"\": loop i in 1 to 6 [ s = s + \"q\": when i == 3 [ "
                   "keep(s): ] ] kplog(s, kept): ]\nstart [ run(): ]\n",
                   crlf({"qqqqqq qqq"})},
        // Each call of a function that appends to its parameter returns its own text, also
        // when it is given the text that the call before returned.
        AppendCase{"results_of_one_function",
                   "fn more(text s, text tail) -> text [ s = s + tail: s = s + \".\": give s: ]\n"
                   "start [ let text base = \"bab\": let text x = more(base, \"x\"): let text z = "
                   "more(x, \"z\"): let text y = more(base, \"y\"): kplog(base, x, y, z): ]\n",
                   crlf({"bab babx. baby. babx.z."})},
        // The right operand calls a function that appends to the same global: the left operand
        // is the text from before the call, as written.
        AppendCase{"global_changed_by_the_right_operand",
                   "let text g = \"\":\n"
                   "fn bump() -> text [ g = g + \"!\": give \"-\": ]\n"
                   "start [ loop i in 1 to 3 [ g = g + \"a\": ] g = g + bump(): g = g + \"b\": "
                   "kplog(g): ]\n",
                   crlf({"aaa-b"})},
        // Appending a text to itself, and reading a text while it is being built.
        AppendCase{"self_and_reads_while_building",
                   "start [ " + grow("s", 3) +
                       "s = s + s: let int sum = 0: loop i in 1 to 200 [ s = s + totext(i % 10): "
                       "when len(s) % 50 == 0 [ sum = sum + ord(s{len(s) - 1}): ] ] kplog(len(s), "
                       "sum, s == s + \"\", sub(s, 0, 12)): ]\n",
                   crlf({"206 208 1 babbab123456"})},
        // Numbers appended, empty pieces, and a right operand that fails inside try.
        AppendCase{"numbers_empty_pieces_and_errors",
                   "start [ let text s = \"\": loop i in 1 to 4 [ s = s + i: s = s + \"\": s = s + "
                   "chr(0): ] s = s + 2.5: try [ s = s + \"abc\"{7}: ] catch [ s = s + \"!\": ] "
                   "kplog(s, len(s)): ]\n",
                   crlf({"12342.5! 8"})},
        // Recursion: every level builds its own text in the same local while deeper levels
        // build theirs.
        AppendCase{"recursion",
                   "fn nest(int n) -> text [ let text s = totext(n): when n > 0 [ s = s + \"<\": "
                   "s = s + nest(n - 1): s = s + \">\": ] give s: ]\n"
                   "start [ kplog(nest(4)): ]\n",
                   crlf({"4<3<2<1<0>>>>"})},
        // Coroutines running one function, each appending to its own local across yields.
        AppendCase{"coroutines",
                   "let list done = {}:\n"
                   "fn worker() [ let text s = \"\": loop i in 1 to 4 [ s = s + totext(i): yield: "
                   "] push(done, s): ]\n"
                   "start [ spawn worker(): spawn worker(): run_coroutines(): kplog(done{0}, "
                   "done{1}): ]\n",
                   crlf({"1234 1234"})},
        // A long build: the text moves to larger blocks many times while collections run.
        AppendCase{"long_build_across_collections",
                   "start [ let text s = \"\": let text other = \"\": loop i in 1 to 60000 [ s "
                   "= s + chr(97 + i % 26): when i % 1000 == 0 [ other = other + totext(i / "
                   "1000): ] ] let int sum = 0: loop i in 0 to len(s) - 1 step 997 [ sum = sum + "
                   "ord(s{i}): ] kplog(len(s), len(other), sum, sub(s, 59990, 60000)): ]\n",
                   crlf({"60000 111 6666 jklmnopqrs"}),
                   {{"KELPA_GC_STRESS", "20"}}},
        // Nothing else allocated while it grows: the text's block takes the pages after it;
        // then collections run over it.
        AppendCase{"grows_at_the_heap_end",
                   "start [ let text s = \"\": loop i in 1 to 100000 [ s = s + chr(97 + i % 26): "
                   "] let text t = \"\": loop k in 1 to 500 [ t = \"g\" + totext(k): ] let int "
                   "sum = 0: loop i in 0 to len(s) - 1 step 4999 [ sum = sum + ord(s{i}): ] "
                   "kplog(len(s), sum, sub(s, 99990, 100000), t): ]\n",
                   crlf({"100000 2280 vwxyzabcde g500"}),
                   {{"KELPA_GC_STRESS", "7"}}}),
    case_name);

}  // namespace
}  // namespace kelpa::test
