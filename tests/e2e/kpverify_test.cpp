// kpverify as a program: its transcript on both streams, its exit code, and diagnostics in
// programs made of several files (position labels, private fields across files).
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "tests/e2e/harness.h"

namespace kelpa::test {
namespace {

// kpverify prompts on standard output, unlike kplower, and without a line end, so the banner
// follows on the same line.
const std::string kPrompt = "Kelpa file to check: ";
// The banner is expected only once the typed file and its used files could be opened; the cases
// with a missing file end after the prompt.
const std::string kBanner = "--- {ntok} tokens, checking ---\r\n";

// The count covers the main file and the files it uses: labels_inside_used_file has one error in
// each and expects 2.
std::string summary(int errors) {
    return "--- check done: " + std::to_string(errors) + " error(s) ---\r\n";
}

// The cases fill these fields by position, so a new field in the middle shifts the values of the
// cases below.
struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // written into the workspace
    // The text carries its own line end, which lets a case send CRLF, or nothing at all as in
    // nothing_typed.
    std::string typed;                                       // the line typed at the prompt
    std::string out;
    std::string err;
    // 1 stands both for errors found and for a file that cannot be opened; the summary line in out
    // tells the two apart.
    int exit_code;
};

// gtest finds this function by its name and argument type, so it must stay in the namespace of
// Case. Without it, a failing case would be printed as raw bytes instead of its name.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class Kpverify : public ::testing::TestWithParam<Case> {};

TEST_P(Kpverify, Transcript) {
    const Case& c = GetParam();
    Workspace ws;
    // The files must be in place before the tool starts. Names may hold a folder, as src/main.kp
    // does, and an empty list leaves the workspace without sources.
    for (const auto& [name, text] : c.files) ws.write(name, text);
    // The tool runs inside the workspace, so typed names and use names can be relative, and the
    // labels in the expected messages hold no folder that changes from run to run.
    expect_outcome(run_tool("kpverify", c.typed, {}, ws.dir().string()),
                   Outcome{c.out, c.err, c.exit_code});
}

// A library of ten lines; line 7 assigns a text to an int.
const std::string kTenLines =
    "// lib\n"
    "fn helper(int a) -> int [\n"
    "    give a:\n"
    "]\n"
    "\n"
    "fn broken() [\n"
    "    let int n = \"seven\":\n"
    "]\n"
    "\n"
    "// end\n";

// A record with a private field, read inside its own file (allowed).
const std::string kSecretLib =
    "rec Secret [ private int code: int open: ]\n"
    "fn reveal(Secret s) -> int [ give s.code: ]\n"
    "start [ undeclared_in_start_block: ]\n";

INSTANTIATE_TEST_SUITE_P(
    Runs, Kpverify,
    ::testing::Values(
        Case{"clean_program",
             {{"ok.kp", "let int x = 1:\nkplog(x):\n"}},
             "ok.kp\n",
             kPrompt + kBanner + summary(0),
             "",
             0},
        Case{"empty_file", {{"empty.kp", ""}}, "empty.kp\n", kPrompt + kBanner + summary(0), "", 0},
        Case{"typed_line_with_crlf",
             {{"ok.kp", "kplog(1):\n"}},
             "ok.kp\r\n",
             kPrompt + kBanner + summary(0),
             "",
             0},
        Case{"errors_fail_the_check",
             {{"bad.kp", "let int x = 1.5:\nkplog(y):\n# :\n"}},
             "bad.kp\n",
             kPrompt + kBanner + summary(3),
             crlf({"[err] [type error] line 1: let x: declared int but initializer is float near :",
                   "[err] [type error] line 2: undeclared identifier: y near )",
                   "[err] [type error] line 3: unexpected token '#' (kind=sym) near #"}),
             1},
        Case{"missing_file", {}, "nothere.kp\n", kPrompt, "runtime error: cannot open file\r\n", 1},
        Case{"nothing_typed", {}, "", kPrompt, "runtime error: cannot open file\r\n", 1},
        Case{"folder_instead_of_file",
             {{"dir/x.kp", ""}},
             "dir\n",
             kPrompt,
             "runtime error: cannot open file\r\n",
             1},
        Case{"missing_used_file",
             {{"main.kp", "use \"gone.kp\":\n"}},
             "main.kp\n",
             kPrompt,
             "runtime error: cannot open file\r\n",
             1},
        Case{"labels_inside_used_file",
             {{"lib.kp", kTenLines},
              {"main.kp", "// main\n\nuse \"lib.kp\":\n\nlet int t = helper(\"x\"):\n"}},
             "main.kp\n",
             kPrompt + kBanner + summary(2),
             crlf({"[err] [type error] lib.kp:7: let n: declared int but initializer is text "
                   "near :",
                   "[err] [type error] line 5: call to helper(): argument 1 expects int but got "
                   "text near )"}),
             1},
        Case{"labels_with_typed_folder",
             {{"src/main.kp", "use \"src/lib.kp\":\nlet int a = 1.5:\n"},
              {"src/lib.kp", "\n\nlet int b = 2.5:\n"}},
             "src/main.kp\n",
             kPrompt + kBanner + summary(2),
             crlf({"[err] [type error] src/lib.kp:3: let b: declared int but initializer is "
                   "float near :",
                   "[err] [type error] line 2: let a: declared int but initializer is float "
                   "near :"}),
             1},
        Case{"nested_uses_and_repeats",
             {{"a.kp", "use \"b.kp\":\nlet int fromA = \"a\":\n"},
              {"b.kp", "use \"a.kp\":\nlet int fromB = \"b\":\n"},
              {"main.kp", "use \"a.kp\":\nuse \"b.kp\":\nlet int m = \"m\":\n"}},
             "main.kp\n",
             kPrompt + kBanner + summary(3),
             crlf({"[err] [type error] b.kp:2: let fromB: declared int but initializer is text "
                   "near :",
                   "[err] [type error] a.kp:2: let fromA: declared int but initializer is text "
                   "near :",
                   "[err] [type error] line 3: let m: declared int but initializer is text "
                   "near :"}),
             1},
        Case{"private_field_inside_its_file_and_from_main",
             {{"secret.kp", kSecretLib},
              {"main.kp",
               "use \"secret.kp\":\nlet Secret s = Secret(1, 2):\nkplog(s.open):\n"
               "kplog(s.code):\nlet int n = reveal(s):\n"}},
             "main.kp\n",
             kPrompt + kBanner + summary(1),
             crlf({"[err] [type error] line 4: field 'code' of Secret is private (declared in "
                   "secret.kp) near )"}),
             1},
        Case{"private_field_of_main_record_from_used_file",
             {{"peek.kp", "fn peek(Box b) -> int [ give b.inside: ]\n"},
              {"main.kp",
               "rec Box [ private int inside: ]\nuse \"peek.kp\":\n"
               "let Box b = Box(1):\nlet int n = b.inside:\n"}},
             "main.kp\n",
             kPrompt + kBanner + summary(1),
             crlf({"[err] [type error] peek.kp:1: field 'inside' of Box is private (declared in "
                   "main.kp) near :"}),
             1}),
    case_name);

}  // namespace
}  // namespace kelpa::test
