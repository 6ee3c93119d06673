// What kelpac shows for a program the checker refuses: each mistake once, as
// file:line:col: error: message, the source line, a caret under the column and a hint where
// the fix is plain, for the main file and for used files alike.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/e2e/driver_toolbox.h"

namespace kelpa::test {
namespace {

// Gives kelpac programs with mistakes and compares its messages to the character. A case lists the
// expected error lines; the test sets up a toolbox with the program, a library that has a mistake
// of its own and std.kp, runs kelpac and compares the whole error stream, so an extra or repeated
// message fails as surely as a missing one. A separate test covers the limit on how many errors
// are shown.
constexpr const char* kPrompt = "[err] Source (.kp): \r\n";

struct Typo {
    const char* name;
    // Written anew for each case, so line and column numbers in the messages count from the start
    // of this text.
    std::string source;                 // prog.kp
    // Without line ends, which the test adds. The word TOOLS may stand in for a folder known only
    // at run time.
    std::vector<std::string> shown;     // the error stream after the prompt, line by line
};

// googletest finds this overload by the type of its argument and uses it to print a parameter, so
// reports show the short name and not the contents of the struct.
void PrintTo(const Typo& t, std::ostream* os) {
    *os << t.name;
}

class Typos : public ::testing::TestWithParam<Typo> {};

TEST_P(Typos, GiveOneErrorAtTheMistake) {
    const Typo& t = GetParam();
    Toolbox box(FrontEnd::Real);
    box.write("prog.kp", t.source);
    // Present in every case but of interest only to programs that use it. It parses, yet "n" + n
    // is text while twice() promises an int. In used_file_missing the expected output has nothing
    // about this mistake: the file that can't be opened is the only error shown.
    box.write("lib.kp", "fn twice(int n) -> int [\n    give \"n\" + n:\n]\n");
    // std.kp has to lie in the tools folder, where libraries are looked for, so that the hint for
    // join() can name it. The program of that case doesn't use it, which is the mistake under
    // test.
    std::filesystem::copy_file(bin_dir() + "/std.kp", box.tools() + "/std.kp");
    Outcome r = box.kelpac("prog.kp\n");
    std::string shown;
    // kelpac ends its lines with CRLF, the last one included.
    for (const std::string& line : t.shown) shown += line + "\r\n";
    // TOOLS stands for the folder of the tools, where libraries such as std.kp lie.
    if (std::size_t at = shown.find("TOOLS"); at != std::string::npos) {
        // 5 is the length of TOOLS. Only the first occurrence is replaced, so a case can use the
        // word once.
        shown.replace(at, 5, box.tools());
    }
    // Equality over the whole stream is what proves that each mistake is told once and that no
    // follow-up errors come after it.
    EXPECT_EQ(r.err, kPrompt + shown);
    // Looks at the last message of kelpac only, from its final [kelpac] to the end. It must name
    // the first of the six steps, so nothing was lowered or built after the refusal.
    EXPECT_EQ(r.out.substr(r.out.rfind("[kelpac]")), "[kelpac] ERROR in 1/6  check (exit 1)\r\n");
    EXPECT_EQ(r.exit_code, 1);
}

// Columns count from 1 and a tab counts as one. In stray_symbol_names_no_kind the tab is column 1,
// kplog(1) takes 2 to 9 and the space 10, so # is at 11; the caret line repeats the tab, which
// keeps the caret under the # at any tab width. A missing colon is reported just past the end of
// its line: the 17 characters of the let line put it at column 18.
INSTANTIATE_TEST_SUITE_P(
    Kelpac, Typos,
    ::testing::Values(
        Typo{"for_loop",
             "start [\n    for i in 1 to 3 [\n        kplog(i):\n    ]\n    kplog(2):\n]\n",
             {"prog.kp:2:5: error: syntax error: 'for' is no statement of Kelpa",
              "    for i in 1 to 3 [", "    ^",
              "hint: loops are written: loop i in 1 to 10 [ ... ] or loop x in xs [ ... ]"}},
        Typo{"assignment_in_a_condition",
             "start [\n    let int x = 3:\n    when x = 3 [\n        kplog(x):\n    ]\n]\n",
             {"prog.kp:3:12: error: syntax error: '=' in a condition", "    when x = 3 [",
              "           ^", "hint: did you mean '=='?"}},
        Typo{"brackets_for_an_item",
             "start [\n    let list xs = {1, 2}:\n    kplog(xs[0]):\n    kplog(xs{1}):\n]\n",
             {"prog.kp:3:13: error: syntax error: items are read with braces, not brackets",
              "    kplog(xs[0]):", "            ^", "hint: write xs{0}"}},
        Typo{"missing_colon_at_the_end_of_a_line",
             "start [\n    let int y = 2\n    kplog(y):\n]\n",
             {"prog.kp:2:18: error: syntax error: expected ':' at the end of the line",
              "    let int y = 2", "                 ^"}},
        Typo{"unterminated_text",
             "start [\n    kplog(\"hello):\n    kplog(1):\n]\n",
             {"prog.kp:2:11: error: syntax error: unterminated text: the closing quote is missing",
              "    kplog(\"hello):", "          ^",
              "hint: a text ends at the next \" on its line; write \\\" for a quote inside it"}},
        Typo{"text_closed_by_the_next_lines_quote",
             "start [\n    kplog(\"hello):\n    kplog(\"world\"):\n]\n",
             {"prog.kp:2:11: error: syntax error: unterminated text: the closing quote is missing",
              "    kplog(\"hello):", "          ^",
              "hint: a text ends at the next \" on its line; write \\\" for a quote inside it"}},
        Typo{"redeclared_function",
             "fn f() [ kplog(1): ]\n\nfn f() [ kplog(2): ]\nstart [ f(): ]\n",
             {"prog.kp:3:4: error: function f() is already declared (first at prog.kp:1)",
              "fn f() [ kplog(2): ]", "   ^"}},
        Typo{"variable_declared_twice_in_one_block",
             "fn f(int n) [\n    let int a = n:\n    kplog(a):\n    let int a = 2:\n]\n"
             "start [ f(1): ]\n",
             {"prog.kp:4:13: error: variable a is already declared in this function (first at "
              "prog.kp:2)",
              "    let int a = 2:", "            ^",
              "hint: assign a new value with a = value: or choose another name"}},
        Typo{"variable_declared_again_with_another_type",
             "fn f(int n) [\n    let int a = n:\n    kplog(a):\n    let text a = \"x\":\n]\n"
             "start [ f(1): ]\n",
             {"prog.kp:4:14: error: variable a is already declared in this function as int "
              "(first at prog.kp:2)",
              "    let text a = \"x\":", "             ^",
              "hint: assign a new value with a = value: or choose another name"}},
        Typo{"parameter_declared_again",
             "fn f(int n) [\n    fix n = 2:\n]\nstart [ f(1): ]\n",
             {"prog.kp:2:9: error: variable n is already declared in this function (first at "
              "prog.kp:1)",
              "    fix n = 2:", "        ^",
              "hint: assign a new value with n = value: or choose another name"}},
        Typo{"std_function_without_use",
             "start [\n    kplog(join({\"a\"}, \",\")):\n]\n",
             {"prog.kp:2:11: error: call to join(): no function, record or built-in has this "
              "name",
              "    kplog(join({\"a\"}, \",\")):", "          ^",
              "hint: join() is in std.kp: add use \"std.kp\": at the top of the file"}},
        Typo{"let_without_a_type",
             "start [\n    let total = 5:\n    kplog(total):\n]\n",
             {"prog.kp:2:9: error: syntax error: 'let' needs a type before the name",
              "    let total = 5:", "        ^",
              "hint: write let int total = ...: (or fix total = ...: for a value that never "
              "changes)"}},
        Typo{"unknown_word_before_a_value",
             "start [\n    print \"hi\":\n]\n",
             {"prog.kp:2:11: error: syntax error: unexpected \"hi\" after 'print'",
              "    print \"hi\":", "          ^",
              "hint: a call puts its arguments in parentheses: print(...)"}},
        Typo{"stray_symbol_names_no_kind",
             "start [\n\tkplog(1) # 2:\n]\n",
             {"prog.kp:2:11: error: syntax error: expected ':'", "\tkplog(1) # 2:",
              "\t         ^"}},
        Typo{"mistake_in_a_used_file",
             "use \"lib.kp\":\nstart [\n    kplog(twice(2)):\n]\n",
             {"lib.kp:2:10: error: give: function returns int but expression is text",
              "    give \"n\" + n:", "         ^"}},
        Typo{"used_file_missing",
             "use \"lib.kp\":\n// the next one is misspelt\nuse \"lbi.kp\":\nstart [ kplog(1): ]\n",
             {"prog.kp:3:1: error: cannot open the used file \"lbi.kp\"", "use \"lbi.kp\":", "^",
              "hint: looked for it at lbi.kp (from the current folder), TOOLS/lbi.kp"}},
        Typo{"independent_mistakes_each_once",
             "start [\n    let int a = \"x\":\n    for i in xs [ kplog(i): ]\n    kplog(b):\n]\n",
             {"prog.kp:2:17: error: let a: declared int but initializer is text",
              "    let int a = \"x\":", "                ^",
              "prog.kp:3:5: error: syntax error: 'for' is no statement of Kelpa",
              "    for i in xs [ kplog(i): ]", "    ^",
              "hint: loops are written: loop i in 1 to 10 [ ... ] or loop x in xs [ ... ]",
              "prog.kp:4:11: error: undeclared identifier: b", "    kplog(b):", "          ^"}}));

// Past twenty errors, one line tells how many more there were.
TEST(CompileErrors, AfterTwentyOneLineCountsTheRest) {
    Toolbox box(FrontEnd::Real);
    std::string source = "start [\n";
    for (int i = 0; i < 23; ++i) source += "    kplog(v" + std::to_string(i) + "):\n";
    box.write("many.kp", source + "]\n");
    Outcome r = box.kelpac("many.kp\n");
    std::string_view err = r.err;
    EXPECT_NE(err.find("many.kp:21:11: error: undeclared identifier: v19\r\n"), std::string::npos);
    // Neither a message nor a quoted source line may mention the twenty-first name.
    EXPECT_EQ(err.find("v20"), std::string::npos);
    // The count follows the caret of the last error shown, ten spaces in for column 11, and ends
    // the stream: 23 - 20 = 3.
    EXPECT_TRUE(err.ends_with("\r\n          ^\r\n3 more errors were found and not shown\r\n")) << err;
    EXPECT_EQ(r.exit_code, 1);
}

}  // namespace
}  // namespace kelpa::test
