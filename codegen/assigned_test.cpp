// Variables read before anything wrote them, on some path through a routine's lines.
#include "codegen/assigned.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelpa::codegen {
namespace {

struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::vector<std::string> params;
    std::vector<std::string> unset;
};

class ReadBeforeSet : public ::testing::TestWithParam<Case> {};

TEST_P(ReadBeforeSet, FindsExactlyTheNamesSomePathReadsUnwritten) {
    const Case& c = GetParam();
    std::vector<std::string_view> lines(c.lines.begin(), c.lines.end());
    std::vector<std::size_t> body;
    for (std::size_t i = 0; i < lines.size(); ++i) body.push_back(i);
    std::vector<std::string_view> params(c.params.begin(), c.params.end());
    std::vector<std::string_view> got = read_before_set(lines, body, params);
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.end()), c.unset);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ReadBeforeSet,
    ::testing::Values(
        Case{"declared_then_read", {"CONST 1", "DECL int a 1", "LOAD a", "POP"}, {}, {}},
        // `when c [ let int a = 1: ] kplog(a):` and the same with an else that declares too.
        Case{"declared_in_a_branch_that_may_be_skipped",
             {"LOAD c", "JF .L1", "CONST 1", "DECL int a 1", ".L1", "LOAD a", "POP"},
             {"c"},
             {"a"}},
        Case{"declared_in_both_branches",
             {"LOAD c", "JF .L1", "CONST 1", "DECL int a 1", "JMP .L0", ".L1", "CONST 2",
              "DECL int a 1", ".L0", "LOAD a", "POP"},
             {"c"},
             {}},
        // A loop variable read after the loop: the loop may run no round.
        Case{"loop_variable_after_the_loop",
             {"LOAD l", "ITER", ".L0", "INEXT x .L1", "LOAD x", "POP", "JMP .L0", ".L1", "IPOP",
              "LOAD x", "POP"},
             {"l"},
             {"x"}},
        // Inside the loop the variable is written; a `let` at the end of the body is read at
        // its start in the next round, but the first round reads it unwritten.
        Case{"declared_late_in_a_loop_body",
             {".L0", "LOAD k", "JF .L1", "LOAD y", "POP", "CONST 1", "DECL int y 1", "JMP .L0",
              ".L1"},
             {"k"},
             {"y"}},
        // What follows a give is not reached; a handler sees what was written before try.
        Case{"after_a_return_nothing_runs",
             {"CONST 1", "RET", "LOAD a", "POP", "CONST 1", "DECL int a 1"}, {}, {}},
        Case{"handler_sees_what_was_written_before_try",
             {"CONST 1", "DECL int a 1", "TRYPUSH .L1", "CONST 2", "DECL int b 1", "TRYPOP",
              "JMP .L0", ".L1", "LOAD a", "LOAD b", "POP", "POP", ".L0"},
             {},
             {"b"}},
        // Parameters and globals (names the routine never declares) are not its business.
        Case{"parameters_and_globals_are_left_alone",
             {"LOAD p", "LOAD g", "STORE p", "POP"}, {"p"}, {}},
        Case{"each_name_once_in_order_of_first_read",
             {"LOAD c", "JF .L1", "CONST 1", "DECL int b 1", "CONST 1", "DECL int a 1", ".L1",
              "LOAD a", "LOAD b", "LOAD a", "POP", "POP", "POP"},
             {"c"},
             {"a", "b"}}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelpa::codegen
