// fail(message), the program's own runtime error, and maps of values of every kind (map_get,
// map_remove), through real programs built both ways.
#include <gtest/gtest.h>

#include "tests/e2e/library_programs.h"

namespace kelpa::test {
namespace {

using Case = ProgramCase;

class Library : public ::testing::TestWithParam<Case> {};

TEST_P(Library, RunsAlikeOptimizedAndNot) {
    const Case& c = GetParam();
    expect_outcome(run_both_ways(c.program), c);
}

INSTANTIATE_TEST_SUITE_P(
    Fail, Library,
    ::testing::Values(
        // caught by the try around the call, two functions down, its message in lasterror
        Case{"caught_across_calls",
             "fn inner(int n) -> int [\n  when n > 2 [ fail(\"too big: \" + totext(n)): ]\n"
             "  give n:\n]\n"
             "fn outer(int n) -> int [ give inner(n) * 10: ]\n"
             "start [\n  try [\n    kplog(outer(1)):\n    kplog(outer(5)):\n    kplog(\"skipped\"):\n"
             "  ] catch [ kplog(\"caught\", lasterror()): ]\n  kplog(\"after\"):\n]\n",
             crlf({"10", "caught too big: 5", "after"})},
        // an inner handler passes the error on with fail(lasterror()); the outer one sees it,
        // and a built-in error caught later has its own message again
        Case{"rethrown_then_builtin",
             "start [\n  try [\n    try [ fail(\"first\"): ] catch [ fail(lasterror() + \" again\"): ]\n"
             "  ] catch [ kplog(lasterror()): ]\n"
             "  try [ kplog(1 / 0): ] catch [ kplog(lasterror()): ]\n"
             "  try [ fail(\"\"): ] catch [ kplog(\"[\" + lasterror() + \"]\"): ]\n]\n",
             crlf({"first again", "runtime error: division by zero", "[]"})},
        // uncaught: the message alone on the error stream, exit code 1, nothing after it runs
        Case{"uncaught_ends_the_program",
             "start [\n  kplog(\"before\"):\n  fail(\"bad input\"):\n  kplog(\"never\"):\n]\n",
             crlf({"before"}), crlf({"bad input"}), 1},
        // a try that has ended no longer catches
        Case{"after_the_try_uncaught",
             "start [\n  try [ kplog(1): ] catch [ kplog(2): ]\n  fail(\"late\"):\n]\n",
             crlf({"1"}), crlf({"late"}), 1}),
    case_name);

INSTANTIATE_TEST_SUITE_P(
    Maps, Library,
    ::testing::Values(
        Case{"records_lists_and_maps_as_values",
             "rec Item [\n  text name:\n  int count:\n]\n"
             "start [\n  let map m = map_new():\n  map_set(m, \"a\", Item(\"apple\", 3)):\n"
             "  map_set(m, \"b\", Item(\"bean\", 5)):\n  let Item it = map_get(m, \"b\"):\n"
             "  kplog(it.name, it.count):\n"
             "  let map lists = map_new():\n  map_set(lists, \"x\", {1, 2, 3}):\n"
             "  let list l = map_get(lists, \"x\"):\n  push(l, 4):\n"
             "  kplog(map_get(lists, \"x\"), len(map_get(lists, \"x\"))):\n"
             "  let map outer = map_new():\n  map_set(outer, \"in\", lists):\n"
             "  let map back = map_get(outer, \"in\"):\n  kplog(map_keys(back)):\n"
             "  let map f = map_new():\n  map_set(f, \"pi\", 3.5):\n  kplog(map_get(f, \"pi\") * 2.0):\n]\n",
             crlf({"bean 5", "{1, 2, 3, 4} 4", "{x}", "7"})},
        // removing keeps the order of the others, a missing key gives 0 and changes nothing,
        // and a removed key can come back (at the end)
        Case{"remove_keeps_the_order",
             "start [\n  let map q = map_new():\n"
             "  loop k in {\"a\", \"b\", \"c\", \"d\"} [ map_set(q, k, len(q)): ]\n"
             "  kplog(map_remove(q, \"b\"), map_remove(q, \"zz\"), q, len(q), map_has(q, \"b\")):\n"
             "  kplog(map_remove(q, \"d\"), map_remove(q, \"a\"), q):\n"
             "  map_set(q, \"b\", 9):\n  map_set(q, \"a\", 8):\n  kplog(q, map_get_int(q, \"c\")):\n"
             "  kplog(map_remove(q, \"c\"), map_remove(q, \"b\"), map_remove(q, \"a\"), q, len(q)):\n]\n",
             crlf({"1 0 {a -> 0, c -> 2, d -> 3} 3 0", "1 1 {c -> 2}", "{c -> 2, b -> 9, a -> 8} 2",
                   "1 1 1 {} 0"})},
        // many keys: the index built again after each removal still finds every key left
        Case{"remove_many",
             "start [\n  let map m = map_new():\n  loop i in 1 to 300 [ map_set(m, totext(i), i): ]\n"
             "  loop i in 1 to 300 step 3 [ map_remove(m, totext(i)): ]\n  let int sum = 0:\n"
             "  loop i in 1 to 300 [ when map_has(m, totext(i)) [ sum = sum + map_get_int(m, totext(i)): ] ]\n"
             "  let list keys = map_keys(m):\n  kplog(len(m), sum, keys{0}, keys{199}):\n]\n",
             crlf({"200 30200 2 300"})},
        Case{"missing_key_is_the_map_error",
             "start [\n  let map m = {\"a\" -> 1}:\n"
             "  try [ kplog(map_get(m, \"b\")): ] catch [ kplog(lasterror()): ]\n"
             "  kplog(map_get(m, \"b\")):\n]\n",
             crlf({"runtime error: map key not found"}), crlf({"runtime error: map key not found"}),
             1}),
    case_name);

}  // namespace
}  // namespace kelpa::test
