// What the checker passes builds, and what no stage can build is refused with a message and
// exit code 1: every example and library checks cleanly, valid programs the checker once
// rejected check, build and run, and tools given input they cannot translate say so.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/e2e/harness.h"

namespace kelpa::test {
namespace {

namespace fs = std::filesystem;

const std::string kCheckPrompt = "Kelpa file to check: ";
const std::string kBanner = "--- {ntok} tokens, checking ---\r\n";
const std::string kClean = "--- check done: 0 error(s) ---\r\n";

TEST(CheckThenBuild, EveryExampleAndLibraryChecksCleanly) {
    int files = 0;
    for (std::string folder : {"examples", "lib"}) {
        fs::path dir = fs::path(KELPA_SOURCE_DIR) / folder;
        for (const auto& entry : fs::directory_iterator(dir)) {
            if (entry.path().extension() != ".kp") continue;
            ++files;
            Outcome r =
                run_tool("kpverify", entry.path().filename().string() + "\n", {}, dir.string());
            expect_outcome(r, Outcome{kCheckPrompt + kBanner + kClean, "", 0});
        }
    }
    EXPECT_GE(files, 10);
}

// Valid programs: each checks with 0 errors, then builds and prints what it says.
const ProgramCase kValid[] = {
    {"negative_match_arm",
     "start [\n  let int a = 0 - 1:\n  match a [ -1 [ kplog(\"minus one\"): ] else [ kplog(a): ] "
     "]\n"
     "]\n",
     "minus one\r\n"},
    {"item_of_a_text_list_joined_with_a_number",
     "start [\n  let list v = {\"a\", \"b\"}:\n  let text t = v{1} + 5:\n  kplog(t):\n]\n",
     "b5\r\n"},
    {"field_of_a_loop_variable",
     "rec Person [ text name: ]\nfn up(text s) -> text [ give s + \"!\": ]\n"
     "start [\n  let list people = {Person(\"ann\"), Person(\"bo\")}:\n"
     "  loop p in people [ kplog(up(p.name)): ]\n]\n",
     "ann!\r\nbo!\r\n"},
    {"character_of_a_text",
     "start [\n  let text s = \"abc\":\n  let text c = s{1}:\n  kplog(c + s{2}):\n]\n", "bc\r\n"},
    {"globals_in_functions",
     "let int total = 0:\nfn add(int n) [ total = total + n: ]\n"
     "start [ add(2): add(3): kplog(total): ]\n",
     "5\r\n"},
    // nasm ends its input at byte 26 (Ctrl-Z), even inside a quoted text.
    {"control_bytes_in_a_text_literal",
     "start [\n  let text t = \"a\x1a\x01\x7f"
     "b\x1a\":\n"
     "  kplog(len(t), ord(t{1}), ord(t{5})):\n  kplog(t):\n]\n",
     "6 26 26\r\na\x1a\x01\x7f"
     "b\x1a\r\n"},
    // Line ends of old Mac files (CR alone), alone or mixed with the others: a comment ends at
    // each, where it would otherwise swallow the whole program.
    {"cr_only_line_ends",
     "// a comment\rstart [\r  let int a = 1: // a note\r  kplog(a + 1):\r\n  kplog(a):\n]\r",
     "2\r\n1\r\n"},
    // The smallest int is written with a minus sign before its magnitude.
    {"smallest_int_literal",
     "start [\n  kplog(-9223372036854775808):\n"
     "  kplog(-9223372036854775807 - 1 == -9223372036854775808):\n]\n",
     "-9223372036854775808\r\n1\r\n"},
};

class Valid : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(Valid, ChecksBuildsAndRuns) {
    const ProgramCase& c = GetParam();
    Workspace ws;
    std::string path = ws.write("prog.kp", c.program);
    expect_outcome(run_tool("kpverify", path + "\n"),
                   Outcome{kCheckPrompt + kBanner + kClean, "", 0});
    expect_outcome(run_source(c.program), c);
}

INSTANTIATE_TEST_SUITE_P(Programs, Valid, ::testing::ValuesIn(kValid), case_name);

// Input a tool cannot translate: one line naming the problem, exit code 1.
struct Refused {
    const char* name;
    const char* tool;
    std::string input;  // the file's contents
    std::string message;
};

void PrintTo(const Refused& c, std::ostream* os) {
    *os << c.name;
}

const Refused kRefused[] = {
    {"kpemit_jump_without_label", "kpemit", "main\nJMP\nHALT\nend\n",
     "kpemit: malformed IR line \"JMP\": \"JMP\" needs a label (\".L\" and a number) as "
     "operand 1\r\n"},
    {"kpemit_trypush_without_label", "kpemit", "main\nTRYPUSH\nTRYPOP\nHALT\nend\n",
     "kpemit: malformed IR line \"TRYPUSH\": \"TRYPUSH\" needs a label (\".L\" and a number) "
     "as operand 1\r\n"},
    {"kpemit_inext_without_label", "kpemit", "main\nLIST 0\nITER\n.L0\nINEXT x\nIPOP\nend\n",
     "kpemit: malformed IR line \"INEXT x\": \"INEXT\" needs a label (\".L\" and a number) as "
     "operand 2\r\n"},
    {"kpemit_jump_to_a_name", "kpemit", "main\nCONST 1\nJT x\nHALT\nend\n",
     "kpemit: malformed IR line \"JT x\": \"JT\" needs a label (\".L\" and a number) as "
     "operand 1\r\n"},
    {"kplower_symbol_as_function_name", "kplower", "fn \\ () -> int [ give 1: ]\n",
     "[err] irgen: '\\' cannot name a function at pos 2\r\n"
     "[err] irgen: the program cannot be lowered (see above)\r\n"},
    {"kplower_text_as_variable_name", "kplower", "start [ let int \"done\" = 1: ]\n",
     "[err] irgen: 'done' cannot name a variable at pos 5\r\n"
     "[err] irgen: the program cannot be lowered (see above)\r\n"},
    {"kplower_nul_in_text", "kplower", std::string("start [ kplog(\"a\0b\"): ]\n", 24),
     "[err] irgen: a text literal cannot hold a NUL byte at pos 5\r\n"
     "[err] irgen: the program cannot be lowered (see above)\r\n"},
};

class RefusedInput : public ::testing::TestWithParam<Refused> {};

TEST_P(RefusedInput, NamesTheProblemAndExitsWithOne) {
    const Refused& c = GetParam();
    Workspace ws;
    std::string path = ws.write("input", c.input);
    Outcome r = run_tool(c.tool, path + "\n");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(r.err.ends_with(c.message)) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Tools, RefusedInput, ::testing::ValuesIn(kRefused), case_name);

}  // namespace
}  // namespace kelpa::test
