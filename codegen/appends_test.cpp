// Texts appended to in place: which reads of a variable clear its owner cell, which sums are
// joined by kp_append, and that only register code (files the optimizer wrote) has any of it.
// Each row lists, in order, the routine's lines that name an owner cell or join texts.
#include <gtest/gtest.h>

#include "codegen/test_util.h"

namespace kelpa::codegen {
namespace {

using namespace kelpa::codegen::test;

struct AppendCase {
    const char* name;
    std::string ir;
    std::string routine;
    Lines events;
};

void PrintTo(const AppendCase& c, std::ostream* os) {
    *os << c.name;
}

// A function f whose body is `body`, after "OPT" unless `plain`; block 1, so its locals' owner
// cells are kp_own_1_<name>.
std::string function(std::string_view body, bool plain = false) {
    return std::string(plain ? "" : "OPT\n") + "fn g text\nSTR g\nRET\nend\nfn f int\nparam text p\n" +
           std::string(body) + "RETN\nend\nmain\nHALT\nend\n";
}

// `s = s + "x"` in a function.
const std::string kAppend = "LOAD s\nSTR x\nBIN +\nSTORE s\n";

const std::string kClear = "mov qword [kp_own_2_s], 0";
const std::string kLea = "lea r8, [kp_own_2_s]";

Lines events_of(const Lines& lines) {
    Lines events;
    for (const std::string& l : lines) {
        if (l.find("kp_own") != std::string::npos || l.find("call kp_append") != std::string::npos ||
            l.find("call kp_concat") != std::string::npos) {
            events.push_back(l.substr(l.find_first_not_of(' ')));
        }
    }
    return events;
}

class OwnedText : public ::testing::TestWithParam<AppendCase> {};

TEST_P(OwnedText, ClearsAndJoinsWhereTheValueMayBeKept) {
    const AppendCase& c = GetParam();
    Output out = emit(c.ir);
    ASSERT_FALSE(out.error) << *out.error;
    EXPECT_EQ(events_of(routine(out.lines, c.routine)), c.events);
}

INSTANTIATE_TEST_SUITE_P(
    Appends, OwnedText,
    ::testing::Values(
        // The declaration gives a new value; the append in the loop keeps the text owned.
        AppendCase{"append_in_a_loop",
                   function("STR \nDECL text s 1\n.L0\n" + kAppend + "JMP .L0\n"), "kp_fn_f",
                   {kClear, kLea, "call kp_append"}},
        // Reads that keep nothing: len, ord, an index, a comparison, a join into another text,
        // printing, dropping, a slice.
        AppendCase{"reads_that_keep_nothing",
                   function("STR \nDECL text s 1\n" + kAppend +
                            "LOAD s\nCALL len 1\nPOP\nLOAD s\nCALL ord 1\nPOP\n"
                            "LOAD s\nLOAD p\nCALL len 1\nINDEX\nPOP\n"
                            "LOAD s\nSTR y\nBIN ==\nPOP\nLOAD p\nLOAD s\nBIN +\nPOP\n"
                            "LOAD s\nLOG info 1\nLOAD s\nPOP\nLOAD s\nCONST 0\nCONST 1\n"
                            "CALL sub 3\nPOP\nLOAD s\nCALL print 1\nPOP\n"),
                   "kp_fn_f",
                   {kClear, kLea, "call kp_append", "call kp_concat"}},
        // Uses that may keep the value: a copy, a call, a built-in that may note it in an
        // error's details, a duplicate, a list, the result.
        AppendCase{"uses_that_may_keep_it",
                   function("STR \nDECL text s 1\n" + kAppend +
                            "LOAD s\nSTORE p\nLOAD s\nCALL g 1\nPOP\nLOAD s\nCALL toint 1\n"
                            "POP\nLOAD s\nDUP\nBIN ==\nPOP\nLOAD s\nLIST 1\nPOP\n"
                            "LOAD s\nRET\n"),
                   "kp_fn_f",
                   {kClear, kLea, "call kp_append", kClear, kClear, kClear, kClear, kClear,
                    kClear}},
        // A local's right operand may call anything: nothing reaches the local.
        AppendCase{"local_right_operand_calls",
                   function("STR \nDECL text s 1\nLOAD s\nCALL g 0\nBIN +\nSTORE s\n"), "kp_fn_f",
                   {kClear, kLea, "call kp_append"}},
        // A global's right operand that calls a function of the program may change the
        // global: that read clears, the sum is still joined by kp_append. A built-in that runs
        // no code of the program does not.
        AppendCase{"global_right_operand_calls",
                   "OPT\nfn g text\nSTR g\nRET\nend\nmain\nSTR \nDECL text t 1\nLOAD t\nSTR "
                   "x\nBIN +\nSTORE t\nLOAD t\nCALL g 0\nBIN +\nSTORE t\nLOAD t\nCONST 65\n"
                   "CALL chr 1\nBIN +\nSTORE t\nHALT\nend\n",
                   "kp_user_main",
                   {"mov qword [kp_own_t], 0", "lea r8, [kp_own_t]", "call kp_append",
                    "mov qword [kp_own_t], 0", "lea r8, [kp_own_t]", "call kp_append",
                    "lea r8, [kp_own_t]", "call kp_append"}},
        // A sum that is duplicated before it is stored escapes: kp_concat, and the store is a
        // new value.
        AppendCase{"sum_not_stored_straight",
                   function("STR \nDECL text s 1\n" + kAppend +
                            "LOAD s\nSTR x\nBIN +\nDUP\nSTORE s\nPOP\n"),
                   "kp_fn_f", {kClear, kLea, "call kp_append", "call kp_concat", kClear}},
        // Another text stored into the variable by a sum becomes its own.
        AppendCase{"sum_of_other_texts",
                   function("STR \nDECL text s 1\n" + kAppend + "LOAD p\nSTR x\nBIN +\nSTORE s\n"),
                   "kp_fn_f", {kClear, kLea, "call kp_append", kLea, "call kp_append"}},
        // Only register code has owner cells; ints have none.
        AppendCase{"unoptimized_file",
                   function("STR \nDECL text s 1\n" + kAppend, true), "kp_fn_f",
                   {"call kp_concat"}},
        AppendCase{"int_variable",
                   function("CONST 0\nDECL int n 1\nLOAD n\nCONST 1\nBIN +\nSTORE n\n"),
                   "kp_fn_f", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OwnedText, EachCellIsAWordOfTheBssSection) {
    Output out = emit("OPT\nfn g text\nSTR g\nRET\nend\nfn f int\nSTR \nDECL text s 1\n" + kAppend +
                      "RETN\nend\nmain\nSTR \nDECL text t 1\nLOAD t\nSTR x\nBIN +\nSTORE "
                      "t\nHALT\nend\n");
    ASSERT_FALSE(out.error) << *out.error;
    auto bss = std::find(out.lines.begin(), out.lines.end(), "section .bss");
    EXPECT_EQ(std::count(bss, out.lines.end(), "kp_own_t: resq 1"), 1);
    EXPECT_EQ(std::count(bss, out.lines.end(), "kp_own_2_s: resq 1"), 1);
}

}  // namespace
}  // namespace kelpa::codegen
