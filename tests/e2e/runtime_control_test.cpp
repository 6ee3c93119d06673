// The runtime's error entries, handler stack and coroutines in built programs.
#include <string>

#include "tests/e2e/runtime_ir.h"

namespace kelpa::test {
namespace {

// A program that prints "before" and then runs `error_lines`, which raise a runtime error
// that nothing catches: the message on standard error and exit code 1.
Case uncaught(const char* name, const std::string& error_lines, const std::string& message) {
    // The error lines carry no newline at their end, so one is added before "STR after". The
    // "after" lines follow the failing instruction: if the error did not stop the program, "after"
    // would appear on standard output and the exact comparison would fail. For "div0" the body
    // logs before, pushes 1 and 0 and divides; the row expects "before" on standard output,
    // "runtime error: division by zero" on standard error and exit code 1. That "before" is
    // expected at all also requires output logged ahead of the error to survive the exit.
    return Case{name,
                main_block("STR before\nLOG info 1\n" + error_lines + "\nSTR after\nLOG info 1\n"),
                crlf({"before"}), message + "\r\n", 1};
}

// A coroutine function that prints name1, yields and prints name2.
std::string two_step(const std::string& name) {
    // `name` serves both as the function name and as the prefix of the logged text, so
    // two_step("A") defines A and logs A1 and A2. The digit tells which side of the yield ran,
    // which lets the expected output spell out the exact scheduling order. Each use within one
    // program needs a different name.
    return "fn " + name + " int\nSTR " + name + "1\nLOG info 1\nYIELD\nSTR " + name +
           "2\nLOG info 1\nRETN\nend\n";
}

// 64 handlers fit; pushing a 65th raises "out of memory", which the 64th catches. The
// count must then be 63: after 63 pops a division by zero is not caught.
std::string sixty_five_handlers() {
    std::string body;
    // Pushed in rising order, so .L0 lies at the bottom and .L63 on top; the next error has to
    // land at .L63.
    for (int k = 0; k < 64; ++k) body += "TRYPUSH .L" + std::to_string(k) + "\n";
    // "sixty-four" proves that the 64 pushes raised nothing. The push of .L64 is the one that must
    // fail: if it were accepted, "not reached" would be logged. The HALT keeps that path from
    // falling through into the .L63 block right below, which would look like a proper catch.
    body += "STR sixty-four\nLOG info 1\nTRYPUSH .L64\nSTR not reached\nLOG info 1\nHALT\n";
    // Entering the catch has already taken .L63 off the stack, which leaves .L0 to .L62. The
    // logged lasterror is the second and last line expected on standard output.
    body += ".L63\nCALL lasterror 0\nLOG info 1\n";
    // One pop for each of .L0 to .L62. Had the failed push left an extra entry behind, one handler
    // would still be there after this loop.
    for (int k = 0; k < 63; ++k) body += "TRYPOP\n";
    // With the stack empty the division ends the program with its message on standard error and
    // exit code 1. A leftover handler would catch it instead and log a "wrong handler" line. The
    // HALT again separates this block from the labels that follow.
    body += "CONST 1\nCONST 0\nBIN /\nPOP\nSTR not reached\nLOG info 1\nHALT\n";
    // Every label named by a TRYPUSH needs a definition, including .L64, whose push fails. The
    // bound is therefore inclusive.
    for (int k = 0; k <= 64; ++k) {
        // .L63 is defined above as the real catch block; a second definition would clash with it.
        if (k == 63) continue;
        // The number in the text shows in a failure which handler was wrongly entered, and the
        // HALT stops one block from running into the next.
        body += ".L" + std::to_string(k) + "\nSTR wrong handler " + std::to_string(k) +
                "\nLOG info 1\nHALT\n";
    }
    return main_block(body);
}

// deep(n) = n == 0 ? 0 : 1 + deep(n - 1), about 32 bytes of stack per level.
const std::string kDeep =
    ir_lines({"fn deep int", "param int n", "LOAD n", "CONST 0", "BIN ==", "JF .L80", "CONST 0",
              "RET", ".L80", "LOAD n", "CONST 1", "BIN -", "CALL deep 1", "CONST 1", "BIN +", "RET",
              "RETN", "end"});

// Each row runs through the Program test, which compares both streams and the exit code. In the
// nested case the pop() error goes to .L3, the handler pushed last; that catch has used up .L3, so
// its own 5 % 0 goes on to .L1. In the callee case middle leaves 1, 2 and 3 on the stack before
// inner(7) indexes an empty list; these must be dropped when the error returns to outer, which
// then gives 42 + 100 = 142. Rows without an explicit error text and exit code expect a normal
// end.
INSTANTIATE_TEST_SUITE_P(
    Errors, Program,
    ::testing::Values(
        uncaught("div0", "CONST 1\nCONST 0\nBIN /\nPOP", "runtime error: division by zero"),
        uncaught("oob", "LIST 0\nCONST 0\nINDEX\nPOP", "runtime error: index out of bounds"),
        uncaught("empty", "LIST 0\nCALL pop 1\nPOP", "runtime error: pop() on empty list"),
        uncaught("badnum", "STR 12x\nCALL toint 1\nPOP", "runtime error: text is not a number"),
        uncaught("oom", "CONST 0\nCONST 100000000000\nCALL file_read_chunk 2\nPOP",
                 "runtime error: out of memory"),
        uncaught("nofile", "STR no_such_file.txt\nCALL readfile 1\nPOP",
                 "runtime error: cannot open file"),
        uncaught("nokey", "CALL map_new 0\nSTR k\nCALL map_get_int 2\nPOP",
                 "runtime error: map key not found"),
        // A request larger than any heap limit fails; the heap stays usable after it (the
        // limit itself is tested with the collector).
        Case{"failed_request_leaves_the_heap_usable",
             main_block(guarded("CONST 0\nCONST -2\nCALL file_read_chunk 2") +
                        guarded("CONST 0\nCONST 1099511627776000\nCALL file_read_chunk 2") +
                        ir_lines({"STR a", "STR b", "BIN +", "LOG info 1"})),
             crlf({"", "runtime error: out of memory", "ab"})},
        Case{"lasterror_before_and_after_a_caught_error",
             main_block(ir_lines({"STR [",        "CALL lasterror 0",
                                  "BIN +",        "STR ]",
                                  "BIN +",        "LOG info 1",
                                  "TRYPUSH .L1",  "CONST 1",
                                  "CONST 0",      "BIN /",
                                  "LOG info 1",   "TRYPOP",
                                  "JMP .L2",      ".L1",
                                  "STR caught: ", "CALL lasterror 0",
                                  "BIN +",        "LOG info 1",
                                  ".L2",          "CALL lasterror 0",
                                  "LOG info 1"})),
             crlf({"[]", "caught: runtime error: division by zero",
                   "runtime error: division by zero"})},
        Case{"nested_handlers_and_error_in_catch",
             main_block(ir_lines({"TRYPUSH .L1", "TRYPUSH .L3",
                                  "LIST 0",      "CALL pop 1",
                                  "POP",         "TRYPOP",
                                  "JMP .L4",     ".L3",
                                  "STR inner: ", "CALL lasterror 0",
                                  "BIN +",       "LOG info 1",
                                  "CONST 5",     "CONST 0",
                                  "BIN %",       "POP",
                                  ".L4",         "STR not reached",
                                  "LOG info 1",  "TRYPOP",
                                  "JMP .L2",     ".L1",
                                  "STR outer: ", "CALL lasterror 0",
                                  "BIN +",       "LOG info 1",
                                  ".L2",         "STR end",
                                  "LOG info 1"})),
             crlf({"inner: runtime error: pop() on empty list",
                   "outer: runtime error: division by zero", "end"})},
        Case{"error_in_catch_without_outer_handler",
             main_block(ir_lines({"TRYPUSH .L1", "CONST 1", "CONST 0", "BIN /", "POP", "TRYPOP",
                                  "JMP .L2", ".L1", "STR caught", "LOG info 1", "STR x",
                                  "CALL toint 1", "POP", ".L2", "STR not reached", "LOG info 1"})),
             crlf({"caught"}), crlf({"runtime error: text is not a number"}), 1},
        // The catch code runs in the frame of the function that pushed the handler: its
        // parameter and local are intact and it returns normally to its caller.
        Case{"error_in_callee_resumes_caller_frame",
             ir_lines({"fn inner int",
                       "param int n",
                       "LIST 0",
                       "LOAD n",
                       "INDEX",
                       "RET",
                       "RETN",
                       "end",
                       "fn middle int",
                       "CONST 1",
                       "CONST 2",
                       "CONST 3",
                       "CONST 7",
                       "CALL inner 1",
                       "RET",
                       "RETN",
                       "end",
                       "fn outer int",
                       "param int a",
                       "CONST 42",
                       "DECL int local 1",
                       "TRYPUSH .L1",
                       "CALL middle 0",
                       "POP",
                       "STR not reached",
                       "LOG info 1",
                       "TRYPOP",
                       "JMP .L2",
                       ".L1",
                       "STR caught ",
                       "CALL lasterror 0",
                       "BIN +",
                       "LOG info 1",
                       ".L2",
                       "LOAD local",
                       "LOAD a",
                       "BIN +",
                       "RET",
                       "RETN",
                       "end"}) +
                 main_block(ir_lines({"CONST 100", "CALL outer 1", "LOG info 1", "STR done",
                                      "LOG info 1"})),
             crlf({"caught runtime error: index out of bounds", "142", "done"})},
        Case{"pop_without_handler_changes_nothing",
             main_block(ir_lines({"TRYPOP", "TRYPOP", "STR ok", "LOG info 1", "CONST 1", "CONST 0",
                                  "BIN /", "POP"})),
             crlf({"ok"}), crlf({"runtime error: division by zero"}), 1},
        Case{"sixty_fifth_handler_raises", sixty_five_handlers(),
             crlf({"sixty-four", "runtime error: out of memory"}),
             crlf({"runtime error: division by zero"}), 1}),
    case_name);

// The expected lines are traces of the queue. With A and B spawned, B runs first; it spawns D
// ahead of A and yields to the back, so the order becomes D, A, B: B1, D1, A1, B2, D2, A2. In the
// direct call case, the 5 from user's first call of co stays on user's stack while the second call
// yields to X, and is popped only after "user got 5". run_coroutines leaves a value, logged as 0
// in the first row and popped in the others.
INSTANTIATE_TEST_SUITE_P(
    Coroutines, Program,
    ::testing::Values(
        // The last spawned runs first; a coroutine that yields goes behind the others.
        Case{"last_spawned_runs_first_and_yields_take_turns",
             two_step("A") + two_step("B") + two_step("C") +
                 main_block(ir_lines({"SPAWN A", "SPAWN B", "SPAWN C", "CALL run_coroutines 0",
                                      "LOG info 1", "STR done", "LOG info 1"})),
             crlf({"C1", "B1", "A1", "C2", "B2", "A2", "0", "done"})},
        Case{"spawned_inside_runs_when_its_spawner_yields",
             two_step("A") + two_step("D") +
                 ir_lines({"fn B int", "STR B1", "LOG info 1", "SPAWN D", "YIELD", "STR B2",
                           "LOG info 1", "RETN", "end"}) +
                 main_block(ir_lines({"SPAWN A", "SPAWN B", "CALL run_coroutines 0", "POP"})),
             crlf({"B1", "D1", "A1", "B2", "D2", "A2"})},
        Case{"runs_only_what_is_queued",
             two_step("A") + two_step("B") +
                 main_block(ir_lines({"CALL run_coroutines 0", "POP", "SPAWN A",
                                      "CALL run_coroutines 0", "POP", "STR first run done",
                                      "LOG info 1", "SPAWN B", "CALL run_coroutines 0", "POP"})),
             crlf({"A1", "A2", "first run done", "B1", "B2"})},
        // A spawned function without yield ends with an ordinary return.
        Case{
            "function_without_yield_finishes",
            two_step("Q") +
                ir_lines({"fn P int", "STR plain", "LOG info 1", "CONST 5", "RET", "RETN", "end"}) +
                main_block(ir_lines({"SPAWN P", "SPAWN Q", "SPAWN P", "CALL run_coroutines 0",
                                     "POP", "STR done", "LOG info 1"})),
            crlf({"plain", "Q1", "plain", "Q2", "done"})},
        Case{"yield_outside_a_coroutine_does_nothing",
             two_step("A") + main_block(ir_lines({"STR a", "LOG info 1", "YIELD", "STR b",
                                                  "LOG info 1", "SPAWN A", "CALL run_coroutines 0",
                                                  "POP", "YIELD", "STR c", "LOG info 1"})),
             crlf({"a", "b", "A1", "A2", "c"})},
        // Called rather than spawned, a coroutine function returns its value to its caller;
        // inside a running coroutine its yield suspends that coroutine.
        Case{"coroutine_function_called_directly",
             ir_lines({"fn co int", "STR co1", "LOG info 1", "YIELD", "STR co2", "LOG info 1",
                       "CONST 5", "RET", "RETN", "end", "fn user int", "CALL co 0", "STR user got ",
                       "CALL co 0", "BIN +", "LOG info 1", "POP", "RETN", "end"}) +
                 two_step("X") +
                 main_block(ir_lines({"CALL co 0", "LOG info 1", "SPAWN X", "SPAWN user",
                                      "CALL run_coroutines 0", "POP", "STR done", "LOG info 1"})),
             crlf({"co1", "co2", "5", "co1", "X1", "co2", "co1", "X2", "co2", "user got 5",
                   "done"})},
        Case{"error_in_coroutine_ignores_main_handlers",
             ir_lines({"fn bad int", "STR b1", "LOG info 1", "YIELD", "CONST 1", "CONST 0", "BIN /",
                       "POP", "RETN", "end"}) +
                 main_block(ir_lines({"TRYPUSH .L1", "SPAWN bad", "CALL run_coroutines 0", "POP",
                                      "TRYPOP", "JMP .L2", ".L1", "STR main caught", "LOG info 1",
                                      ".L2"})),
             crlf({"b1"}), crlf({"runtime error: division by zero"}), 1},
        Case{"each_coroutine_has_its_own_handlers",
             two_step("other") +
                 ir_lines({"fn good int", "TRYPUSH .L5", "STR g1", "LOG info 1", "YIELD", "LIST 0",
                           "CALL pop 1", "POP", "TRYPOP", "JMP .L6", ".L5", "STR g caught",
                           "LOG info 1", ".L6", "STR g end", "LOG info 1", "RETN", "end"}) +
                 main_block(ir_lines({"TRYPUSH .L1", "SPAWN good", "SPAWN other",
                                      "CALL run_coroutines 0", "POP", "CONST 1", "CONST 0", "BIN /",
                                      "POP", "TRYPOP", "JMP .L2", ".L1", "STR main caught: ",
                                      "CALL lasterror 0", "BIN +", "LOG info 1", ".L2"})),
             crlf({"other1", "g1", "other2", "g caught", "g end",
                   "main caught: runtime error: division by zero"})},
        Case{"run_coroutines_inside_a_coroutine",
             two_step("inner") +
                 ir_lines({"fn outer int", "STR O1", "LOG info 1", "SPAWN inner",
                           "CALL run_coroutines 0", "POP", "STR O2", "LOG info 1", "YIELD",
                           "STR O3", "LOG info 1", "RETN", "end"}) +
                 main_block(ir_lines({"SPAWN outer", "CALL run_coroutines 0", "POP", "STR done",
                                      "LOG info 1"})),
             crlf({"O1", "inner1", "inner2", "O2", "O3", "done"})},
        Case{"deep_recursion_fits_the_coroutine_stack",
             kDeep +
                 ir_lines({"fn co int", "CONST 1000", "CALL deep 1", "LOG info 1", "RETN", "end"}) +
                 main_block(ir_lines({"SPAWN co", "CALL run_coroutines 0", "POP", "STR done",
                                      "LOG info 1"})),
             crlf({"1000", "done"})}),
    case_name);

// Recursion past the 65536-byte coroutine stack must stop the program at the page below the
// stack rather than run on over other memory and carry on.
TEST(CoroutineStack, OverflowStopsTheProgram) {
    // At about 32 bytes a level, 3000 levels need some 96000 bytes, well past 65536, whereas the
    // 1000 levels of the passing case above need only about 32000. Changing the frame size of deep
    // means checking both depths again. Spawning co matters: called directly from main, the
    // recursion would run on the main stack instead.
    std::string ir = kDeep +
                     ir_lines({"fn co int", "STR start", "LOG info 1", "CONST 3000", "CALL deep 1",
                               "LOG info 1", "RETN", "end"}) +
                     main_block(ir_lines(
                         {"SPAWN co", "CALL run_coroutines 0", "POP", "STR after", "LOG info 1"}));
    // Run directly rather than as a table row, because a row compares all output exactly, while
    // here only the points below are fixed; the text on standard error is not compared.
    Outcome r = run_ir(ir);
    // "start" with its CR LF is 7 bytes. It shows that the coroutine was running before the
    // overflow; on shorter output substr returns what there is and the comparison fails.
    EXPECT_EQ(r.out.substr(0, 7), "start\r\n");
    // "after" would mean that control came back to the main block once the stack had overflowed.
    EXPECT_EQ(r.out.find("after"), std::string::npos) << r.out;
    // 3000 is the value of deep(3000), logged only if the whole recursion completed and returned.
    EXPECT_EQ(r.out.find("3000"), std::string::npos) << r.out;
    // Rules out a program that stops early yet reports success, which the output checks alone
    // would accept. Any nonzero code passes.
    EXPECT_NE(r.exit_code, 0);
}

}  // namespace
}  // namespace kelpa::test
