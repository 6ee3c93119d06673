// Generated programs under wine for what the code generator makes safe beyond the plain
// templates: lists whose item kind is not known, ints where floats are declared, fields read
// without a record name, and calls with the wrong number of arguments.
#include <gtest/gtest.h>

#include "tests/e2e/harness.h"

namespace kelpa::test {
namespace {

using Case = ProgramCase;  // the programs write nothing on standard error and exit with 0

// One fixture serves the four groups below, so each INSTANTIATE_TEST_SUITE_P needs its own prefix.
// Within a group the case name becomes part of the test's name, so it must be unique there.
class Mended : public ::testing::TestWithParam<Case> {};

TEST_P(Mended, RunsWithExactOutput) {
    const Case& c = GetParam();
    // The program goes in as IR, so a case can hold what typed source would settle beforehand,
    // such as a field read without its record or a CALL with too few arguments.
    expect_outcome(run_ir(c.program), c);
}

// show(list xs) prints its parameter; same(list xs) -> list gives it back.
constexpr std::string_view kListFunctions =
    "fn show int\nparam list xs\nLOAD xs\nLOG info 1\nRETN\nend\n"
    "fn same list\nparam list xs\nLOAD xs\nRET\nRETN\nend\n";

// `param list xs` says nothing about the items, so each must print, compare and add by its own
// kind. In `total`, 12 and -4 log 13 and -3 and sum to 8, while the text "ab" logs "ab1"; that
// second sum is dropped by POP. In `eq`, "ab" equals "a" + "b" because texts compare by content,
// but the text "7" does not equal the int 7. In the list {ab, 7, } the last item is the empty text
// that `lasterror` gives when nothing has failed.
INSTANTIATE_TEST_SUITE_P(
    ListCodes, Mended,
    ::testing::Values(
        Case{"ints_through_a_list_parameter",
             std::string(kListFunctions) +
                 main_block("CONST 5\nCONST -3\nCONST 0\nLIST 3\nCALL show 1\nPOP\n"
                            "STR a\nSTR b\nLIST 2\nCALL show 1\nPOP\n"),
             crlf({"{5, -3, 0}", "{a, b}"})},
        Case{"ints_through_a_list_result",
             std::string(kListFunctions) +
                 main_block("CONST 3\nCONST 1\nLIST 2\nCALL same 1\nLOG info 1\n"),
             crlf({"{3, 1}"})},
        Case{"texts_made_at_run_time_beside_ints",
             std::string(kListFunctions) +
                 main_block("STR a\nSTR b\nBIN +\nCONST 7\nCALL lasterror 0\nLIST 3\nCALL same 1\n"
                            "LOG info 1\n"),
             crlf({"{ab, 7, }"})},
        Case{"items_of_a_list_parameter",
             "fn each int\nparam list xs\nLOAD xs\nITER\n.L0\nINEXT x .L2\nLOAD x\nSTR =\n"
             "LOAD x\nBIN +\nLOAD x\nTOSTR\nLOG info 3\nJMP .L0\n.L1\nIPOP\n.L2\nRETN\n"
             "end\n" +
                 main_block("CONST 12\nCONST -4\nLIST 2\nCALL each 1\nPOP\nSTR a\nSTR b\n"
                            "BIN +\nLIST 1\nCALL each 1\nPOP\n"),
             crlf({"12 =12 12", "-4 =-4 -4", "ab =ab ab"})},
        Case{"items_of_a_list_parameter_compared",
             "fn eq int\nparam list xs\nLOAD xs\nCONST 0\nINDEX\nLOAD xs\nCONST 1\nINDEX\n"
             "BIN ==\nRET\nRETN\nend\n" +
                 main_block("CONST 7\nCONST 7\nLIST 2\nCALL eq 1\nCONST 7\nCONST 8\nLIST 2\n"
                            "CALL eq 1\nSTR ab\nSTR a\nSTR b\nBIN +\nLIST 2\nCALL eq 1\nSTR 7\n"
                            "CONST 7\nLIST 2\nCALL eq 1\nLOG info 4\n"),
             crlf({"1 0 1 0"})},
        Case{"items_of_a_list_parameter_added",
             "fn total int\nparam list xs\nCONST 0\nDECL int t 1\nLOAD xs\nITER\n.L0\n"
             "INEXT x .L2\nLOAD t\nLOAD x\nBIN +\nSTORE t\nLOAD x\nCONST 1\nBIN +\n"
             "LOG info 1\nJMP .L0\n.L1\nIPOP\n.L2\nLOAD t\nRET\nRETN\nend\n" +
                 main_block("CONST 12\nCONST -4\nLIST 2\nCALL total 1\nLOG info 1\n"
                            "STR a\nSTR b\nBIN +\nLIST 1\nCALL total 1\nPOP\n"),
             crlf({"13", "-3", "8", "ab1"})},
        Case{"text_literal_with_ints", main_block("STR a\nCONST 1\nCONST 2\nLIST 3\nLOG info 1\n"),
             crlf({"{a, 1, 2}"})},
        Case{"texts_pushed_into_a_declared_empty_list",
             main_block("LIST 0\nDECL list names 0\nLOAD names\nSTR a\nCALL push 2\nPOP\n"
                        "LOAD names\nSTR b\nCALL push 2\nPOP\nLOAD names\nLOG info 1\n"),
             crlf({"{a, b}"})},
        Case{"int_pushed_into_a_text_list",
             main_block("STR a\nLIST 1\nSTORE xs\nLOAD xs\nCONST 4\nCALL push 2\nPOP\nLOAD xs\n"
                        "LOG info 1\n"),
             crlf({"{a, 4}"})}),
    case_name);

// An int has to be converted wherever a float is declared: its bits read as a double would be a
// value close to zero. So `half` gets 3 and gives 3 / 2.0 = 1.5, and `three` gives 3 * 0.5 = 1.5.
// The record covers both ways into a field: NEW stores 2, read as 2 * 0.25 = 0.5, then FSET stores
// 5, read as 5 * 0.5 = 2.5. The int field x stays 1.
INSTANTIATE_TEST_SUITE_P(
    IntForFloat, Mended,
    ::testing::Values(
        Case{"int_argument_for_a_float_parameter",
             "fn half float\nparam int k\nparam float v\nLOAD v\nCONSTF 2.0\nBIN /\nRET\n"
             "RETN\nend\n" +
                 main_block("CONST 0\nCONST 3\nCALL half 2\nCONST 0\nCONSTF 5.0\nCALL half 2\n"
                            "LOG info 2\n"),
             crlf({"1.5 2.5"})},
        Case{"int_returned_from_a_float_function",
             "fn three float\nCONST 3\nRET\nRETN\nend\n" +
                 main_block("CALL three 0\nCONSTF 0.5\nBIN *\nLOG info 1\n"),
             crlf({"1.5"})},
        Case{
            "int_into_float_fields",
            "REC P 2\nRFIELD int x\nRFIELD float y\n" +
                main_block("CONST 1\nCONST 2\nNEW P\nSTORE p\nLOAD p\nFGET P y\nCONSTF 0.25\n"
                           "BIN *\nLOAD p\nCONST 5\nFSET P y\nLOAD p\nFGET P y\nCONSTF 0.5\nBIN *\n"
                           "LOAD p\nFGET P x\nLOG info 3\n"),
            crlf({"0.5 2.5 1"})}),
    case_name);

// The `~` stands where FGET and FSET otherwise name the record, so the field's place must come
// from elsewhere. In the second case `shared` is the second field of A but the third of B; q holds
// B(1, 2, 3), so the answer is 3, and using A's layout would give 2.
INSTANTIATE_TEST_SUITE_P(
    FieldsWithoutRecordName, Mended,
    ::testing::Values(
        Case{
            "loop_variable_over_records",
            "REC Pt 2\nRFIELD int x\nRFIELD int y\n" +
                main_block("CONST 1\nCONST 2\nNEW Pt\nCONST 3\nCONST 4\nNEW Pt\nLIST 2\nITER\n"
                           ".L0\nINEXT r .L2\nLOAD r\nFGET ~ y\nLOAD r\nCONST 9\nFSET ~ x\nLOAD r\n"
                           "FGET ~ x\nLOG info 2\nJMP .L0\n.L1\nIPOP\n.L2\n"),
            crlf({"2 9", "4 9"})},
        Case{"fixed_name_with_the_record_code",
             "REC A 2\nRFIELD int a\nRFIELD int shared\nREC B 3\nRFIELD int b\nRFIELD int c\n"
             "RFIELD int shared\n" +
                 main_block("CONST 1\nCONST 2\nCONST 3\nNEW B\nFIX q\nLOAD q\nFGET ~ shared\n"
                            "LOG info 1\n"),
             crlf({"3"})}),
    case_name);

// Surplus arguments are dropped and absent ones filled in: `sub2` with 10, 3, 99 gives 10 - 3 = 7,
// with 10 alone it gives 10 - 0 = 10, and `name` without arguments gives an empty text of length
// 0. For builtins, `print` writes only x and `push` without an item adds 0. The 0 from `len` waits
// on the stack meanwhile, so a value left behind by a later call would take its place in the log.
// The x has no line end of its own, hence the plain string instead of crlf.
INSTANTIATE_TEST_SUITE_P(
    ArgumentCounts, Mended,
    ::testing::Values(
        Case{"program_function_gets_its_declared_count",
             "fn sub2 int\nparam int a\nparam int b\nLOAD a\nLOAD b\nBIN -\nRET\nRETN\nend\n"
             "fn name text\nparam text who\nparam int n\nLOAD who\nRET\nRETN\nend\n" +
                 main_block("CONST 10\nCONST 3\nCONST 99\nCALL sub2 3\nCONST 10\nCALL sub2 1\n"
                            "CALL name 0\nCALL len 1\nLOG info 3\n"),
             crlf({"7 10 0"})},
        Case{"builtins_keep_the_stack_balanced",
             main_block("CONST 1\nSTORE keep\nCALL len 0\nSTR x\nSTR y\nCALL print 2\nPOP\n"
                        "LIST 0\nCALL push 1\nLOAD keep\nLOG info 3\n"),
             "x0 {0} 1\r\n"}),
    case_name);

}  // namespace
}  // namespace kelpa::test
