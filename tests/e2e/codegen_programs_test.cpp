// Generated programs run under wine: the type-dependent templates, loops, handlers and
// coroutines, each checked by its exact output and exit code.
#include "tests/e2e/runtime_ir.h"

namespace kelpa::test {
namespace {

// LOG prints its operands in the order they were pushed, so each expected line reads in program
// order. Int division truncates toward zero and the remainder takes the dividend's sign: -7 / 2 is
// -3 and -7 % 2 is -1. The smallest int divided by -1 has no int result and would trap in a plain
// idiv; it must wrap, with remainder 0. Only int division by zero is an error, as 1.0 / 0 gives
// infinity, which is greater than 1. When a MAP literal repeats a key, the first pair wins: "a"
// reads 1, not 3, and the map has 2 keys.
INSTANTIATE_TEST_SUITE_P(
    Values, Program,
    ::testing::Values(
        Case{"text_and_int_both_ways",
             main_block("STR n=\nCONST -5\nBIN +\nCONST 42\nSTR px\nBIN +\nLOG info 2\n"),
             crlf({"n=-5 42px"})},
        Case{"text_and_float",
             main_block("STR x\nCONSTF 2.5\nBIN +\nCONSTF 3.0\nSTR y\nBIN +\nLOG info 2\n"),
             crlf({"x2.5 3y"})},
        Case{"float_arithmetic_and_formatting",
             main_block("CONSTF 1.0\nCONSTF 3.0\nBIN /\nCONSTF 2.0\nCONSTF 3.0\nBIN /\n"
                        "CONSTF -1.25\nCONST 1\nCONSTF 0.5\nBIN +\nCONSTF 0.1\nCONST 2\nBIN *\n"
                        "CONSTF 4.0\nNEG\nLOG info 6\n"),
             crlf({"0.333333 0.666667 -1.25 1.5 0.2 -4"})},
        Case{"nan_comparisons",
             main_block("CONSTF 0.0\nCONSTF 0.0\nBIN /\nSTORE n\n"
                        "LOAD n\nLOAD n\nBIN ==\nLOAD n\nCONSTF 1.0\nBIN <\nLOAD n\nCONSTF 1.0\n"
                        "BIN <=\nLOAD n\nLOAD n\nBIN !=\nLOAD n\nCONSTF 1.0\nBIN >\nLOAD n\n"
                        "CONSTF 1.0\nBIN >=\nLOG info 6\n"),
             crlf({"1 1 1 0 0 0"})},
        Case{"int_division_and_remainder_signs",
             main_block("CONST 7\nCONST -2\nBIN %\nCONST -7\nCONST 2\nBIN /\nCONST -7\nCONST 2\n"
                        "BIN %\nCONST 7\nCONST -1\nBIN /\nLOG info 4\n"),
             crlf({"1 -3 -1 -7"})},
        Case{"smallest_int_by_minus_one_wraps",
             main_block("CONST -9223372036854775808\nCONST -1\nBIN /\n"
                        "CONST -9223372036854775808\nCONST -1\nBIN %\nLOG info 2\n"),
             crlf({"-9223372036854775808 0"})},
        Case{"float_remainder",
             main_block(
                 "CONSTF 7.5\nCONSTF 2.0\nBIN %\nCONSTF -7.5\nCONSTF 2.0\nBIN %\nLOG info 2\n"),
             crlf({"1.5 -1.5"})},
        Case{"remainder_by_zero", main_block("CONST 1\nCONST 0\nBIN %\nLOG info 1\n"), "",
             crlf({"runtime error: division by zero"}), 1},
        Case{"float_division_by_zero_is_not_an_error",
             main_block("CONSTF 1.0\nCONST 0\nBIN /\nCONSTF 1.0\nBIN >\nLOG info 1\n"),
             crlf({"1"})},
        Case{"text_equality_by_content",
             main_block("STR a\nSTR b\nBIN +\nSTR ab\nBIN ==\nSTR a\nSTR b\nBIN +\nSTR ab\nBIN !=\n"
                        "LOG info 2\n"),
             crlf({"1 0"})},
        Case{"not_of_negative_zero", main_block("CONSTF -0.0\nNOT\nCONSTF 0.0\nNOT\nLOG info 2\n"),
             crlf({"0 1"})},
        Case{"abs_min_max",
             main_block("CONST -9223372036854775808\nCALL abs 1\nCONSTF -0.0\nCALL abs 1\n"
                        "CONST -4\nCALL abs 1\nCONST 3\nCONSTF 2.5\nCALL min 2\nCONST 3\nCONST 8\n"
                        "CALL max 2\nLOG info 5\n"),
             crlf({"-9223372036854775808 0 4 2.5 8"})},
        Case{"printout_then_log",
             main_block("CONST 5\nSTR a\nCONSTF 2.5\nCALL printout 3\nPOP\nLOG info 0\n"
                        "STR x\nLOG warn 1\nLOG err 0\n"),
             crlf({"5 a 2.5"}), crlf({"[warn] x", "[err] "})},
        Case{
            "lists_and_maps",
            main_block("STR a\nSTR b\nLIST 2\nSTORE l\nLOAD l\nCONST 1\nINDEX\nLOAD l\nCALL len 1\n"
                       "STR a\nCONST 1\nSTR b\nCONST 2\nSTR a\nCONST 3\nMAP 3\nSTORE m\nLOAD m\n"
                       "CALL len 1\nLOAD m\nCALL map_keys 1\nLOAD m\nSTR a\nCALL map_get_int 2\n"
                       "LOAD l\nLOG info 6\n"),
            crlf({"b 2 2 {a, b} 1 {a, b}"})}),
    case_name);

// A counted loop from a to b with step s (the none word for none) that logs its variable.
std::string counted(std::string_view a, std::string_view b, std::string_view s) {
    // RANGE takes start, end and step in that push order. The step is pasted in as text, which
    // lets `none` through as well as a number. When the loop is exhausted, INEXT leaves for .L2
    // and so skips the IPOP at .L1, which serves an early exit; nothing here jumps to .L1. The
    // string_view arguments are turned into strings because the two types do not join with +.
    return main_block("CONST " + std::string(a) + "\nCONST " + std::string(b) + "\nCONST " +
                      std::string(s) +
                      "\nRANGE\n.L0\nINEXT i .L2\nLOAD i\nLOG info 1\nJMP .L0\n.L1\nIPOP\n.L2\n");
}

// The end value is included, and a `none` step takes its direction from the bounds, so 5 to 1
// counts down. An explicit step keeps its sign: 1 to 6 by 2 stops after 5, and 1 to 3 by -1 never
// enters the body. The list loop pushes 11 and 12 onto the list it walks, yet runs only twice;
// without the snapshot it would never end. The nested loops add i * j for j up to i: 1 + 2 * 3 + 3
// * 6 = 25. INEXT with `~` counts without storing a variable.
INSTANTIATE_TEST_SUITE_P(
    Loops, Program,
    ::testing::Values(
        Case{"none_step_counts_up", counted("1", "3", "none"), crlf({"1", "2", "3"})},
        Case{"none_step_counts_down", counted("5", "1", "none"), crlf({"5", "4", "3", "2", "1"})},
        Case{"single_value", counted("1", "1", "none"), crlf({"1"})},
        Case{"explicit_step", counted("1", "6", "2"), crlf({"1", "3", "5"})},
        Case{"explicit_negative_step", counted("6", "1", "-2"), crlf({"6", "4", "2"})},
        Case{"explicit_step_the_wrong_way_runs_never", counted("1", "3", "-1"), ""},
        Case{"list_loop_visits_a_snapshot",
             main_block("CONST 1\nCONST 2\nLIST 2\nSTORE xs\nLOAD xs\nITER\n.L0\nINEXT x .L2\n"
                        "LOAD xs\nLOAD x\nCONST 10\nBIN +\nCALL push 2\nPOP\nLOAD x\nLOG info 1\n"
                        "JMP .L0\n.L1\nIPOP\n.L2\nLOAD xs\nLOG info 1\n"),
             crlf({"1", "2", "{1, 2, 11, 12}"})},
        Case{"nested_loops_in_a_function_with_locals",
             "fn grid int\nparam int n\nCONST 0\nDECL int total 1\nCONST 1\nLOAD n\n"
             "CONST none\nRANGE\n.L0\nINEXT i .L2\nCONST 1\nLOAD i\nCONST none\nRANGE\n.L3\n"
             "INEXT j .L5\nLOAD total\nLOAD i\nLOAD j\nBIN *\nBIN +\nSTORE total\nJMP .L3\n.L4\n"
             "IPOP\n.L5\nJMP .L0\n.L1\nIPOP\n.L2\nLOAD total\nRET\nRETN\nend\n" +
                 main_block("CONST 3\nCALL grid 1\nLOG info 1\n"),
             crlf({"25"})},
        Case{"count_only_loop",
             main_block("CONST 0\nSTORE k\nCONST 1\nCONST 4\nCONST none\nRANGE\n.L0\nINEXT ~ .L2\n"
                        "LOAD k\nCONST 1\nBIN +\nSTORE k\nJMP .L0\n.L1\nIPOP\n.L2\nLOAD k\n"
                        "LOG info 1\n"),
             crlf({"4"})}),
    case_name);

// An error entry that ends the program: the protected division by zero, or an index past the
// end of an empty list.
constexpr std::string_view kDivide = "CONST 1\nCONST 0\nBIN /\nPOP\n";
// INDEX raises the error, so the POP is not reached; it only keeps the stack even in the code as
// written, as in kDivide. The two messages differ, which lets a case tell which error `lasterror`
// holds.
constexpr std::string_view kOutOfBounds = "LIST 0\nCONST 5\nINDEX\nPOP\n";

// Handlers nest, and an error uses up the innermost one before its catch code runs. Otherwise the
// index error raised at .L1 would come back to .L1 instead of reaching .L0. An error inside `bad`
// has to drop the callee's frame, so that the caller's catch still reads 5 from `keep`. The last
// two cases divide by zero after a TRYPOP: the program must end with exit code 1, not jump to a
// stale label. In `early` the 3 is pushed before TRYPOP, so removing the handler must leave the
// value on the stack.
INSTANTIATE_TEST_SUITE_P(
    Handlers, Program,
    ::testing::Values(
        Case{"nested_handlers",
             main_block("TRYPUSH .L0\nTRYPUSH .L1\n" + std::string(kDivide) +
                        "TRYPOP\nJMP .L2\n.L1\nCALL lasterror 0\nLOG info 1\n.L2\nSTR after\n"
                        "LOG info 1\nTRYPOP\nJMP .L3\n.L0\nSTR outer\nLOG info 1\n.L3\n"),
             crlf({"runtime error: division by zero", "after"})},
        Case{"error_in_catch_goes_to_the_outer_handler",
             main_block("TRYPUSH .L0\nTRYPUSH .L1\n" + std::string(kDivide) +
                        "TRYPOP\nJMP .L2\n.L1\n" + std::string(kOutOfBounds) +
                        ".L2\nTRYPOP\nJMP .L3\n.L0\nCALL lasterror 0\nLOG info 1\n.L3\n"),
             crlf({"runtime error: index out of bounds"})},
        Case{"error_in_callee_resumes_in_the_callers_catch",
             "fn bad int\nparam int x\nCONST 7\nDECL int local 1\nLOAD x\nCONST 0\nBIN /\nRET\n"
             "RETN\nend\n" +
                 main_block("CONST 5\nSTORE keep\nTRYPUSH .L0\nCONST 1\nCALL bad 1\nLOG info 1\n"
                            "TRYPOP\nJMP .L1\n.L0\nSTR caught\nLOAD keep\nLOG info 2\n.L1\n"
                            "STR end\nLOG info 1\n"),
             crlf({"caught 5", "end"})},
        Case{"handler_removed_after_its_block",
             main_block("TRYPUSH .L0\nTRYPOP\nJMP .L1\n.L0\nSTR wrong\nLOG info 1\n.L1\n" +
                        std::string(kDivide)),
             "", crlf({"runtime error: division by zero"}), 1},
        Case{"return_inside_try_pops_the_handler",
             "fn early int\nTRYPUSH .L0\nCONST 3\nTRYPOP\nRET\n.L0\nCONST 0\nRET\nRETN\nend\n" +
                 main_block("CALL early 0\nLOG info 1\n" + std::string(kDivide)),
             crlf({"3"}), crlf({"runtime error: division by zero"}), 1}),
    case_name);

// A function that reaches its end without RET gives 0, even with a local holding 1. Top-level code
// runs before main, but what follows main's block is never run, so "late" is not logged. `show`
// stands ahead of the STORE that makes `name` a text, so the kind of a global has to be known from
// the whole file before that function is translated. After `quit`, output already logged must
// still arrive, along with exit code 3.
INSTANTIATE_TEST_SUITE_P(
    Blocks, Program,
    ::testing::Values(
        Case{"function_without_return_gives_zero",
             "fn f int\nCONST 1\nDECL int x 1\nend\n" + main_block("CALL f 0\nLOG info 1\n"),
             crlf({"0"})},
        Case{"file_without_main_runs_its_top_level", "STR top\nLOG info 1\nfn f int\nRETN\nend\n",
             crlf({"top"})},
        Case{"top_level_before_main_runs_first_and_after_main_never",
             "CONST 1\nDECL int g 1\n" + main_block("LOAD g\nLOG info 1\n") +
                 "CONST 2\nSTORE g\nSTR late\nLOG info 1\n",
             crlf({"1"})},
        Case{"text_global_seen_as_text_by_a_later_function",
             "fn show int\nLOAD name\nLOG info 1\nRETN\nend\n" +
                 main_block("STR x\nSTORE name\nCALL show 0\nPOP\n"),
             crlf({"x"})},
        Case{"quit_ends_with_its_code",
             main_block("STR a\nLOG info 1\nCONST 3\nCALL quit 1\nPOP\n"), crlf({"a"}), "", 3}),
    case_name);

// SPAWN only queues: if it ran the body at once, a1 would come before b1. Each YIELD passes the
// turn on, which gives b1, a1, b2, a2, and `run_coroutines` returns only when all have finished,
// so "done" comes last. In the second case the 9 given by RET ends the coroutine and is discarded;
// the logged 0 is the result of `run_coroutines` itself.
INSTANTIATE_TEST_SUITE_P(
    Coroutines, Program,
    ::testing::Values(
        Case{"last_spawned_runs_first_and_yields_take_turns",
             "fn a int\nSTR a1\nLOG info 1\nYIELD\nSTR a2\nLOG info 1\nRETN\nend\n"
             "fn b int\nSTR b1\nLOG info 1\nYIELD\nSTR b2\nLOG info 1\nRETN\nend\n" +
                 main_block("SPAWN a\nSPAWN b\nCALL run_coroutines 0\nPOP\nSTR done\nLOG info 1\n"),
             crlf({"b1", "a1", "b2", "a2", "done"})},
        Case{"return_value_of_a_coroutine_finishes_it",
             "fn c int\nYIELD\nSTR c\nLOG info 1\nCONST 9\nRET\nRETN\nend\n" +
                 main_block("SPAWN c\nCALL run_coroutines 0\nLOG info 1\n"),
             crlf({"c", "0"})}),
    case_name);

}  // namespace
}  // namespace kelpa::test
