// Sorting (sort_floats, sort_by_field) and coroutines started with arguments, through real
// programs built both ways.
#include <gtest/gtest.h>

#include <string>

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
    Sort, Library,
    ::testing::Values(
        // a new list in ascending order, NaN last; the argument stays as it was; a list of
        // ints sorts as ints
        Case{"sort_floats_orders_a_copy", R"(start [
  let list xs = {3.5, -1.0, 2.25, 0.0, -7.5, 1e6, -0.5}:
  let list s = sort_floats(xs):
  kplog(s):
  kplog(xs):
  kplog(sort_floats({2.0, sqrt(-1.0), 1.0}), sort_floats({3, -1, 2}), sort_floats({}),
        sort_floats({4.5})):
]
)",
             crlf({"{-7.5, -1, -0.5, 0, 2.25, 3.5, 1000000}", "{3.5, -1, 2.25, 0, -7.5, 1000000, -0.5}",
                   "{1, 2, nan} {-1, 2, 3} {} {4.5}"})},
        // lists of ints, texts and floats meeting in one parameter hold boxes: they sort by
        // what the boxes hold, and the sorted list takes items of other kinds like its source
        Case{"sort_floats_of_boxes", R"(fn pass(list l) -> list [ give l: ]
start [
  let list a = pass({3, 1, 2}):
  let list b = pass({"b", "a", "B"}):
  let list c = pass({2.5, -1.5}):
  kplog(sort_floats(a), sort_floats(b), sort_floats(c)):
  let list s = sort_floats(a):
  push(s, "x"):
  kplog(s, a):
]
)",
             crlf({"{1, 2, 3} {B, a, b} {-1.5, 2.5}", "{1, 2, 3, x} {3, 1, 2}"})},
        // a variable that holds values of several kinds: the list comes out of its box and
        // the sorted one goes into a new one
        Case{"sort_a_value_of_several_kinds", R"(rec P [
  text name:
  int age:
]
start [
  let any x = {3, 1, 2}:
  kplog(sort_floats(x)):
  x = {"b", "a"}:
  kplog(sort_floats(x)):
  x = 5:
  let any y = {P("b", 2), P("a", 1)}:
  loop p in sort_by_field(y, "age") [ kplog(p.name): ]
  y = "text":
  try [ kplog(sort_floats(x)): ] catch [ kplog(lasterror()): ]
]
)",
             crlf({"{1, 2, 3}", "{a, b}", "a", "b", "runtime error: only a list can be sorted"})},
        // many items (runs of every length the merging meets): ascending, nothing lost
        Case{"sort_floats_many", R"(start [
  let list xs = {}:
  let int r = 12345:
  loop i in 1 to 1000 [
    r = (r * 1103515245 + 12345) % 2147483648:
    push(xs, int_to_float(r % 2001 - 1000) / 4.0):
  ]
  let list s = sort_floats(xs):
  let int bad = 0:
  let float sum = 0.0:
  let float before = 0.0:
  loop i in 0 to 999 [
    when i > 0 [ when s{i} < s{i - 1} [ bad = bad + 1: ] ]
    sum = sum + s{i} - xs{i}:
  ]
  kplog(len(s), bad, sum):
]
)",
             crlf({"1000 0 0"})},
        // by an int, a text (byte order), a float and a bool field; equal keys keep their order
        Case{"sort_by_field_kinds_and_stability", R"(rec Item [
  text name:
  int count:
  float price:
  bool sale:
]
fn names(list items) -> text [
  let text s = "":
  loop it in items [ s = s + it.name + " ": ]
  give s:
]
start [
  let list items = {Item("pear", 3, 1.5, true), Item("apple", 9, 0.5, false),
                    Item("fig", 3, 2.5, false), Item("Kiwi", -2, 1.5, true)}:
  kplog(names(sort_by_field(items, "count"))):
  kplog(names(sort_by_field(items, "name"))):
  kplog(names(sort_by_field(items, "price"))):
  kplog(names(sort_by_field(items, "sale"))):
  kplog(names(items), len(sort_by_field({}, "count"))):
]
)",
             crlf({"Kiwi pear fig apple ", "Kiwi apple fig pear ", "apple pear Kiwi fig ",
                   "apple fig pear Kiwi ", "pear apple fig Kiwi  0"})},
        // the field is looked up in the records the list holds when the program runs
        Case{"sort_by_field_of_another_record", R"(rec A [
  int x:
]
rec B [
  text y:
  list tags:
]
start [
  try [ sort_by_field({A(2), A(1)}, "y"): ] catch [ kplog(lasterror()): ]
  try [ sort_by_field({1, 2}, "y"): ] catch [ kplog(lasterror()): ]
  sort_by_field({A(2), A(1)}, "y"):
]
)",
             crlf({"runtime error: sort_by_field: A has no field y",
                   "runtime error: sort_by_field: the items are not records"}),
             crlf({"runtime error: sort_by_field: A has no field y"}), 1}),
    case_name);

INSTANTIATE_TEST_SUITE_P(
    Spawn, Library,
    ::testing::Values(
        // arguments of every kind, an int given for a float, and more than four of them; the
        // values are those when the spawn ran, not when the coroutine does
        Case{"arguments_of_every_kind", R"(rec Job [
  text name:
  int steps:
]
fn worker(text name, int n, float scale) [
  loop i in 1 to n [
    kplog(name, i, scale * int_to_float(i)):
    yield:
  ]
]
fn note(Job j, list acc, map m) [
  push(acc, j.name + "!"):
  map_set(m, j.name, j.steps):
]
fn seven(int a, int b, int c, int d, int e, int f, float g) [
  kplog(a, b, c, d, e, f, g):
]
start [
  let list acc = {}:
  let map m = map_new():
  let text who = "a":
  spawn worker(who, 2, 0.5):
  who = "changed":
  spawn worker("b", 3, 2):
  spawn note(Job("j", 4), acc, m):
  spawn seven(1, 2, 3, 4, 5, 6, 7):
  run_coroutines():
  kplog(acc, m):
]
)",
             crlf({"1 2 3 4 5 6 7", "b 1 2", "a 1 0.5", "b 2 4", "a 2 1", "b 3 6",
                   "{j!} {j -> 4}"})},
        // texts made for many waiting coroutines outlive collections made before they run
        Case{"arguments_kept_across_collections", R"(fn show(text t, list l) [
  yield:
  kplog(t, len(l), l{0}):
]
start [
  loop i in 1 to 3 [ spawn show("word " + totext(i), {i * 10, i}): ]
  let list junk = {}:
  loop k in 1 to 200000 [ junk = {totext(k)}: ]
  run_coroutines():
]
)",
             crlf({"word 3 2 30", "word 2 2 20", "word 1 2 10"})}),
    case_name);

}  // namespace
}  // namespace kelpa::test
