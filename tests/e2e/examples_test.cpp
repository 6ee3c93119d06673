// The example programs in examples/ build from their own folder and print what they show.
#include <gtest/gtest.h>

#include "platform/files.h"
#include "tests/e2e/std_programs.h"

namespace kelpa::test {
namespace {

// One row of the table below. It has no field for standard error or the exit code because the test
// body demands an empty error stream and exit code 0 from every example.
struct Example {
    const char* file;
    std::vector<std::string> args;
    // Compared byte for byte, so each line needs its CR LF; the rows get it from crlf().
    std::string out;
    std::string input = "";  // standard input
};

// googletest finds this by argument-dependent lookup, so it must stay in Example's own namespace.
// Without it a failing row would be shown as a dump of the struct's raw bytes.
void PrintTo(const Example& e, std::ostream* os) {
    *os << e.file;
}

// Holds no state: each row makes its own Workspace in the test body, so rows can run in any order
// or alone.
class Examples : public ::testing::TestWithParam<Example> {};

TEST_P(Examples, PrintWhatTheyShow) {
    const Example& e = GetParam();
    std::string path = std::string(KELPA_SOURCE_DIR) + "/examples/" + e.file;
    // The example is read from the source tree when the test runs, so an edit to it takes effect
    // without rebuilding this test.
    auto source = platform::read_file(path);
    // A fatal check, since the next steps dereference the optional; the message names the path
    // that could not be read.
    ASSERT_TRUE(source) << path;
    Workspace ws;
    Outcome r = run_kelpa(ws, *source, e.args, e.input);
    // These three checks are non-fatal, so a program that stops early shows its partial output,
    // its error text and its exit code in one report.
    EXPECT_EQ(r.out, e.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exit_code, 0);
}

// A row's output must match the example file exactly, so changing what an example prints means
// changing its row too. The 02_add.kp example appears twice, once on its built-in numbers and once
// with 20 and 22 from the command line.
INSTANTIATE_TEST_SUITE_P(
    All, Examples,
    ::testing::Values(
        Example{"01_hello.kp", {}, crlf({"Hello, world!"})},
        Example{"02_add.kp", {}, crlf({"2 + 3 = 5", "2 times 3 is 6"})},
        Example{"02_add.kp", {"20", "22"}, crlf({"20 + 22 = 42", "20 times 22 is 440"})},
        Example{"03_list.kp",
                {},
                crlf({"fruits: {pear, apple, fig, banana}", "how many: 4 first: pear last: banana",
                      "- PEAR", "- APPLE", "- KIWI", "- BANANA",
                      "sorted: apple, banana, kiwi, pear", "has kiwi: 1 at 2",
                      "numbers: {5, 3, 8, 1} sum: 17", "words: {one, two, three}"})},
        Example{"04_forloop.kp",
                {},
                crlf({"up: 1 2 3 4 5",
                      "down: 5 4 3 2 1",
                      "odd: 1 3 5 7 9",
                      "again",
                      "again",
                      "again",
                      "kept: 1 2 4 5 7 8 10",
                      "1",
                      "2",
                      "Fizz",
                      "4",
                      "Buzz",
                      "Fizz",
                      "7",
                      "8",
                      "Fizz",
                      "Buzz",
                      "11",
                      "Fizz",
                      "13",
                      "14",
                      "FizzBuzz"})},
        Example{"05_objects_functions_trycatch.kp",
                {},
                crlf({"Ada has 150", "each of 3 gets 50", "caught: runtime error: division by zero",
                      "caught: runtime error: index out of bounds",
                      "caught: runtime error: text is not a number", "still running"})},
        Example{"06_class_style.kp",
                {},
                crlf({"numbers holds 3", "popped 3 then 2", "numbers holds 1", "light: red",
                      "light: green", "light: yellow", "light: red"})},
        Example{"07_map_float.kp",
                {},
                crlf({"apple 10", "pear 7", "kinds: 2 has fig: 0", "stock value: 6",
                      "a third: 0.333333 two thirds: 0.666667", "rounded down: 7 as float: 3.5",
                      "parsed: 5.5 as text: 1.5"})},
        // A blank line is counted, and the end of the input ends the loop.
        Example{"08_lines.kp", {}, crlf({"1: a", "2: ", "3: b", "3 lines, 1 blank"}), "a\n\nb\n"},
        Example{"demo.kp",
                {},
                crlf({"words: 12",
                      "and...   1",
                      "brown.   1",
                      "dog...   1",
                      "end...   1",
                      "fox...   1",
                      "jumps.   1",
                      "lazy..   1",
                      "over..   1",
                      "quick.   1",
                      "the...   3",
                      "the appears 3 times, first at 0",
                      "quick brown fox jumps over lazy dog and end",
                      "SHOUT quiet desserts",
                      "[padded]",
                      "c+b+a",
                      "primes: {2, 3, 5, 7, 11, 13, 17, 19, 23, 29}",
                      "2^10 = 1024 isqrt(1000) = 31",
                      "gcd(84, 36) = 12 lcm(4, 6) = 12",
                      "dice: 2 1 4 3 4 3"})},
        Example{"demo2.kp",
                {},
                crlf({"> [milk]", "> [bread]", "> [eggs]", "3 lines, the longest has 5 letters",
                      "could not read: runtime error: cannot open file", "hello from a coroutine",
                      "countdown 3", "goodbye from a coroutine", "countdown 2", "countdown 1",
                      "all coroutines done"})}),
    [](const auto& info) {
        // Test names may hold only letters, digits and underscores, so the name is cut at the
        // first dot: "01_hello.kp" becomes "01_hello".
        std::string name = info.param.file;
        name = name.substr(0, name.find('.'));
        // Keeps names unique, which googletest requires: the two 02_add.kp rows become "02_add"
        // and "02_add_with_args". A second row with arguments for the same file would clash and
        // need another suffix.
        if (!info.param.args.empty()) name += "_with_args";
        return name;
    });

}  // namespace
}  // namespace kelpa::test
