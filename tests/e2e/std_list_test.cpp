// std.kp through real programs: the list functions, which never change the lists they are
// given. show_list() prints a list of texts with its count, show_ints() a list of integers.
#include <gtest/gtest.h>

#include "tests/e2e/std_programs.h"

namespace kelpa::test {
namespace {

TEST(StdList, SearchingAndCopying) {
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

TEST(StdList, NegativeSliceStartIsOutOfBounds) {
    Workspace ws;
    Outcome r = run_kelpa(ws, R"(use "std.kp":
start [
    kplog("before"):
    let list l = list_slice({"a", "b"}, -1, 1):
    kplog("not reached"):
]
)");
    EXPECT_EQ(r.out, crlf({"before"}));
    EXPECT_EQ(r.err, crlf({"runtime error: index out of bounds"}));
    EXPECT_EQ(r.exit_code, 1);
}

}  // namespace
}  // namespace kelpa::test
