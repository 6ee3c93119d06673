// kplower as a process: its prompt, the path line, the IR on standard output, diagnostics,
// exit codes, and `use` files found beside the source folder or beside the tool.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/files.h"
#include "platform/platform.h"
#include "tests/e2e/harness.h"

namespace kelpa::test {
namespace {

// The prompt goes to the error stream, which leaves standard output to the IR alone. Expected
// error texts in these tests therefore begin with it.
const std::string kPrompt = "[err] Kelpa file to compile: \r\n";

TEST(KplowerTool, WritesTheIrOfTheFileNamedOnStandardInput) {
    Workspace ws;
    std::string path = ws.write("with space.kp", "start [ kplog(\"hi\"): ]\n");
    // The path may end in LF, CRLF, the end of input or an extra blank line, and the space in the
    // file name must not split it.
    for (std::string line : {path + "\n", path + "\r\n", path, path + "\r\n\r\n"}) {
        Outcome r = run_tool("kplower", line);
        EXPECT_EQ(r.out, crlf({"main", "STR hi", "LOG info 1", "HALT", "end"})) << line;
        EXPECT_EQ(r.err, kPrompt);
        EXPECT_EQ(r.exit_code, 0);
    }
}

TEST(KplowerTool, MissingFilesStopWithNothingOnStandardOutput) {
    Workspace ws;
    std::string uses_missing =
        ws.write("a.kp", "fn f() [ ]\nuse \"" + ws.path("gone.kp") + "\":\n");
    // The second input exists but uses a file that does not. Its function f stands before the use
    // line, so the empty output shows that no IR is written before the used file is found missing.
    for (std::string input : {ws.path("nope.kp") + "\n", uses_missing + "\n", std::string("\n"),
                              ws.dir().string() + "\n"}) {
        Outcome r = run_tool("kplower", input);
        EXPECT_EQ(r.out, "") << input;
        EXPECT_EQ(r.err, kPrompt + "runtime error: cannot open file\r\n") << input;
        EXPECT_EQ(r.exit_code, 1) << input;
    }
}

TEST(KplowerTool, SyntaxErrorsAreReportedAndTheRunSucceeds) {
    Workspace ws;
    std::string path = ws.write("bad.kp", "x = 1 y = 2:\nstart [ stop: ]\n");
    Outcome r = run_tool("kplower", path + "\n");
    EXPECT_EQ(r.out, crlf({"CONST 1", "STORE x", "CONST 2", "STORE y", "main", "HALT", "end"}));
    // Positions count tokens from 1: x = 1 y puts y at 4, and after = 2 : start [ the stop is
    // token 10. Lowering goes on past both errors, so both assignments are in the IR and the stop
    // leaves nothing there.
    EXPECT_EQ(r.err, kPrompt + "[err] irgen: expected ':' at pos 4 got y\r\n" +
                         "[err] irgen: 'stop' outside a loop at pos 10\r\n");
    EXPECT_EQ(r.exit_code, 0);
}

TEST(KplowerTool, NestingTooDeepFails) {
    Workspace ws;
    std::string path = ws.write("deep.kp", "x = " + std::string(200000, '(') + "1:");
    Outcome r = run_tool("kplower", path + "\n");
    EXPECT_EQ(r.exit_code, 1);
    // The tokens x and = come first, so parenthesis n is token n + 2. Position 259 is thus
    // parenthesis 257, the first beyond the limit of 256.
    EXPECT_EQ(r.err, kPrompt + "[err] irgen: nesting deeper than 256 levels at pos 259\r\n");
}

TEST(KplowerTool, UseNamesResolveFromTheCurrentFolderThenBesideTheTool) {
    // A copy of the tool in its own folder, with a library file beside it.
    Workspace tool_dir;
    std::filesystem::copy_file(bin_dir() + "/kplower", tool_dir.path("kplower"));
    tool_dir.write("lib.kp", "fn from_tool() [ ]\nstart [ kplog(\"lib main\"): ]\n");

    Workspace project;
    std::string main = project.write("main.kp",
                                     "use \"lib.kp\":\nuse \"local.kp\":\nuse \"lib.kp\":\n"
                                     "start [ ]\n");
    project.write("local.kp", "fn local() [ ]\n");
    // The working folder is the project, which has local.kp but not yet lib.kp, so lib.kp can only
    // come from beside the copied tool. Although it is used twice, from_tool appears once, and its
    // start block is left out.
    Outcome r = run_host({tool_dir.path("kplower")}, main + "\n", project.dir().string());
    EXPECT_EQ(r.out, crlf({"fn from_tool int", "RETN", "end", "fn local int", "RETN", "end", "main",
                           "HALT", "end"}));
    EXPECT_EQ(r.exit_code, 0);

    // A file of that name in the current folder comes first.
    project.write("lib.kp", "fn from_cwd() [ ]\n");
    r = run_host({tool_dir.path("kplower")}, main + "\n", project.dir().string());
    EXPECT_EQ(r.out.substr(0, r.out.find("\r\n")), "fn from_cwd int");
}

TEST(KplowerTool, AFailedWriteIsAFailure) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this host";
    Workspace ws;
    std::string path = ws.write("p.kp", "start [ kplog(\"hi\"): ]\n");
    // The command is put together by hand because standard output has to go to /dev/full, where
    // writes fail for lack of space.
    platform::Command command;
    command.argv = {bin_dir() + "/kplower"};
    command.in = platform::Stream::from_text(path + "\n");
    command.out = platform::Stream::file("/dev/full");
    command.err = platform::Stream::file(ws.path("err"));
    EXPECT_EQ(platform::run(command).exit_code, 1);
    EXPECT_EQ(platform::read_file(ws.path("err")).value_or(""),
              kPrompt + "[err] irgen: cannot write the IR to standard output\r\n");
}

TEST(KplowerTool, EmptySourceWritesNothing) {
    Workspace ws;
    Outcome r = run_tool("kplower", ws.write("empty.kp", "") + "\n");
    // An empty source gives no main block either, whereas an empty start block still gives main,
    // HALT and end.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, kPrompt);
    EXPECT_EQ(r.exit_code, 0);
}

}  // namespace
}  // namespace kelpa::test
