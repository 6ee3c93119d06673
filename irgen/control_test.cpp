// Control-flow statements: the exact labels and jumps of each form, loops nested in loops and
// tries, and `stop`/`skip` outside every loop.
#include "irgen/test_support.h"

namespace kelpa::irgen {
namespace {

// parse_when draws the shared exit label before any arm's, so .L0 is the exit and the first arm's
// false target is .L1. An arm's own label comes before its condition is parsed: in the last case
// the second arm takes .L2 and the `or` inside its condition .L3. Without an `else`, the last
// false target and the exit simply stand side by side.
TEST(Control, When) {
    expect_cases({
        {"when a [ x = 1: ] or b [ x = 2: ] else [ x = 3: ]",
         {"LOAD a", "JF .L1", "CONST 1", "STORE x", "JMP .L0", ".L1", "LOAD b", "JF .L2", "CONST 2",
          "STORE x", "JMP .L0", ".L2", "CONST 3", "STORE x", ".L0"}},
        {"when c [ f(): ]", {"LOAD c", "JF .L1", "CALL f 0", "POP", "JMP .L0", ".L1", ".L0"}},
        // An "or" not followed by "[" belongs to the condition.
        {"when a or b [ x = 1: ]",
         {"LOAD a", "DUP", "JT .L2", "POP", "LOAD b", ".L2", "BOOL", "JF .L1", "CONST 1", "STORE x",
          "JMP .L0", ".L1", ".L0"}},
        {"when a [ ] or b or c [ ] else [ ]",
         {"LOAD a", "JF .L1", "JMP .L0", ".L1", "LOAD b", "DUP", "JT .L3", "POP", "LOAD c", ".L3",
          "BOOL", "JF .L2", "JMP .L0", ".L2", ".L0"}},
    });
}

// The iterating forms draw top, stopped and exhausted in one go, hence .L0, .L1 and .L2. INEXT
// leaves for .L2, past the IPOP, and the .L1 and IPOP pair is written even when no `stop` uses it.
// RANGE gets three operands in each form: a missing step becomes CONST none, and a counted loop
// supplies both its start and its step.
TEST(Control, Loops) {
    expect_cases({
        {"loop while i < 3 [ i = i + 1: ]",
         {".L0", "LOAD i", "CONST 3", "BIN <", "JF .L1", "LOAD i", "CONST 1", "BIN +", "STORE i",
          "JMP .L0", ".L1"}},
        {"loop x in xs [ kplog(x): ]",
         {"LOAD xs", "ITER", ".L0", "INEXT x .L2", "LOAD x", "LOG info 1", "JMP .L0", ".L1", "IPOP",
          ".L2"}},
        {"loop i in 1 to 10 [ ]",
         {"CONST 1", "CONST 10", "CONST none", "RANGE", ".L0", "INEXT i .L2", "JMP .L0", ".L1",
          "IPOP", ".L2"}},
        {"loop i in 1 to n step 2 [ ]",
         {"CONST 1", "LOAD n", "CONST 2", "RANGE", ".L0", "INEXT i .L2", "JMP .L0", ".L1", "IPOP",
          ".L2"}},
        {"loop 3 [ ]",
         {"CONST 1", "CONST 3", "CONST 1", "RANGE", ".L0", "INEXT ~ .L2", "JMP .L0", ".L1", "IPOP",
          ".L2"}},
        // A loop variable gets no type: its fields read with "~".
        {"loop p in ps [ p.x: ]",
         {"LOAD ps", "ITER", ".L0", "INEXT p .L2", "LOAD p", "FGET ~ x", "POP", "JMP .L0", ".L1",
          "IPOP", ".L2"}},
        // The condition's labels are drawn after the loop's own.
        {"loop while a and b [ ]",
         {".L0", "LOAD a", "DUP", "JF .L2", "POP", "LOAD b", ".L2", "BOOL", "JF .L1", "JMP .L0",
          ".L1"}},
    });
}

// The TRYPOPs before a jump number the current try depth minus the depth saved at loop entry. In
// the last case the loop starts at depth 1 and `stop` stands at depth 3, so two are written before
// JMP .L3. A `skip` in a catch body writes none, because parse_try has already lowered the depth.
TEST(Control, StopAndSkip) {
    expect_cases({
        {"loop while c [ stop: ]", {".L0", "LOAD c", "JF .L1", "JMP .L1", "JMP .L0", ".L1"}},
        {"loop while c [ skip: ]", {".L0", "LOAD c", "JF .L1", "JMP .L0", "JMP .L0", ".L1"}},
        {"loop while c [ try [ stop: ] catch [ skip: ] ]",
         {".L0", "LOAD c", "JF .L1", "TRYPUSH .L2", "TRYPOP", "JMP .L1", "TRYPOP", "JMP .L3", ".L2",
          "JMP .L0", ".L3", "JMP .L0", ".L1"}},
        {"loop x in xs [ skip: stop: ]",
         {"LOAD xs", "ITER", ".L0", "INEXT x .L2", "JMP .L0", "JMP .L1", "JMP .L0", ".L1", "IPOP",
          ".L2"}},
        // Nested: stop leaves the inner loop only, then refers to the outer loop again.
        {"loop 2 [ loop while c [ stop: ] stop: ]",
         {"CONST 1", "CONST 2", "CONST 1", "RANGE", ".L0", "INEXT ~ .L2", ".L3", "LOAD c", "JF .L4",
          "JMP .L4", "JMP .L3", ".L4", "JMP .L1", "JMP .L0", ".L1", "IPOP", ".L2"}},
        // A try around the loop is not closed by stop; one inside it is.
        {"try [ loop while c [ try [ try [ stop: ] catch [ ] ] catch [ ] ] ] catch [ ]",
         {"TRYPUSH .L0", ".L2",    "LOAD c",  "JF .L3", "TRYPUSH .L4", "TRYPUSH .L6",
          "TRYPOP",      "TRYPOP", "JMP .L3", "TRYPOP", "JMP .L7",     ".L6",
          ".L7",         "TRYPOP", "JMP .L5", ".L4",    ".L5",         "JMP .L2",
          ".L3",         "TRYPOP", "JMP .L1", ".L0",    ".L1"}},
    });
}

TEST(Control, StopAndSkipOutsideLoopsAreReported) {
    struct Case {
        std::string source;
        std::vector<std::string> ir;
        // The complete diagnostic text, in order, so an extra message fails the case too.
        std::string err;
    };
    // Positions count tokens from 1, not characters: in the third source `stop` is the sixth
    // token. The ':' is still expected after a rejected keyword, which is why a bare `skip` yields
    // two messages.
    const std::vector<Case> cases = {
        {"stop:", {}, "[err] irgen: 'stop' outside a loop at pos 1\r\n"},
        {"start [ try [ skip: ] catch [ ] ]",
         {"main", "TRYPUSH .L0", "TRYPOP", "JMP .L1", ".L0", ".L1", "HALT", "end"},
         "[err] irgen: 'skip' outside a loop at pos 5\r\n"},
        // After a loop has ended there is again no loop.
        {"loop while c [ ] stop:",
         {".L0", "LOAD c", "JF .L1", "JMP .L0", ".L1"},
         "[err] irgen: 'stop' outside a loop at pos 6\r\n"},
        {"skip",
         {},
         "[err] irgen: 'skip' outside a loop at pos 1\r\n"
         "[err] irgen: expected ':' at pos 2 got \r\n"},
    };
    for (const auto& c : cases) {
        Lowered lowered = lower(c.source);
        EXPECT_EQ(lowered.ir, c.ir) << c.source;
        EXPECT_EQ(lowered.err, c.err) << c.source;
        // The search matches "-1" anywhere in a line, so a case added here must not lower to a
        // constant such as CONST -1.
        for (const auto& line : lowered.ir) EXPECT_EQ(line.find("-1"), std::string::npos);
    }
}

// The TRYPOP belongs to the path where the body completes; the handler at .L0 starts without one.
TEST(Control, TryCatch) {
    expect_cases({
        {"try [ f(): ] catch [ kplog(\"failed\"): ]",
         {"TRYPUSH .L0", "CALL f 0", "POP", "TRYPOP", "JMP .L1", ".L0", "STR failed", "LOG info 1",
          ".L1"}},
        // The catch body runs at the outer depth: its give closes nothing.
        {"fn f() [ try [ ] catch [ give 1: ] ]",
         {"fn f int", "TRYPUSH .L0", "TRYPOP", "JMP .L1", ".L0", "CONST 1", "RET", ".L1", "RETN",
          "end"}},
    });
}

// BIN == uses up the loaded subject, so each arm starts with its own LOAD. Enum patterns lower to
// their variant's index, Red to 0 and Green to 1, while the parenthesised (0 - 1) is computed by
// BIN - like an ordinary expression. With no pattern arms the subject is never loaded.
TEST(Control, Match) {
    const std::string colors = "enum Color [ Red: Green: ] ";
    const std::vector<std::string> enum_lines = {"ENUM Color 2", "EVARIANT Red", "EVARIANT Green"};
    // Takes its lines by value because it puts the enum's declaration lines in front of them. The
    // declaration draws no labels, so the match still starts at .L0.
    auto with_enum = [&](std::vector<std::string> lines) {
        lines.insert(lines.begin(), enum_lines.begin(), enum_lines.end());
        return lines;
    };
    expect_cases({
        {colors + "match c [ Color.Red [ x = 1: ] else [ x = 2: ] ]",
         with_enum({"LOAD c", "CONST 0", "BIN ==", "JF .L1", "CONST 1", "STORE x", "JMP .L0", ".L1",
                    "CONST 2", "STORE x", ".L0"})},
        {colors + "match c [ Color.Green [ ] \"g\" [ ] (0 - 1) [ ] ]",
         with_enum({"LOAD c",  "CONST 1", "BIN ==", "JF .L1",  "JMP .L0", ".L1",    "LOAD c",
                    "STR g",   "BIN ==",  "JF .L2", "JMP .L0", ".L2",     "LOAD c", "CONST 0",
                    "CONST 1", "BIN -",   "BIN ==", "JF .L3",  "JMP .L0", ".L3",    ".L0"})},
        {"match c [ ]", {".L0"}},
        {"match c [ else [ f(): ] ]", {"CALL f 0", "POP", ".L0"}},
    });
}

// The one `]` closes the arm's block, so parse_match leaves its loop through the end-of-input
// test. The exit label is still placed after the report, which gives the arm's JMP .L0 its target.
TEST(Control, TruncatedMatchEndsWithADiagnostic) {
    Lowered lowered = lower("match c [ 1 [ ]");
    EXPECT_EQ(lowered.ir, (std::vector<std::string>{"LOAD c", "CONST 1", "BIN ==", "JF .L1",
                                                    "JMP .L0", ".L1", ".L0"}));
    EXPECT_EQ(lowered.err, "[err] irgen: expected ']' at pos 7 got \r\n");
}

}  // namespace
}  // namespace kelpa::irgen
