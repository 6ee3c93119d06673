// The collector frees blocks that nothing refers to and keeps every block that a root still
// reaches: run with a collection at every allocation (KELPA_GC_STRESS=1), each program checks
// the values that one kind of root holds alone. The heap limit (KELPA_HEAP_LIMIT, MiB) bounds
// what stays alive, not what a program allocates over its life.
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/harness.h"

namespace kelpa::test {
namespace {

// churn(n) makes garbage: 3 texts per step, none kept.
const std::string kChurn =
    "fn churn(int n) -> int [ let int t = 0: loop i in 1 to n [ let text g = \"g\" + totext(i) "
    "+ \"-\" + totext(i * 3): t = t + len(g): ] give t: ]\n";

struct GcCase {
    const char* name;
    std::string program;  // after kChurn
    EnvVars env;
    std::string out;
    std::string err = "";
    int exit_code = 0;
};

void PrintTo(const GcCase& c, std::ostream* os) {
    *os << c.name;
}

const EnvVars kStress = {{"KELPA_GC_STRESS", "1"}};

class Collector : public ::testing::TestWithParam<GcCase> {};

TEST_P(Collector, KeepsWhatIsReachableAndReusesTheRest) {
    const GcCase& c = GetParam();
    Workspace ws;
    ws.write("big.txt", "abc");
    Build build = build_source(ws, kChurn + c.program);
    ASSERT_TRUE(build.ok) << build.log;
    expect_outcome(run_exe(build.exe, {}, "", ws.dir().string(), c.env),
                   Outcome{c.out, c.err, c.exit_code});
}

INSTANTIATE_TEST_SUITE_P(
    Roots, Collector,
    ::testing::Values(
        // A global set inside a function is the only reference to its text and list.
        GcCase{"global",
               "let text kept = \"\":\nlet list names = {}:\n"
               "fn fill() [ kept = \"v\" + totext(42): loop i in 1 to 20 [ push(names, \"n\" + "
               "totext(i)): ] ]\n"
               "start [ fill(): churn(300): kplog(kept, len(names), names{0}, names{19}): ]\n",
               kStress, crlf({"v42 20 n1 n20"})},
        // Locals of a suspended coroutine live only on its own stack while the other
        // coroutine and the main program allocate.
        GcCase{"coroutine_stack",
               "fn holder() [ let text mine = \"held-\" + totext(7): let list xs = {}: push(xs, "
               "\"a\" + totext(1)): yield: churn(100): yield: kplog(mine, xs{0}): ]\n"
               "fn other() [ loop 3 [ churn(100): yield: ] kplog(\"other done\"): ]\n"
               "start [ spawn holder(): spawn other(): spawn holder(): run_coroutines(): "
               "churn(100): kplog(\"end\"): ]\n",
               kStress, crlf({"held-7 a1", "held-7 a1", "other done", "end"})},
        // The frame of the function that pushed a handler keeps its values while the error
        // unwinds deeper calls and the catch allocates.
        GcCase{"handler",
               "fn risky(list xs) -> int [ push(xs, \"x\" + totext(len(xs))): churn(100): give "
               "1 / 0: ]\n"
               "fn guard() [ let text local = \"kept-\" + totext(5): let list xs = {}: try [ "
               "risky(xs): ] catch [ churn(100): kplog(local, len(xs), xs{0}, lasterror()): ] ]\n"
               "start [ guard(): ]\n",
               kStress, crlf({"kept-5 1 x0 runtime error: division by zero"})},
        // A record holds a map that holds a list of texts.
        GcCase{"list_in_map_in_record",
               "rec Box [ map m: ]\n"
               "fn make() -> Box [ let map m = map_new(): let list l = {}: loop i in 1 to 50 [ "
               "push(l, \"item\" + totext(i)): churn(3): ] map_set(m, \"k\" + totext(1), l): give "
               "Box(m): ]\n"
               "fn pick(map m) -> list [ let any v = map_get_int(m, \"k1\"): give v: ]\n"
               "fn show(list xs) [ kplog(len(xs), xs{0}, xs{49}): ]\n"
               "start [ let Box b = make(): churn(200): show(pick(b.m)): ]\n",
               kStress, crlf({"50 item1 item50"})},
        // Texts built in a loop: each step's text is the only reference to the next.
        GcCase{"texts_built_in_loops",
               "fn build(int n) -> text [ let text s = \"\": loop i in 1 to n [ s = s + totext(i "
               "% 10): ] give s: ]\n"
               "start [ let text s = build(400): kplog(len(s), sub(s, 0, 12), sub(s, 388, 400)): "
               "]\n",
               kStress, crlf({"400 123456789012 901234567890"})},
        // Deep recursion: every level keeps its own text on the stack until the bottom has
        // allocated and collected many times.
        GcCase{"deep_recursion",
               "fn down(int n) -> text [ when n == 0 [ churn(50): give \"|\": ] let text here = "
               "totext(n % 10): let text rest = down(n - 1): give here + rest: ]\n"
               "start [ let text s = down(300): kplog(len(s), sub(s, 0, 10), sub(s, 295, 301)): "
               "]\n",
               kStress, crlf({"301 0987654321 54321|"})},
        // A finished coroutine's context and stack are given back: 3000 of them would not fit
        // a 4 MiB heap otherwise.
        GcCase{"finished_coroutines_are_freed",
               "let int done = 0:\nfn job() [ done = done + 1: yield: ]\n"
               "start [ loop 30 [ loop 100 [ spawn job(): ] run_coroutines(): ] kplog(done): ]\n",
               {{"KELPA_HEAP_LIMIT", "4"}},
               crlf({"3000"})},
        // Far more garbage than the limit allows at once.
        GcCase{"garbage_beyond_the_limit",
               "start [ kplog(churn(200000)): ]\n",
               {{"KELPA_HEAP_LIMIT", "4"}},
               crlf({"2651860"})},
        // What stays reachable is bounded by the limit: out of memory, uncaught and caught;
        // once the catch has abandoned the list, the heap is usable again.
        GcCase{"live_data_beyond_the_limit",
               "let list keep = {}:\n"
               "fn fill(int n) [ let text kb = \"\": loop 100 [ kb = kb + \"0123456789\": ] loop i "
               "in 1 to n [ push(keep, kb + totext(i)): ] ]\n"
               "start [ kplog(\"start\"): fill(100000): kplog(\"not reached\"): ]\n",
               {{"KELPA_HEAP_LIMIT", "8"}},
               crlf({"start"}),
               crlf({"runtime error: out of memory"}),
               1},
        GcCase{"live_data_beyond_the_limit_caught",
               "let list keep = {}:\n"
               "fn fill(int n) [ let text kb = \"\": loop 100 [ kb = kb + \"0123456789\": ] loop i "
               "in 1 to n [ push(keep, kb + totext(i)): ] ]\n"
               "fn hoard() -> int [ let list mine = {}: let text kb = \"\": loop 100 [ kb = kb + "
               "\"0123456789\": ] loop i in 1 to 100000 [ push(mine, kb + totext(i)): ] give "
               "len(mine): ]\n"
               "start [ try [ kplog(hoard()): ] catch [ kplog(lasterror()): ] fill(5000): "
               "kplog(len(keep)): ]\n",
               {{"KELPA_HEAP_LIMIT", "8"}},
               crlf({"runtime error: out of memory", "5000"})},
        // 60,000 lists reachable only through one list: marking holds them all at once (the
        // mark stack grows several times) while the heap grows piece by piece past its first.
        GcCase{"many_blocks_marked_at_once",
               "start [ let list outer = {}: loop i in 1 to 60000 [ let list inner = {}: "
               "push(inner, \"v\" + totext(i)): push(outer, inner): ] churn(20000): let int sum "
               "= 0: loop i in 0 to len(outer) - 1 [ let list l = outer{i}: sum = sum + "
               "len(l{0}): ] kplog(len(outer), outer{0}{0}, outer{59999}{0}, sum): ]\n",
               {{"KELPA_GC_STRESS", "5000"}},
               crlf({"60000 v1 v60000 348894"})},
        // One block larger than the limit fails at once; one that fits is zero-filled.
        GcCase{"large_blocks_and_the_limit",
               "start [ let int h = file_open(\"big.txt\"): try [ kplog(len(file_read_chunk(h, "
               "9000000))): ] catch [ kplog(lasterror()): ] kplog(len(file_read_chunk(h, "
               "7000000))): ]\n",
               {{"KELPA_HEAP_LIMIT", "8"}},
               crlf({"runtime error: out of memory", "3"})}),
    case_name);

}  // namespace
}  // namespace kelpa::test
