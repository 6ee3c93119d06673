// Support for the tests of the Kelpa libraries and example programs: builds a source with the
// tools that exist so far and checks a program's output line by line against a table.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/files.h"
#include "tests/e2e/harness.h"

namespace kelpa::test {

inline bool tool_built(const std::string& tool) {
    return std::filesystem::exists(bin_dir() + "/" + tool);
}

// The pipeline as kelpac runs it: kpverify and kplower (inside the workspace, so that `use`
// falls back to the tools folder for the libraries), kpfold, then kpemit, nasm and lld-link.
// The checker and the optimizer take part once they have been built.
inline Build build_kelpa(const Workspace& ws, const std::string& source,
                         const std::string& name = "prog") {
    Build build;
    std::string src = ws.write(name + ".kp", source);
    if (tool_built("kpverify")) {
        Outcome check = run_tool("kpverify", src + "\n", {}, ws.dir().string());
        if (check.exit_code != 0) {
            build.log = "kpverify failed:\n" + check.err;
            return build;
        }
    }
    Outcome lower = run_tool("kplower", src + "\n", {}, ws.dir().string());
    if (lower.exit_code != 0) {
        build.log = "kplower failed:\n" + lower.err;
        return build;
    }
    std::string ir = lower.out;
    if (tool_built("kpfold")) {
        std::string ir_path = ws.write(name + ".ir", ir);
        Outcome fold = run_tool("kpfold", ir_path + "\n", {}, ws.dir().string());
        if (fold.exit_code != 0) {
            build.log = "kpfold failed:\n" + fold.err;
            return build;
        }
        ir = fold.out;
    }
    return build_ir(ws, ir, name);
}

// Builds the source in `ws` and runs it there; a failed build fails the test.
inline Outcome run_kelpa(const Workspace& ws, const std::string& source,
                         const std::vector<std::string>& args = {}, const std::string& input = "") {
    Build build = build_kelpa(ws, source);
    if (!build.ok) {
        ADD_FAILURE() << build.log;
        return {"", build.log, -1};
    }
    return run_exe(build.exe, args, input, ws.dir().string());
}

// One printed line: the expression handed to kplog and the line it must print.
struct Line {
    std::string expr;
    std::string expected;
};

// Helpers that tests may call in their expressions: texts in brackets (so that empty texts
// and spaces show), lists of texts with their count, lists of integers.
inline const char* kShowHelpers = R"(
fn show(text s) -> text [
    give "[" + s + "]":
]

fn show_list(list xs) -> text [
    let text r = "" + len(xs) + ":":
    loop x in xs [
        r = r + "[" + x + "]":
    ]
    give r:
]

fn show_ints(list xs) -> text [
    let text r = "":
    loop x in xs [
        when r != "" [
            r = r + ", ":
        ]
        r = r + totext(x):
    ]
    give "{" + r + "}":
]
)";

// A program that uses `library` (std.kp unless told), the show helpers and the test's own
// `functions`, runs `setup` and then prints each line's expression. The output must be
// exactly the expected lines, each ended by CR LF.
inline std::string lines_program(const std::string& setup, const std::vector<Line>& lines,
                                 const std::string& library = "std.kp",
                                 const std::string& functions = "") {
    std::string source = "use \"" + library + "\":\n";
    source += kShowHelpers;
    source += functions;
    source += "\nstart [\n" + setup + "\n";
    for (const Line& line : lines) source += "    kplog(" + line.expr + "):\n";
    source += "]\n";
    return source;
}

inline void expect_lines(const Workspace& ws, const std::string& setup,
                         const std::vector<Line>& lines, const std::string& library = "std.kp",
                         const std::string& functions = "") {
    Outcome r = run_kelpa(ws, lines_program(setup, lines, library, functions));
    std::string expected;
    for (const Line& line : lines) expected += line.expected + "\r\n";
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exit_code, 0);
    if (r.out == expected) return;
    // Name the first lines that differ, so that a failure points at the call.
    std::vector<std::string> got;
    for (std::size_t start = 0; start < r.out.size();) {
        std::size_t end = r.out.find("\r\n", start);
        if (end == std::string::npos) end = r.out.size();
        got.push_back(r.out.substr(start, end - start));
        start = end + 2;
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string line = i < got.size() ? got[i] : "(missing)";
        EXPECT_EQ(line, lines[i].expected) << "kplog(" << lines[i].expr << ")";
    }
    EXPECT_EQ(r.out, expected);
}

inline void expect_lines(const std::string& setup, const std::vector<Line>& lines,
                         const std::string& library = "std.kp", const std::string& functions = "") {
    Workspace ws;
    expect_lines(ws, setup, lines, library, functions);
}

}  // namespace kelpa::test
