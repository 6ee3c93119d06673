// kpemit as a command-line tool: its prompt, its input line, its output stream and its stops.
#include <gtest/gtest.h>

#include "tests/e2e/harness.h"

namespace kelpa::test {
namespace {

// Feeds kpemit small IR files and checks telling parts of the assembly text it writes. Output
// starts before the whole file has been checked, so a missing file leaves none while bad IR leaves
// a beginning. The prompt goes to the error stream and stays out of the assembly.
const std::string kPrompt = "[err] Kelpa IR file to compile: \r\n";

TEST(Kpemit, WritesTheProgramToStandardOutput) {
    Workspace ws;
    std::string path = ws.write("p.ir", "main\r\nSTR hi\r\nLOG info 1\r\nHALT\r\nend\r\n");
    Outcome r = run_tool("kpemit", path + "\r\n");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, kPrompt);
    EXPECT_EQ(r.out.rfind("default rel\r\nglobal kp_start\r\n", 0), 0u);
    EXPECT_NE(r.out.find("\r\nkp_user_main:\r\n"), std::string::npos);
    // 19 is the length of this last line with its CRLF, so nothing may follow it.
    EXPECT_EQ(r.out.substr(r.out.size() - 19), "sched_ctx: resq 1\r\n");
}

TEST(Kpemit, RelativePathIsTakenFromTheCurrentDirectory) {
    Workspace ws;
    ws.write("rel.ir", "main\nHALT\nend\n");
    Outcome r = run_tool("kpemit", "rel.ir\n", {}, ws.dir().string());
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("kp_user_main:"), std::string::npos);
}

TEST(Kpemit, MissingFileStopsBeforeAnyOutput) {
    Workspace ws;
    Outcome r = run_tool("kpemit", ws.path("absent.ir") + "\n");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, kPrompt + "runtime error: cannot open file\r\n");
}

TEST(Kpemit, BadIrStopsWithTheOutputSoFar) {
    struct Case {
        const char* ir;
        const char* message;
    };
    // Two cases have a malformed count; the third pops with nothing pushed.
    const Case cases[] = {
        {"main\nCONST 1\nLOG info x\nHALT\nend\n", "runtime error: text is not a number"},
        {"main\nCALL f -2\nHALT\nend\n", "runtime error: text is not a number"},
        {"main\nPOP\nPOP\nHALT\nend\n", "runtime error: index out of bounds"},
    };
    for (const Case& c : cases) {
        Workspace ws;
        Outcome r = run_tool("kpemit", ws.write("bad.ir", c.ir) + "\n");
        EXPECT_EQ(r.exit_code, 1) << c.ir;
        EXPECT_EQ(r.err, kPrompt + c.message + "\r\n") << c.ir;
        EXPECT_NE(r.out.find("kp_user_main:\r\n"), std::string::npos) << c.ir;
        // Together with the label found above, the absent data section shows that kpemit stopped
        // partway through the program.
        EXPECT_EQ(r.out.find("section .data"), std::string::npos) << c.ir;
    }
}

}  // namespace
}  // namespace kelpa::test
