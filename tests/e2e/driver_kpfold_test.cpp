// kpfold as the pipeline runs it: the path line on standard input, the IR on standard output.
#include <gtest/gtest.h>

#include "tests/e2e/harness.h"

namespace kelpa::test {
namespace {

constexpr const char* kPrompt = "[err] Kelpa IR file to optimize: \r\n";

TEST(Kpfold, WritesTheProgramWithCrLfLines) {
    Workspace ws;
    std::string path = ws.write("my prog.ir", "main\nSTR a  b\n\nLOG info 1\r\nHALT\nend");
    Outcome r = run_tool("kpfold", path + "\r\n");
    EXPECT_EQ(r.out, crlf({"OPT", "main", "STR a  b", "LOG info 1", "HALT", "end"}));
    EXPECT_EQ(r.err, kPrompt);
    EXPECT_EQ(r.exit_code, 0);
}

TEST(Kpfold, MissingFileStopsLikeARuntimeError) {
    Workspace ws;
    for (const std::string& typed : {ws.path("none.ir") + "\n", std::string("\n"), std::string()}) {
        Outcome r = run_tool("kpfold", typed);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, std::string(kPrompt) + "runtime error: cannot open file\r\n");
        EXPECT_EQ(r.exit_code, 1);
    }
}

}  // namespace
}  // namespace kelpa::test
