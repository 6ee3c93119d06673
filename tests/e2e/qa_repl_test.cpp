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
    EXPECT_NE(r.err.find("[err] [type error] line 1: let q: declared int but initializer is "
                         "text near :\r\n"),
              std::string::npos)
        << r.err;
    // After .clear the library is gone: twice is an unknown function again.
    EXPECT_NE(r.err.find("call to twice(): no function, record or built-in has this name"),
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

// A statement that builds but fails when run shows its error once and is not kept, so the
// lines after it run normally; an expression that fails is only shown.
TEST(QaRepl, StatementsFailingAtRunTimeAreNotKept) {
    Toolbox box(FrontEnd::Real);
    Outcome r = box.kelpa({}, "let int z = 10 / 0:\nkplog(\"after\"):\n10 / 0\nquit(3):\n1 + 1\n");
    EXPECT_EQ(r.out, std::string("Kelpa v1.0.0 \xE2\x80\x94 interactive REPL\r\n"
                                 "Type \".help\" for more information.\r\n\r\n"
                                 "kelpa> ") +
                         kNotSaved + "after\r\nafter\r\n=> " + "after\r\n" + kNotSaved +
                         "after\r\n=> 2\r\nkelpa> kelpa> kelpa> Goodbye!\r\n");
    EXPECT_EQ(count(r.err, "runtime error: division by zero"), 2u) << r.err;
    EXPECT_EQ(r.exit_code, 0);
}

// The report of a runtime error names the line as the user typed it: the entry's own lines
// count from 1, and a kept statement is quoted.
TEST(QaRepl, RuntimeErrorsNameTheLineAsTyped) {
    Toolbox box(FrontEnd::Real);
    box.write("data.txt", "12");
    Outcome r = box.kelpa({},
                          "let list xs = {1, 2}:\nkplog(xs{5}):\n"
                          "when 1 < 2 [\n    kplog(\"in\"):\n    kplog(xs{7}):\n]\n"
                          "let text d = readfile(\"data.txt\"):\n"
                          "system(\"del data.txt\"):\n1 + 1\n");
    EXPECT_EQ(r.err, crlf({"runtime error: index out of bounds", "  index 5, length 2",
                           "  at start (line 1)", "runtime error: index out of bounds",
                           "  index 7, length 2", "  at start (line 3)",
                           "runtime error: cannot open file", "  file \"data.txt\": no such file",
                           "  at start (earlier line \"let text d = readfile(\"data.txt\"):\")"}));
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
         "round 1\r\nround 2\r\nround 1\r\nround 2\r\ncaught\r\n"},
        {"let text s = \"b [\":\n"
         "match s [\n  \"a\" [ kplog(\"is a\"): ]\n  else [ kplog(\"not a\"): ]\n]\n",
         "not a\r\n"},
        {"when 2 > 1 [\n kplog(\"yes\"):\n] else [\n kplog(\"no\"):\n]\nlen({1,\n2, 3})\n",
         "yes\r\nyes\r\n=> 3\r\n"},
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

// Declarations get one sentence instead of parse errors, and nothing is built.
TEST(QaRepl, DeclarationsAreExplained) {
    Toolbox box(FrontEnd::Real);
    const std::string hint =
        "  fn, rec and enum cannot be typed here: the REPL runs statements (ending with ':') and "
        "expressions; put declarations in a .kp file and bring them in with use \"file.kp\":\r\n";
    Outcome r =
        box.kelpa({},
                  "fn twice(int x) -> int [ give x * 2: ]\nrec Point [\nenum Color [ Red ]\n"
                  "kplog(\"still here\"):\n");
    EXPECT_NE(r.out.find("kelpa> " + hint + hint + hint + "still here\r\n"), std::string::npos)
        << r.out;
    EXPECT_EQ(r.err, "");
}

// Diagnostics count the lines of the entry as typed; a line kept earlier is quoted.
TEST(QaRepl, DiagnosticsNameTheTypedLine) {
    Toolbox box(FrontEnd::Real);
    Outcome r = box.kelpa({}, "let int n = 1:\nloop 2 [\n  n = n + 1:\n  let int k = \"x\":\n]\n");
    EXPECT_EQ(r.err,
              "[err] [type error] line 3: let k: declared int but initializer is text "
              "near :\r\n");
    EXPECT_NE(r.out.find("[kelpac] ERROR in 1/6  check (exit 1)\r\n" + kNotSaved),
              std::string::npos)
        << r.out;
}

}  // namespace
}  // namespace kelpa::test
