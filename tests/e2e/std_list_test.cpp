// std.kp through real programs: the list functions, which never change the lists they are
// given. show_list() prints a list of texts with its count, show_ints() a list of integers.
#include <gtest/gtest.h>

#include "tests/e2e/std_programs.h"

namespace kelpa::test {
namespace {

// Checks the list functions by printing their results as text, where the leading count tells an
// empty list ("0:") from a list holding one empty text ("1:[]"). Setup code declares lists that
// the rows then print, so a function that changed its argument would be seen in a later row. The
// sorts are checked first on fixed lists and then against simple reference sorts written in the
// language itself. The last test runs a whole program of its own, because the error it expects
// ends the run.
TEST(StdList, SearchingAndCopying) {
    // The end of a slice is exclusive and may lie past the list: 1 to 3 gives [b][c], 1 to 10
    // gives all from b on. A start at or after the end gives an empty list. Removing at an index
    // outside the list, -1 included, gives all the items back, and a search matches whole items,
    // so "a" is not found in {"ab"}.
    expect_lines(R"(
    let list fresh = new_list():
    push(fresh, "x"):
    )",
                 {
                     {R"(len(fresh))", "1"},
                     {R"(len(new_list()))", "0"},  // every call gives a new list
                     {R"(list_contains({"a", "b"}, "b"))", "1"},
                     {R"(list_contains({"a", "b"}, "c"))", "0"},
                     {R"(list_contains({}, "a"))", "0"},
                     {R"(list_contains({"ab"}, "a"))", "0"},
                     {R"(list_index_of({"a", "b", "a"}, "a"))", "0"},
                     {R"(list_index_of({"a", "b", "a"}, "b"))", "1"},
                     {R"(list_index_of({"a"}, "z"))", "-1"},
                     {R"(show_list(list_reverse({"a", "b", "c"})))", "3:[c][b][a]"},
                     {R"(show_list(list_reverse({})))", "0:"},
                     {R"(show_list(list_slice({"a", "b", "c", "d"}, 1, 10)))", "3:[b][c][d]"},
                     {R"(show_list(list_slice({"a", "b", "c", "d"}, 1, 3)))", "2:[b][c]"},
                     {R"(show_list(list_slice({"a", "b", "c", "d"}, 3, 1)))", "0:"},
                     {R"(show_list(list_slice({"a", "b", "c", "d"}, 4, 5)))", "0:"},
                     {R"(show_list(list_slice({"a", "b", "c", "d"}, 0, 0)))", "0:"},
                     {R"(show_list(list_remove_at({"a", "b", "c"}, 1)))", "2:[a][c]"},
                     {R"(show_list(list_remove_at({"a", "b", "c"}, 5)))", "3:[a][b][c]"},
                     {R"(show_list(list_remove_at({"a", "b", "c"}, -1)))", "3:[a][b][c]"},
                     {R"(show_list(list_concat({"a"}, {"b", "c"})))", "3:[a][b][c]"},
                     {R"(show_list(list_concat({}, {})))", "0:"},
                 });
}

TEST(StdList, SortsReturnASortedCopyInByteOrder) {
    // Printing words and nums after the calls shows that they kept their order. A text sorts
    // before a longer one that it begins, and equal items are all kept. The last row holds the two
    // integers whose difference does not fit in 64 bits, so a comparison by subtraction would get
    // it wrong.
    expect_lines(R"(
    let list words = {"pear", "Apple", "fig", "apple", "Fig"}:
    let list sorted = sort_texts(words):
    let list nums = {3, 1, 2, 1}:
    let list sorted_nums = sort_ints(nums):
    let list reversed = list_reverse(words):
    let list sliced = list_slice(words, 0, 2):
    )",
                 {
                     {R"(show_list(sorted))", "5:[Apple][Fig][apple][fig][pear]"},
                     {R"(show_list(words))", "5:[pear][Apple][fig][apple][Fig]"},
                     {R"(show_ints(sorted_nums))", "{1, 1, 2, 3}"},
                     {R"(show_ints(nums))", "{3, 1, 2, 1}"},
                     {R"(show_list(reversed))", "5:[Fig][apple][fig][Apple][pear]"},
                     {R"(show_list(sliced))", "2:[pear][Apple]"},
                     {R"(show_list(sort_texts({"b", "a", "ab", ""})))", "4:[][a][ab][b]"},
                     {R"(show_list(sort_texts({})))", "0:"},
                     {R"(show_ints(sort_ints({5, -2, 0, -7, 5})))", "{-7, -2, 0, 5, 5}"},
                     {R"(show_ints(sort_ints({})))", "{}"},
                     {R"(show_ints(sort_ints({9223372036854775807, -9223372036854775807})))",
                      "{-9223372036854775807, 9223372036854775807}"},
                 });
}

