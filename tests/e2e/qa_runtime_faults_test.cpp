// Faults of the generated code found by running user programs. The code generator and the
// runtime are being reworked elsewhere, so the tests of faults not mended yet are skipped until
// the fix lands there; each names the fault it shows.
#include <gtest/gtest.h>

#include "tests/e2e/harness.h"

namespace kelpa::test {
namespace {

// Recursion deeper than the 1 MiB main stack ends the program with status 1 and not a word
// on either stream: the user cannot tell it from a program that chose to quit(1). A check of
// rsp against the stack's limit at function entry should raise a runtime error instead.
TEST(RuntimeFaults, DeepRecursionSaysWhatHappened) {
    Outcome r = run_source(
        "fn down(int n) -> int [ when n == 0 [ give 0: ] give 1 + down(n - 1): ]\n"
        "start [ kplog(down(1000)): kplog(down(10000000)): ]\n");
    EXPECT_EQ(r.out, "1000\r\n");
    EXPECT_NE(r.err.find("runtime error: "), std::string::npos) << r.err;
    EXPECT_EQ(r.exit_code, 1);
}

// Element access on a value that is no list or text (the checker does not look at the types
// of indexed values or built-in arguments) is the runtime error of a bad index, not an access
// violation.
TEST(RuntimeFaults, IndexingANumberIsARuntimeError) {
    for (std::string expr : {"x{0}", "len(x)"}) {
        Outcome r = run_source("start [ let int x = 5: kplog(" + expr + "): ]\n");
        EXPECT_EQ(r.out, "") << expr;
        EXPECT_NE(r.err.find("runtime error: "), std::string::npos) << expr << r.err;
        EXPECT_EQ(r.exit_code, 1) << expr;
    }
}

// The items of a list that came in through a "list" parameter may be texts or not: "+" on
// them adds ints and joins texts (`t + x` over a list of ints once gave the address of a
// text, `xs{0} + 1` the text "411").
TEST(RuntimeFaults, SumsOverListParametersAreNumbers) {
    Outcome r = run_source(
        "fn total(list xs) -> int [ let int t = 0: loop x in xs [ t = t + x: ] give t: ]\n"
        "fn add1(list xs) -> int [ give xs{0} + 1: ]\n"
        "fn shout(list xs) -> text [ give xs{0} + \"!\": ]\n"
        "start [ kplog(total({1, 2, 3}), add1({41}), shout({\"a\"})): ]\n");
    EXPECT_EQ(r.out, "6 42 a!\r\n");
    EXPECT_EQ(r.exit_code, 0);
}

// A list field may hold texts: they print as texts (with the code "l" they printed as their
// addresses), and ints in one still add up.
TEST(RuntimeFaults, TextsInListFieldsPrintAsTexts) {
    Outcome r = run_source(
        "rec Team [ text name: list members: list scores: ]\n"
        "start [ let Team t = Team(\"red\", {\"ann\", \"bo\"}, {1, 2}):\n"
        "  kplog(t.members{0}, t.members, t.scores{1} + 1): ]\n");
    EXPECT_EQ(r.out, "ann {ann, bo} 3\r\n");
    EXPECT_EQ(r.exit_code, 0);
}

// A global declared as an empty list gets its texts from a function: the list's items are
// checked when printed, so they print as texts, not as addresses.
TEST(RuntimeFaults, TextsPushedIntoAnEmptyGlobalListPrintAsTexts) {
    Outcome r = run_source(
        "let list names = {}:\n"
        "fn add(text n) [ push(names, n): ]\n"
        "start [ add(\"ann\"): add(\"bo\"): kplog(names, names{0}): ]\n");
    EXPECT_EQ(r.out, "{ann, bo} ann\r\n");
    EXPECT_EQ(r.exit_code, 0);
}

// A hardware fault that a checked program should never meet (here a loop over the int 1,
// which only hand-written IR can ask for) is reported as an internal fault with its code
// address and exit code 1, never as a success; try does not catch it, and a coroutine's fault
// is reported the same way.
TEST(RuntimeFaults, HardwareFaultIsAnInternalFault) {
    const std::string loop_over_one = "CONST 1\nITER\n.L0\nINEXT ~ .L1\nJMP .L0\n.L1\nIPOP\n";
    const struct {
        const char* name;
        std::string ir;
    } cases[] = {
        {"main", main_block("STR before\nLOG info 1\n" + loop_over_one + "STR after\nLOG info 1\n")},
        {"inside_try", main_block("STR before\nLOG info 1\nTRYPUSH .L9\n" + loop_over_one +
                                  "TRYPOP\nJMP .L8\n.L9\nSTR caught\nLOG info 1\n.L8\n")},
        {"coroutine", "fn co int\nSTR before\nLOG info 1\n" + loop_over_one + "RETN\nend\n" +
                          main_block("SPAWN co\nCALL run_coroutines 0\nPOP\n")},
    };
    for (const auto& c : cases) {
        Outcome r = run_ir(c.ir);
        EXPECT_EQ(r.out, "before\r\n") << c.name;
        const std::string prefix = "runtime error: internal fault at 0x";
        EXPECT_EQ(r.err.substr(0, prefix.size()), prefix) << c.name << ": " << r.err;
        // 16 hex digits of an address inside the program's image, then the line end.
        EXPECT_EQ(r.err.size(), prefix.size() + 16 + 2) << c.name << ": " << r.err;
        EXPECT_EQ(r.exit_code, 1) << c.name;
    }
}

}  // namespace
}  // namespace kelpa::test
