// The drivers with the whole real toolchain: kpverify, kplower, kpfold, kpemit, nasm and
// lld-link, and the programs run under wine.
#include <gtest/gtest.h>

#include "tests/e2e/driver_toolbox.h"

namespace kelpa::test {
namespace {

TEST(Pipeline, KelpacBuildsAProgramThatRuns) {
    Toolbox box(FrontEnd::Real);
    box.write("src/hello.kp", "start [\n    let text m = \"hello world\":\n    kplog(m):\n]\n");
    Outcome r = box.kelpac("\"src/hello.kp\"\n");
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(run_exe(box.work("src/hello.exe")).out, "hello world\r\n");
    EXPECT_EQ(build_files(box), std::vector<std::string>{});
}

TEST(Pipeline, CheckerDiagnosticsReachTheUser) {
    Toolbox box(FrontEnd::Real);
    box.write("bad.kp", "start [\n    let int x = \"s\":\n]\n");
    Outcome r = box.kelpac("bad.kp\n");
    EXPECT_EQ(r.out,
              crlf({"[kelpac] source : bad.kp", "[kelpac] output : bad.exe", "[kelpac] -------",
                    "[kelpac] 1/6  check", "[kelpac] ERROR in 1/6  check (exit 1)"}));
    EXPECT_EQ(r.err, crlf({"[err] Source (.kp): ",
                           "bad.kp:2:17: error: let x: declared int but initializer is text",
                           "    let int x = \"s\":", "                ^"}));
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_FALSE(std::filesystem::exists(box.work("bad.exe")));
}

// Arguments with spaces arrive as one argument each; the program's status is kelpa's.
TEST(Pipeline, KelpaRunsWithArgumentsAndPassesOnTheExitStatus) {
    Toolbox box(FrontEnd::Real);
    box.write("args.kp",
              "start [\n    let int n = argc():\n    kplog(n):\n"
              "    loop i in 0 to n - 1 [\n        kplog(argv(i)):\n    ]\n    quit(3):\n]\n");
    Outcome r = box.kelpa({"args.kp", "an argument", "two"});
    EXPECT_EQ(r.out, crlf({"2", "an argument", "two"}));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(build_files(box), std::vector<std::string>{});
}

// The help text's own example, then state replayed, cleared, and a type error not saved.
// Built programs take the command line in UTF-8: a non-ASCII argument keeps its bytes.
TEST(Pipeline, NonAsciiArgumentsKeepTheirText) {
    Toolbox box(FrontEnd::Real);
    box.write("echo.kp", "start [ kplog(argv(0), len(argv(0))): ]\n");
    Outcome r = box.kelpa({"echo.kp", "na\xC3\xAFve"});
    EXPECT_EQ(r.out, "na\xC3\xAFve 6\r\n");
    EXPECT_EQ(r.exit_code, 0);
}

// A double quote inside an argument, with or without spaces around it, and backslashes
// before a quote or at the end reach the program as they were given.
TEST(Pipeline, ArgumentsWithQuotesArriveIntact) {
    Toolbox box(FrontEnd::Real);
    box.write(
        "args.kp",
        "start [\n    loop i in 0 to argc() - 1 step 1 [ kplog(\"[\" + argv(i) + \"]\"): ]\n]\n");
    const std::vector<std::string> args = {"say \"hi\"", "c\"d", "\"",        "a b\\",
                                           "C:\\dir\\",  "\\\"", "x\\\\\"y z"};
    std::vector<std::string> command = {"args.kp"};
    command.insert(command.end(), args.begin(), args.end());
    Outcome r = box.kelpa(command);
    std::string expected;
    for (const std::string& arg : args) expected += "[" + arg + "]\r\n";
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.exit_code, 0);
}

TEST(Pipeline, ReplSession) {
    Toolbox box(FrontEnd::Real);
    Outcome r = box.kelpa({},
                          "let text m = \"hello world\": kplog(m):\nm\n"
                          "let int k = \"x\":\nkplog(k):\n.clear\nm\n.exit\n");
    const std::string not_saved = "  (not saved to session state \xE2\x80\x94 fix and retry)";
    EXPECT_EQ(r.out,
              crlf({"Kelpa v1.0.0 \xE2\x80\x94 interactive REPL",
                    "Type \".help\" for more information.", "", "kelpa> hello world",
                    "=> hello world", "[kelpac] ERROR in 1/6  check (exit 1)", not_saved,
                    "[kelpac] ERROR in 1/6  check (exit 1)", not_saved, "(session state cleared)",
                    "[kelpac] ERROR in 1/6  check (exit 1)", not_saved, "Goodbye!"}));
    EXPECT_EQ(r.err, crlf({"line 1:13: error: let k: declared int but initializer is text",
                           "let int k = \"x\":", "            ^",
                           "line 1:7: error: undeclared identifier: k", "kplog(k):", "      ^",
                           "line 1:1: error: undeclared identifier: m", "m", "^"}));
    EXPECT_EQ(r.exit_code, 0);
}

}  // namespace
}  // namespace kelpa::test
