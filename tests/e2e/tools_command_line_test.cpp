// Every program of the toolchain answers --help, --version and an unknown option alike, and
// does nothing else then: no prompt, no input read, no build, nothing installed or removed.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/files.h"
#include "platform/platform.h"
#include "tests/e2e/harness.h"

namespace kelpa::test {
namespace {
namespace fs = std::filesystem;

const std::string kCompilerVersion = crlf({"Kelpa Compiler v1.0.0", "Target: Windows x86-64"});

struct ToolCase {
    const char* name;  // the program in the tools folder
    std::string version;
};

void PrintTo(const ToolCase& c, std::ostream* os) {
    *os << c.name;
}

// Every file below `dir`, as paths relative to it, sorted.
std::vector<std::string> tree(const fs::path& dir) {
    std::vector<std::string> paths;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        paths.push_back(fs::relative(entry.path(), dir).string());
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

class EveryTool : public ::testing::TestWithParam<ToolCase> {
  protected:
    void SetUp() override {
        ws_.write("home/.profile", "# mine\n");
        ws_.write("data/Kelpa/kelpa", "an installation that uninstall would remove");
        ws_.write("temp/.keep", "");
        ws_.write("work/prog.kp", "start [\n    kplog(\"hi\"):\n]\n");
        ws_.write("work/prog.ir", "main\nHALT\nend\n");
        before_ = tree(ws_.dir());
    }

    // The tool with `arg`, a "y" and a source path waiting on its input, and its home,
    // install and temporary folders inside the workspace.
    Outcome run(const std::string& arg) {
        platform::Command c;
        c.argv = {bin_dir() + "/" + GetParam().name, arg};
        c.in = platform::Stream::from_text("y\nprog.kp\n");
        c.out = platform::Stream::file(ws_.path("stdout"));
        c.err = platform::Stream::file(ws_.path("stderr"));
        c.env = {{"HOME", ws_.path("home")},
                 {"XDG_DATA_HOME", ws_.path("data")},
                 {"TEMP", ws_.path("temp")},
                 {"WINEDEBUG", "-all"}};
        c.cwd = ws_.path("work");
        platform::RunResult r = platform::run(c);
        Outcome outcome{platform::read_file(ws_.path("stdout")).value_or(""),
                        platform::read_file(ws_.path("stderr")).value_or("") + r.error,
                        r.exit_code};
        fs::remove(ws_.path("stdout"));
        fs::remove(ws_.path("stderr"));
        return outcome;
    }

    Workspace ws_;
    std::vector<std::string> before_;
};

TEST_P(EveryTool, AnswersHelpVersionAndUnknownOptions) {
    const std::string name = GetParam().name;
    Outcome help = run("--help");
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(help.out.rfind("Usage: " + name + " [options]", 0), 0u) << help.out;
    EXPECT_NE(help.out.find("\r\n  -h, --help "), std::string::npos) << help.out;
    EXPECT_EQ(help.out.find("--from-inno"), std::string::npos) << help.out;

    Outcome version = run("--version");
    EXPECT_EQ(version.out, GetParam().version);
    EXPECT_EQ(version.err, "");
    EXPECT_EQ(version.exit_code, 0);

    Outcome bogus = run("--bogus");
    EXPECT_EQ(bogus.out, "");
    EXPECT_EQ(bogus.err, name + ": unknown option --bogus\r\n" + help.out);
    EXPECT_EQ(bogus.exit_code, 2);

    EXPECT_EQ(tree(ws_.dir()), before_);
}

INSTANTIATE_TEST_SUITE_P(Tools, EveryTool,
                         ::testing::Values(ToolCase{"kelpac", kCompilerVersion},
                                           ToolCase{"kelpa", kCompilerVersion},
                                           ToolCase{"kpverify", "kpverify 1.0.0\r\n"},
                                           ToolCase{"kplower", "kplower 1.0.0\r\n"},
                                           ToolCase{"kpfold", "kpfold 1.0.0\r\n"},
                                           ToolCase{"kpemit", "kpemit 1.0.0\r\n"},
                                           ToolCase{"kelpa_setup", "kelpa_setup 1.0.0\r\n"},
                                           ToolCase{"uninstall", "uninstall 1.0.0\r\n"}),
                         case_name);

// A pipeline tool given its input's path as an argument reads it instead of asking for one.
TEST(PipelineTools, TakeTheInputPathAsAnArgument) {
    Workspace ws;
    std::string source = ws.write("prog.kp", "start [\n    kplog(\"hi\"):\n]\n");
    Outcome check = run_tool("kpverify", "", {source});
    EXPECT_EQ(check.out, "--- {ntok} tokens, checking ---\r\n--- check done: 0 error(s) ---\r\n");
    EXPECT_EQ(check.exit_code, 0);
    Outcome lowered = run_tool("kplower", "", {source});
    EXPECT_EQ(lowered.err, "");
    ASSERT_EQ(lowered.exit_code, 0);
    std::string ir = ws.write("prog.ir", lowered.out);
    Outcome folded = run_tool("kpfold", "", {ir});
    EXPECT_EQ(folded.err, "");
    ASSERT_EQ(folded.exit_code, 0);
    Outcome emitted = run_tool("kpemit", "", {ws.write("prog_opt.ir", folded.out)});
    EXPECT_EQ(emitted.err, "");
    EXPECT_EQ(emitted.exit_code, 0);
    EXPECT_NE(emitted.out.find("kp_user_main"), std::string::npos);
    // Each takes one input: a second is a mistake of the command line.
    Outcome two = run_tool("kpverify", "", {source, source});
    EXPECT_EQ(two.err.rfind("kpverify: unexpected argument " + source + "\r\nUsage: ", 0), 0u)
        << two.err;
    EXPECT_EQ(two.exit_code, 2);
}

}  // namespace
}  // namespace kelpa::test