// The sorts merge runs; their order must be that of the insertion sorts below, on lists of
// every length up to a few hundred with many equal items.
TEST(StdList, MergeSortsAgreeWithInsertionSorts) {
    // The fixed seed is there to repeat the same lists on each run. Lengths go 0, 23, 46 up to
    // 299, which makes 14 cases; checking that count keeps "wrong" from being 0 merely because the
    // loop did not run. At most 4 * 5 = 20 different texts and 11 different integers can occur, so
    // long lists must hold duplicates, and the factor takes the nonzero integers beyond 32 bits.
    // The reference sorts work in place, so they first copy their argument with list_concat(items,
    // {}).
    expect_lines(R"(
    seed_random(99):
    let int cases = 0:
    let int wrong = 0:
    loop n in 0 to 300 step 23 [
        let list texts = {}:
        let list ints = {}:
        loop n [
            push(texts, repeat("ba", random_range(0, 3)) + chr(random_range(64, 68))):
            push(ints, random_range(-5, 5) * 1000000000000):
        ]
        cases = cases + 1:
        when not same_texts(sort_texts(texts), ref_sort_texts(texts)) [
            wrong = wrong + 1:
            kplog.err("texts differ:", n):
        ]
        when show_ints(sort_ints(ints)) != show_ints(ref_sort_ints(ints)) [
            wrong = wrong + 1:
            kplog.err("ints differ:", n):
        ]
    ]
    )",
                 {{"cases", "14"}, {"wrong", "0"}}, "std.kp", R"(
fn ref_sort_texts(list items) -> list [
    let list r = list_concat(items, {}):
    let int i = 1:
    loop while i < len(r) [
        let text key = r{i}:
        let int j = i - 1:
        loop while j >= 0 and text_less(key, r{j}) [
            r{j + 1} = r{j}:
            j = j - 1:
        ]
        r{j + 1} = key:
        i = i + 1:
    ]
    give r:
]

fn ref_sort_ints(list items) -> list [
    let list r = list_concat(items, {}):
    let int i = 1:
    loop while i < len(r) [
        let int key = r{i}:
        let int j = i - 1:
        loop while j >= 0 and key < r{j} [
            r{j + 1} = r{j}:
            j = j - 1:
        ]
        r{j + 1} = key:
        i = i + 1:
    ]
    give r:
]

fn same_texts(list a, list b) -> bool [
    when len(a) != len(b) [
        give false:
    ]
    let int i = 0:
    loop while i < len(a) [
        when a{i} != b{i} [
            give false:
        ]
        i = i + 1:
    ]
    give true:
]
)");
}

// A negative start is an error, whereas an end past the list is simply cut to its length.
TEST(StdList, NegativeSliceStartIsOutOfBounds) {
    Workspace ws;
    Outcome r = run_kelpa(ws, R"(use "std.kp":
start [
    kplog("before"):
    let list l = list_slice({"a", "b"}, -1, 1):
    kplog("not reached"):
]
)");
    // "before" proves that the program started, and the absence of "not reached" that it stopped
    // at the slice.
    EXPECT_EQ(r.out, crlf({"before"}));
    EXPECT_EQ(r.err, crlf({"runtime error: index out of bounds"}));
    EXPECT_EQ(r.exit_code, 1);
}

}  // namespace
}  // namespace kelpa::test
