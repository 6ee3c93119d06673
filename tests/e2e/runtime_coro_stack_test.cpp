// A coroutine whose recursion overflows its own stack ends with the runtime error "stack
// overflow", which a `try` inside that coroutine catches, instead of killing the process
// without a word; other coroutines and the main stack go on as before.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "tests/e2e/harness.h"

namespace kelpa::test {
namespace {

// down(n) recurses n frames deep; the coroutines log around one overflowing call each.
const std::string kFunctions =
    "fn down(int n) -> int [ when n == 0 [ give 0: ] give 1 + down(n - 1): ]\n"
    "fn nest(int n) -> int [ when n == 0 [ try [ kplog(down(10000000)): ] catch [ "
    "kplog(lasterror()): ] give 0: ] give 1 + nest(n - 1): ]\n"
    "fn deep() [ kplog(\"deep\"): yield: kplog(down(10000000)): kplog(\"not reached\"): ]\n"
    "fn caught() [ try [ kplog(down(10000000)): ] catch [ kplog(lasterror()): ] "
    "kplog(down(500)): ]\n"
    "fn twice() [ loop 2 [ try [ kplog(down(10000000)): ] catch [ kplog(lasterror()): ] "
    "yield: ] kplog(\"twice done\"): ]\n"
    "fn steps() [ kplog(\"s1\"): yield: kplog(down(500)): yield: kplog(\"s3\"): ]\n"
    "fn nested() [ kplog(nest(200)): ]\n"
    "fn inner() [ spawn caught(): run_coroutines(): kplog(\"inner done\"): ]\n";
const std::string kMessage = "runtime error: stack overflow";

// `program` holds the body of the start block.
using Case = ProgramCase;

class CoroutineStackOverflow : public ::testing::TestWithParam<Case> {};

TEST_P(CoroutineStackOverflow, EndsAsTheStackOverflowError) {
    const Case& c = GetParam();
    expect_outcome(run_source(kFunctions + "start [ " + c.program + " ]\n"), c);
}

INSTANTIATE_TEST_SUITE_P(
    Runtime, CoroutineStackOverflow,
    ::testing::Values(
        // Uncaught in a coroutine: the message, exit 1, after what the others logged.
        Case{"uncaught", "spawn deep(): spawn steps(): run_coroutines(): kplog(\"not reached\"):",
             crlf({"s1", "deep", "500"}), kMessage + "\r\n", 1},
        // Caught inside the coroutine: its catch runs, it goes on recursing normally, and the
        // other coroutines and the main program are untouched.
        Case{"caught_inside",
             "spawn steps(): spawn caught(): spawn steps(): run_coroutines(): "
             "kplog(down(1000)): quit(3):",
             crlf({"s1", kMessage, "500", "s1", "500", "500", "s3", "s3", "1000"}), "", 3},
        // The guard page is set again: a second overflow in the same coroutine is caught too,
        // and one in the next run of the scheduler as well.
        Case{"caught_twice",
             "spawn twice(): spawn steps(): run_coroutines(): spawn caught(): "
             "run_coroutines(): kplog(\"done\"):",
             crlf({"s1", kMessage, "500", kMessage, "s3", "twice done", kMessage, "500", "done"}),
             "", 0},
        // A try deep inside the coroutine's recursion keeps the frames above it.
        Case{"caught_deep_inside", "spawn nested(): run_coroutines():", crlf({kMessage, "200"}), "",
             0},
        // A scheduler run inside a coroutine: the inner coroutine's overflow is its own.
        Case{"inside_a_nested_scheduler",
             "spawn inner(): run_coroutines():", crlf({kMessage, "500", "inner done"}), "", 0},
        // A try in the main program does not see a coroutine's overflow: it ends the program.
        Case{"main_try_does_not_catch",
             "try [ spawn deep(): run_coroutines(): ] catch [ kplog(\"main caught\"): ]",
             crlf({"deep"}), kMessage + "\r\n", 1},
        // The main stack after coroutines ran: its overflow is still the same error.
        Case{"main_stack_after_coroutines",
             "spawn caught(): run_coroutines(): try [ kplog(down(10000000)): ] catch [ "
             "kplog(lasterror()): ] kplog(down(10000000)):",
             crlf({kMessage, "500", kMessage}), kMessage + "\r\n", 1}),
    case_name);

// A try at every depth down to the bottom of a coroutine's stack: one near the bottom leaves
// almost no room above the overflow, and its catch still runs (or, deeper, the call that
// would have reached it overflows first and the outer try catches that).
TEST(CoroutineStackOverflow, TryAtEveryDepthCatches) {
    Outcome r = run_source(kFunctions +
                           "fn sweep() [ loop i in 1 to 4000 [ try [ kplog(nest(i)): ] catch [ "
                           "kplog(\"outer\"): ] ] kplog(\"done\"): ]\n"
                           "start [ spawn sweep(): run_coroutines(): ]\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exit_code, 0);
    // Each depth i logs either the message and i (the inner catch) or "outer".
    std::istringstream lines(r.out);
    std::string line;
    int inner = 0;
    int outer = 0;
    for (int i = 1; i <= 4000; ++i) {
        ASSERT_TRUE(std::getline(lines, line)) << "depth " << i;
        if (line == "outer\r") {
            ++outer;
            continue;
        }
        ASSERT_EQ(line, kMessage + "\r") << "depth " << i;
        ASSERT_TRUE(std::getline(lines, line));
        ASSERT_EQ(line, std::to_string(i) + "\r");
        ++inner;
    }
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(line, "done\r");
    // Both kinds happen, so the sweep crosses the bottom of the stack.
    EXPECT_GT(inner, 0);
    EXPECT_GT(outer, 0);
}

}  // namespace
}  // namespace kelpa::test
