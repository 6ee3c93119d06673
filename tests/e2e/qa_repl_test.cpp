// The REPL with the real checker and IR generator, for what a user types beyond single
// statements and expressions.
#include <gtest/gtest.h>

#include "tests/e2e/driver_toolbox.h"

namespace kelpa::test {
namespace {

// A `use` line brings a library's functions into the session: it goes in front of the
// `start` block, where functions may stand, and stays for later lines until .clear.
TEST(QaRepl, UseLinesBringInLibraries) {
    Toolbox box(FrontEnd::Real);
    box.write("mylib.kp", "fn twice(int x) -> int [ give x * 2: ]\n");
    Outcome r =
        box.kelpa({}, "use \"mylib.kp\":\ntwice(21)\nlet int q = \"x\":\n.clear\ntwice(1)\n");
    EXPECT_NE(r.out.find("=> 42\r\n"), std::string::npos) << r.out;
    // Diagnostics name the line as typed: the entry's first line is line 1.
    EXPECT_NE(r.err.find("line 1:13: error: let q: declared int but initializer is text\r\n"
                         "let int q = \"x\":\r\n"
                         "            ^\r\n"),
              std::string::npos)
        << r.err;
    // After .clear the library is gone: twice is an unknown function again, and the caret
    // points into the expression as typed.
    EXPECT_NE(r.err.find("line 1:1: error: call to twice(): no function, record or built-in "
                         "has this name\r\ntwice(1)\r\n^\r\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.exit_code, 0);
}

const std::string kNotSaved = "  (not saved to session state \xE2\x80\x94 fix and retry)\r\n";

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

// Every line runs once. A line that fails when run (or ends the program early with quit)
// shows its error once and leaves the session as the last successful line left it: what it
// changed and what it declared are gone.
TEST(QaRepl, LinesFailingAtRunTimeChangeNothing) {
    Toolbox box(FrontEnd::Real);
    Outcome r = box.kelpa({}, "let int n = 1:\nkplog(\"after\"):\n"
                              "n = 5: let int z = 10 / 0:\n10 / 0\nn = 6: quit(3):\nn\nz\n");
    EXPECT_EQ(r.out, std::string("Kelpa v1.0.0 \xE2\x80\x94 interactive REPL\r\n"
                                 "Type \".help\" for more information.\r\n\r\n"
                                 "kelpa> after\r\n") +
                         kNotSaved + "=> " + kNotSaved + "=> 1\r\n" +
                         "[kelpac] ERROR in 1/6  check (exit 1)\r\n" + kNotSaved +
                         "kelpa> kelpa> kelpa> Goodbye!\r\n");
    EXPECT_EQ(count(r.err, "runtime error: division by zero"), 2u) << r.err;
    EXPECT_NE(r.err.find("undeclared identifier: z"), std::string::npos) << r.err;
    EXPECT_EQ(r.exit_code, 0);
}

// The report of a runtime error names the line as the user typed it: the entry's own lines
// count from 1, and a line of a function typed earlier is quoted.
TEST(QaRepl, RuntimeErrorsNameTheLineAsTyped) {
    Toolbox box(FrontEnd::Real);
    Outcome r = box.kelpa({},
                          "let list xs = {1, 2}:\nkplog(xs{5}):\n"
                          "when 1 < 2 [\n    kplog(\"in\"):\n    kplog(xs{7}):\n]\n"
                          "fn item(list l, int i) -> int [\n    give l{i}:\n]\n"
                          "item(xs, 9)\n");
    EXPECT_EQ(r.err, crlf({"runtime error: index out of bounds", "  index 5, length 2",
                           "  at start (line 1)", "runtime error: index out of bounds",
                           "  index 7, length 2", "  at start (line 3)",
                           "runtime error: index out of bounds", "  index 9, length 2",
                           "  at item (earlier line \"give l{i}:\")",
                           "  at start (line 1)"}));
    EXPECT_EQ(r.exit_code, 0);
}

// An entry that leaves a bracket open goes on over the next lines, under the continuation
// prompt, until its brackets balance; loop, when, try and match are statements whether
// typed over several lines or on one.
TEST(QaRepl, CompoundStatementsOverSeveralLines) {
    struct Case {
        std::string input, out;  // each session's input fits one read: no continuation prompts
    };
    const Case cases[] = {
        {"loop i in 1 to 2 [\n    kplog(\"round\", i):\n]\n"
         "try [ let int q = toint(\"x\"): ] catch [ kplog(\"caught\"): ]\n",
         "round 1\r\nround 2\r\ncaught\r\n"},
        {"let text s = \"b [\":\n"
         "match s [\n  \"a\" [ kplog(\"is a\"): ]\n  else [ kplog(\"not a\"): ]\n]\n",
         "not a\r\n"},
        {"when 2 > 1 [\n kplog(\"yes\"):\n] else [\n kplog(\"no\"):\n]\nlen({1,\n2, 3})\n",
         "yes\r\n=> 3\r\n"},
    };
    for (const Case& c : cases) {
        Toolbox box(FrontEnd::Real);
        Outcome r = box.kelpa({}, c.input + ".exit\n");
        EXPECT_EQ(r.out, std::string("Kelpa v1.0.0 \xE2\x80\x94 interactive REPL\r\n"
                                     "Type \".help\" for more information.\r\n\r\nkelpa> ") +
                             c.out + "Goodbye!\r\n");
        EXPECT_EQ(r.err, "");
    }
}

// Typed line by line, each line of an open entry gets the continuation prompt.
TEST(QaRepl, ContinuationPrompt) {
    Toolbox box(FrontEnd::Real);
    platform::Command c;
    // One line per read: a pipe written by a shell loop that waits before each line.
    c.argv = {"/bin/sh", "-c",
              "for line in 'loop 2 [' 'kplog(\"hi\"):' ']' '.exit'; do sleep 1; "
              "echo \"$line\"; done | \"$0\"",
              box.tools() + "/kelpa"};
    c.out = platform::Stream::file(box.work("out"));
    c.err = platform::Stream::file(box.work("err"));
    c.env = {{"TEMP", box.temp()}, {"WINEDEBUG", "-all"}};
    ASSERT_EQ(platform::run(c).exit_code, 0);
    std::string out = platform::read_file(box.work("out")).value_or("");
    EXPECT_NE(out.find("kelpa>   ...>   ...> hi\r\nhi\r\nkelpa> Goodbye!\r\n"), std::string::npos)
        << out;
}

// Functions, records and enums typed in the REPL stay for the rest of the session (until
// .clear), and values of a record typed there keep their fields from line to line; one that
// does not build is not kept.
TEST(QaRepl, DeclarationsAreKept) {
    Toolbox box(FrontEnd::Real);
    Outcome r = box.kelpa({}, "fn twice(int x) -> int [ give x * 2: ]\n"
                              "rec Point [\n  int x:\n  text name:\n]\nenum Color [ Red: Blue: ]\n"
                              "fn broken() -> int [ give \"x\": ]\n"
                              "let Point p = Point(twice(4), \"p\"):\nlet Color c = Color.Blue:\n"
                              "p.x = p.x + 1:\nkplog(p, c):\nbroken()\n.clear\ntwice(1)\n");
    EXPECT_NE(r.out.find("kelpa> [kelpac] ERROR in 1/6  check (exit 1)\r\n" + kNotSaved +
                         "Point(x: 9, name: p) 1\r\n[kelpac] ERROR in 1/6  check (exit 1)\r\n" +
                         kNotSaved + "(session state cleared)\r\n[kelpac] ERROR"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(count(r.err, "call to broken()"), 1u) << r.err;
    EXPECT_EQ(count(r.err, "call to twice()"), 1u) << r.err;
}

// Diagnostics count the lines of the entry as typed, in the caret form of the drivers.
TEST(QaRepl, DiagnosticsNameTheTypedLine) {
    Toolbox box(FrontEnd::Real);
    Outcome r = box.kelpa({}, "let int n = 1:\nloop 2 [\n  n = n + 1:\n  let int k = \"x\":\n]\n");
    EXPECT_EQ(r.err, crlf({"line 3:13: error: let k: declared int but initializer is text",
                           "let int k = \"x\":", "            ^"}));
    EXPECT_NE(r.out.find("[kelpac] ERROR in 1/6  check (exit 1)\r\n" + kNotSaved),
              std::string::npos)
        << r.out;
}

}  // namespace
}  // namespace kelpa::test
