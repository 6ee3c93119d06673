// A program whose recursion overflows its stack ends with the runtime error "stack overflow",
// which a `try` catches like any other, instead of dying without a word.
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/harness.h"

namespace kelpa::test {
namespace {

const std::string kDown =
    "fn down(int n) -> int [ when n == 0 [ give 0: ] give 1 + down(n - 1): ]\n"
    "fn nest(int n) -> int [ when n == 0 [ try [ kplog(down(10000000)): ] catch [ "
    "kplog(lasterror()): ] give 0: ] give 1 + nest(n - 1): ]\n";
const std::string kMessage = "runtime error: stack overflow";

// `program` holds the body of the start block.
using Case = ProgramCase;

class StackOverflow : public ::testing::TestWithParam<Case> {};

TEST_P(StackOverflow, EndsAsTheStackOverflowError) {
    const Case& c = GetParam();
    expect_outcome(run_source(kDown + "start [ " + c.program + " ]\n"), c);
}

INSTANTIATE_TEST_SUITE_P(
    Runtime, StackOverflow,
    ::testing::Values(
        // Recursion of an ordinary depth still works; the overflow prints only the message.
        Case{"uncaught", "kplog(down(1000)): kplog(down(10000000)): kplog(\"not reached\"):",
             crlf({"1000"}), kMessage + "\r\n", 1},
        // The catch runs on the stack the try saved, with the message as the last error, and
        // the program goes on recursing normally afterwards.
        Case{"caught",
             "try [ kplog(down(10000000)): ] catch [ kplog(lasterror()): ] "
             "kplog(down(1000)): quit(3):",
             crlf({kMessage, "1000"}), "", 3},
        // A second overflow after a caught one is reported again, not a crash.
        Case{"caught_then_uncaught",
             "try [ kplog(down(10000000)): ] catch [ kplog(lasterror()): ] "
             "kplog(down(10000000)):",
             crlf({kMessage}), kMessage + "\r\n", 1},
        // A try deep in a recursion: the frames above it still hold their values when the
        // catch runs and the calls return through them.
        Case{"caught_deep_inside", "kplog(nest(20000)):", crlf({kMessage, "20000"}), "", 0},
        Case{"caught_twice",
             "loop 2 [ try [ kplog(down(10000000)): ] catch [ kplog(lasterror()): ] ] "
             "kplog(\"done\"):",
             crlf({kMessage, kMessage, "done"}), "", 0}),
    case_name);

// The other runtime errors and a normal exit do not pass through the overflow handler.
TEST(StackOverflow, OtherErrorsAndExitsUnchanged) {
    Outcome div = run_source("start [ let int z = 0: kplog(1): kplog(5 / z): ]\n");
    EXPECT_EQ(div.out, crlf({"1"}));
    EXPECT_EQ(div.err, "runtime error: division by zero\r\n");
    EXPECT_EQ(div.exit_code, 1);

    Outcome quit = run_source("start [ kplog(\"hi\"): quit(7): ]\n");
    EXPECT_EQ(quit.out, crlf({"hi"}));
    EXPECT_EQ(quit.err, "");
    EXPECT_EQ(quit.exit_code, 7);
}

}  // namespace
}  // namespace kelpa::test
