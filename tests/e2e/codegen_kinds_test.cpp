// Programs whose values keep their kind through lists, maps, records, parameters and results:
// sums over long lists, floats in lists, nested lists, maps and records printed, lists that
// hold texts and ints side by side, int map keys in hand-written IR, and counted loops that end
// at the largest or smallest int.
#include <gtest/gtest.h>

#include "tests/e2e/harness.h"

namespace kelpa::test {
namespace {

using Case = ProgramCase;

class KindsSource : public ::testing::TestWithParam<Case> {};

TEST_P(KindsSource, RunsWithExactOutput) {
    const Case& c = GetParam();
    expect_outcome(run_source(c.program), c);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, KindsSource,
    ::testing::Values(
        // The running sum passes through the heap's address range: it stays an int.
        Case{"sum_of_a_long_pushed_list",
             "start [\n"
             "    let list big = {}:\n"
             "    loop i in 1 to 100000 [\n        push(big, i):\n    ]\n"
             "    let int sum = 0:\n"
             "    loop x in big [\n        sum = sum + x:\n    ]\n"
             "    kplog(sum, len(big)):\n"
             "]\n",
             crlf({"5000050000 100000"})},
        Case{"floats_in_lists",
             "fn first(list xs) -> float [\n    give xs{0}:\n]\n"
             "start [\n"
             "    let list fs = {1.5, 2.5}:\n"
             "    kplog(fs):\n"
             "    let float a = fs{0}:\n"
             "    let list ys = {}:\n"
             "    push(ys, 0.5):\n"
             "    kplog(a, fs{1} + 1.0, ys{0} + 2.5, first(fs) * 2, \"v=\" + fs{1}):\n"
             "    let float t = 0.0:\n"
             "    loop f in fs [\n        t = t + f:\n    ]\n"
             "    kplog(t, ys):\n"
             "]\n",
             crlf({"{1.5, 2.5}", "1.5 3.5 3 3 v=2.5", "4 {0.5}"})},
        // totext of a text is the text itself, never its address printed as digits.
        Case{"totext_keeps_each_kind",
             "start [\n"
             "    let text s = \"abc\":\n"
             "    kplog(totext(s), totext(12), totext(2.5), totext({1, 2}), len(totext(s))):\n"
             "]\n",
             crlf({"abc 12 2.5 {1, 2} 3"})},
        // A map getter gives the value with the kind it was stored with, whichever getter it
        // is; an int stored into a float place is converted.
        Case{"map_getters_give_the_stored_kind",
             "fn pick(map m) -> list [\n    give map_get_int(m, \"l\"):\n]\n"
             "start [\n"
             "    let map m = map_new():\n"
             "    map_set(m, \"a\", 1):\n"
             "    map_set(m, \"b\", \"x\"):\n"
             "    let int a = map_get_int(m, \"a\"):\n"
             "    let text b = map_get_text(m, \"b\"):\n"
             "    kplog(a + 1, b + \"y\", m):\n"
             "    let map f = map_new():\n"
             "    map_set(f, \"x\", 2):\n"
             "    let float g = map_get_float(f, \"x\"):\n"
             "    let float h = 2.5:\n"
             "    h = toint(\"7\"):\n"
             "    kplog(g / 4, h / 2):\n"
             "    let map ls = map_new():\n"
             "    map_set(ls, \"l\", {\"p\", \"q\"}):\n"
             "    let list got = pick(ls):\n"
             "    kplog(len(got), got{1}):\n"
             "]\n",
             crlf({"2 xy {a -> 1, b -> x}", "0.5 3.5", "2 q"})},
        Case{"nested_lists",
             "start [\n"
             "    let list row = {1, 2}:\n"
             "    let list grid = {row, {3, 4}}:\n"
             "    kplog(grid, grid{1}{0} + 10):\n"
             "    let list names = {{\"a\", \"b\"}, {}}:\n"
             "    push(names{1}, \"c\"):\n"
             "    kplog(names, \"grid: \" + grid):\n"
             "]\n",
             crlf({"{{1, 2}, {3, 4}} 13", "{{a, b}, {c}} grid: {{1, 2}, {3, 4}}"})},
        Case{"maps_print_their_pairs_in_key_order",
             "start [\n"
             "    let map m = map_new():\n"
             "    map_set(m, \"a\", 1):\n"
             "    map_set(m, \"b\", 2):\n"
             "    map_set(m, \"a\", 3):\n"
             "    let map f = map_new():\n"
             "    map_set(f, \"pi\", 3.25):\n"
             "    kplog(m, f, map_get_int(m, \"a\") + 1):\n"
             "]\n",
             crlf({"{a -> 3, b -> 2} {pi -> 3.25} 4"})},
        Case{"records_print_their_name_and_fields",
             "rec Pt [\n    int x:\n    text name:\n    float w:\n    list tags:\n]\n"
             "fn make(int x) -> Pt [\n    give Pt(x, \"ann\", 2, {\"p\", \"q\"}):\n]\n"
             "start [\n"
             "    let Pt p = make(1):\n"
             "    kplog(p):\n"
             "    let list ps = {p, make(2)}:\n"
             "    kplog(ps{1}.x, len(ps)):\n"
             "    kplog(\"at \" + p):\n"
             "]\n",
             crlf({"Pt(x: 1, name: ann, w: 2, tags: {p, q})", "2 2",
                   "at Pt(x: 1, name: ann, w: 2, tags: {p, q})"})},
        // A list that gets texts and ints: each item keeps its own kind, whatever its value.
        Case{"texts_and_ints_in_one_list",
             "fn show(list xs) -> int [\n    kplog(xs):\n    give len(xs):\n]\n"
             "start [\n"
             "    let list people = {}:\n"
             "    push(people, \"bob\"):\n"
             "    push(people, 42):\n"
             "    show(people):\n"
             "    let int n = people{1} + 1:\n"
             "    kplog(n, people{0} + 1, people{1} * 2, people{0} == \"bob\"):\n"
             "    loop x in people [\n        kplog(x):\n    ]\n"
             "    show({1, 2}):\n"
             "]\n",
             crlf({"{bob, 42}", "43 bob1 84 1", "bob", "42", "{1, 2}"})},
        Case{"loop_to_the_largest_int_ends",
             "start [\n"
             "    let int top = 9223372036854775807:\n"
             "    let int n = 0:\n"
             "    loop i in top to top [\n        n = n + 1:\n    ]\n"
             "    loop i in top - 2 to top [\n        n = n + 1:\n    ]\n"
             "    let int low = 0 - top - 1:\n"
             "    loop i in low + 1 to low [\n        n = n + 1:\n    ]\n"
             "    loop i in 1 to top step top - 1 [\n        n = n + 1:\n    ]\n"
             "    kplog(n):\n"
             "]\n",
             crlf({"8"})}),
    case_name);

class KindsIr : public ::testing::TestWithParam<Case> {};

TEST_P(KindsIr, RunsWithExactOutput) {
    const Case& c = GetParam();
    expect_outcome(run_ir(c.program), c);
}

// Int keys reach the map routines only from hand-written IR: the key is never read as a text.
INSTANTIATE_TEST_SUITE_P(
    Kinds, KindsIr,
    ::testing::Values(
        Case{"int_key_in_a_map_literal", main_block("CONST 1\nCONST 2\nMAP 1\nLOG info 1\n"), "",
             crlf({"runtime error: map key not found"}), 1},
        Case{"int_key_in_map_set_is_caught",
             main_block("TRYPUSH .L0\nCALL map_new 0\nCONST 1\nCONST 2\nCALL map_set 3\nPOP\n"
                        "TRYPOP\nJMP .L1\n.L0\nCALL lasterror 0\nLOG info 1\n.L1\n"),
             crlf({"runtime error: map key not found"})},
        Case{"mixed_key_holding_an_int",
             main_block("STR k\nCONST 7\nLIST 2\nSTORE ks\nCALL map_new 0\nSTORE m\n"
                        "LOAD m\nLOAD ks\nCONST 0\nINDEX\nCONST 5\nCALL map_set 3\nPOP\n"
                        "LOAD m\nLOG info 1\n"
                        "LOAD m\nLOAD ks\nCONST 1\nINDEX\nCALL map_get_int 2\nLOG info 1\n"),
             crlf({"{k -> 5}"}), crlf({"runtime error: map key not found"}), 1}),
    case_name);

}  // namespace
}  // namespace kelpa::test
