/*
 * Checks the four passes one at a time on small IR programs written as lists of lines, without the
 * loop that repeats them. Most tests hand a table of cases to one helper, which builds a new
 * program for each case, runs the pass once and compares both the resulting text and the reported
 * change. Since a pass runs only once, the expected output shows what that single run leaves
 * behind, such as labels no jump names any more. Where the rule is only that lines survive, or a
 * pass has to be repeated, the test calls the pass itself.
 */
#include "fold/passes.h"

#include <gtest/gtest.h>

namespace kelpa::fold {
namespace {

// One program before and after a pass. `what` is printed when a comparison fails, so it should
// name the rule the case stands for. The table of kept programs further down leaves `out` empty,
// because its loop compares with `in`.
struct Case {
    const char* what;
    Lines in, out;
};

// Runs the pass over each case's program and compares it with the expected one; a case whose
// output equals its input must also report that nothing changed.
void expect_pass(bool (*pass)(Program&), std::initializer_list<Case> cases) {
    for (const Case& c : cases) {
        Program program(c.in);
        // The pass rewrites `program` in place, so the texts are read only after it returns.
        bool changed = pass(program);
        EXPECT_EQ(program.texts(), c.out) << c.what;
        // The report matters as much as the text: a pass that wrongly says false could end the
        // repetition in `optimize` too early, and one that says true without a change could keep
        // it going for ever.
        EXPECT_EQ(changed, c.in != c.out) << c.what;
    }
}

// Folding has to give the value the program would have computed at run time, so the edge cases
// wrap at 64 bits instead of failing. For example 4611686018427387904 is 2^62, and times 4 it is
// 2^64, whose low 64 bits are 0. The smallest int divided by -1 has no positive counterpart and
// wraps back to itself.
TEST(FoldConstantsTest, FoldsIntArithmeticLikeTheGeneratedCode) {
    // A folded result serves as an operand for the next line within the same run. In the nested
    // case 2 - 3 gives -1 first, then 10 - (-1) gives 11. The comparison case is six separate
    // triples whose results stay on the stack in order: 1, 1, 1, 0, 1, 0.
    expect_pass(
        fold_constants,
        {
            {"a chain folds as it is written",
             {"CONST 2", "CONST 3", "BIN *", "CONST 1", "BIN +", "STORE x"},
             {"CONST 7", "STORE x"}},
            {"nested operands", {"CONST 10", "CONST 2", "CONST 3", "BIN -", "BIN -"}, {"CONST 11"}},
            {"+ wraps",
             {"CONST 9223372036854775807", "CONST 1", "BIN +"},
             {"CONST -9223372036854775808"}},
            {"none is the largest int",
             {"CONST none", "CONST 1", "BIN +"},
             {"CONST -9223372036854775808"}},
            {"- wraps",
             {"CONST -9223372036854775808", "CONST 1", "BIN -"},
             {"CONST 9223372036854775807"}},
            {"* wraps", {"CONST 4611686018427387904", "CONST 4", "BIN *"}, {"CONST 0"}},
            {"/ truncates toward zero", {"CONST -7", "CONST 2", "BIN /"}, {"CONST -3"}},
            {"% has the sign of a", {"CONST -7", "CONST 2", "BIN %"}, {"CONST -1"}},
            {"% has the sign of a, b negative", {"CONST 7", "CONST -2", "BIN %"}, {"CONST 1"}},
            {"smallest int / -1 is itself",
             {"CONST -9223372036854775808", "CONST -1", "BIN /"},
             {"CONST -9223372036854775808"}},
            {"smallest int % -1 is 0",
             {"CONST -9223372036854775808", "CONST -1", "BIN %"},
             {"CONST 0"}},
            {"a signed literal", {"CONST +5", "CONST -5", "BIN +"}, {"CONST 0"}},
            {"comparisons",
             {"CONST 1", "CONST 2", "BIN <", "CONST 2", "CONST 2", "BIN <=", "CONST 3", "CONST 2",
              "BIN >", "CONST 1", "CONST 2", "BIN >=", "CONST true", "CONST 1",
              "BIN ==", "CONST false", "CONST 0", "BIN !="},
             {"CONST 1", "CONST 1", "CONST 1", "CONST 0", "CONST 1", "CONST 0"}},
            {"NEG wraps at the smallest int",
             {"CONST 5", "NEG", "CONST -9223372036854775808", "NEG"},
             {"CONST -5", "CONST -9223372036854775808"}},
            {"NOT and BOOL",
             {"CONST 0", "NOT", "CONST 7", "NOT", "CONST 7", "BOOL", "CONST false", "BOOL"},
             {"CONST 1", "CONST 0", "CONST 1", "CONST 0"}},
        });
}

// What is not known to be int arithmetic, or would change what the program does, stays.
TEST(FoldConstantsTest, LeavesWhatItCannotProve) {
    // Grouping decides what may fold. In the second case both ints belong to the inner "BIN +", so
    // they become 3 before the text is joined; in the third the text takes the 1 first, and
    // folding 1 + 2 would turn a12 into a3. With a label between the operands, a jump could arrive
    // with another left value. 9223372036854775808 is one more than the largest int, so its "NEG"
    // stays although the negated value would fit.
    expect_pass(fold_constants,
                {
                    {"division by zero keeps its runtime error",
                     {"CONST 5", "CONST 0", "BIN /", "CONST 5", "CONST 0", "BIN %"},
                     {"CONST 5", "CONST 0", "BIN /", "CONST 5", "CONST 0", "BIN %"}},
                    {"a text operand concatenates",
                     {"STR a", "CONST 1", "CONST 2", "BIN +", "BIN +"},
                     {"STR a", "CONST 3", "BIN +"}},
                    {"text + int + int is no sum",
                     {"STR a", "CONST 1", "BIN +", "CONST 2", "BIN +"},
                     {"STR a", "CONST 1", "BIN +", "CONST 2", "BIN +"}},
                    {"float and variable operands",
                     {"CONSTF 1.5", "CONST 2", "BIN *", "LOAD x", "NEG"},
                     {"CONSTF 1.5", "CONST 2", "BIN *", "LOAD x", "NEG"}},
                    {"a label between the operands may be jumped to",
                     {"CONST 1", ".L1", "CONST 2", "BIN +"},
                     {"CONST 1", ".L1", "CONST 2", "BIN +"}},
                    {"an operator the table does not name",
                     {"CONST 1", "CONST 2", "BIN ~"},
                     {"CONST 1", "CONST 2", "BIN ~"}},
                    {"literals beyond 64 bits and other texts",
                     {"CONST 9223372036854775808", "NEG", "CONST 0x10", "CONST 1", "BIN +",
                      "CONST -", "NOT"},
                     {"CONST 9223372036854775808", "NEG", "CONST 0x10", "CONST 1", "BIN +",
                      "CONST -", "NOT"}},
                });
}

// A decided branch takes its constant with it, because "JF" and "JT" pop the value they test;
// leaving the "CONST" behind would make the stack one value too deep.
TEST(FoldConstantsTest, DecidesBranchesOnConstants) {
    // In the "and" and "or" cases "DUP" makes a copy for the jump, and the original is what the
    // code at .L1 reads. When the jump is certain, only the copy goes and the original must stay.
    // When it never happens, "DUP" and "JF" vanish, "CONST 1" then stands right before "POP", and
    // that pair goes too, which leaves "LOAD b" alone. The lines after a new "JMP" are not this
    // pass's to remove.
    expect_pass(
        fold_constants,
        {
            {"JF on 0 always jumps",
             {"CONST 0", "JF .L1", "LOG info 0", ".L1"},
             {"JMP .L1", "LOG info 0", ".L1"}},
            {"JF on anything else never jumps",
             {"CONST 3", "JF .L1", "LOG info 0", ".L1"},
             {"LOG info 0", ".L1"}},
            {"JT likewise",
             {"CONST true", "JT .L1", "CONST none", "CONST none", "BIN !=", "JT .L2"},
             {"JMP .L1"}},
            {"a folded comparison decides", {"CONST 1", "CONST 2", "BIN >", "JF .L1"}, {"JMP .L1"}},
            {"false and b: the 0 stays for the label",
             {"CONST 0", "DUP", "JF .L1", "POP", "LOAD b", ".L1", "BOOL"},
             {"CONST 0", "JMP .L1", "POP", "LOAD b", ".L1", "BOOL"}},
            {"true and b: b alone",
             {"CONST 1", "DUP", "JF .L1", "POP", "LOAD b", ".L1", "BOOL"},
             {"LOAD b", ".L1", "BOOL"}},
            {"true or b: the 1 stays for the label",
             {"CONST 1", "DUP", "JT .L1", "POP", "LOAD b", ".L1", "BOOL"},
             {"CONST 1", "JMP .L1", "POP", "LOAD b", ".L1", "BOOL"}},
            {"a malformed jump keeps the code generator's complaint",
             {"CONST 0", "JF L1"},
             {"CONST 0", "JF L1"}},
            {"a variable decides nothing", {"LOAD c", "JF .L1"}, {"LOAD c", "JF .L1"}},
        });
}

// A push and its "POP" may go together only if the push does nothing else. After "LOAD y", "DUP",
// "POP" only the copy goes, so "STORE z" still finds y. In the last case the "POP" belongs to the
// result of "INDEX", not to "CONST 9", and "CONST abc" is no int constant.
TEST(FoldConstantsTest, DropsValuesPoppedAtOnce) {
    expect_pass(fold_constants,
                {
                    {"pure pushes",
                     {"LOAD x", "POP", "STR  a b ", "POP", "CONST 1", "POP", "CONSTF 2.5", "POP",
                      "LOAD y", "DUP", "POP", "STORE z"},
                     {"LOAD y", "STORE z"}},
                    {"a folded expression statement", {"CONST 1", "CONST 2", "BIN +", "POP"}, {}},
                    {"calls, reads and other operands stay",
                     {"CALL f 0", "POP", "LOAD xs", "CONST 9", "INDEX", "POP", "CONST abc", "POP"},
                     {"CALL f 0", "POP", "LOAD xs", "CONST 9", "INDEX", "POP", "CONST abc", "POP"}},
                });
}

TEST(ThreadJumpsTest, JumpsGoWhereTheyEnd) {
    // In the first case .L1 is followed by .L5 and "IPOP", which produce no code, so a jump there
    // lands on "JMP .L2", then on "JMP .L3", and ends at "HALT". The "LOG" lines keep the jumps
    // from standing right before their targets, where they would be removed instead of redirected.
    // "INEXT" carries its label as second operand, so its variable i has to survive the rewrite.
    expect_pass(
        thread_jumps,
        {
            {"through a chain, past labels and IPOP",
             {"JMP .L1", "LOAD a", "JF .L1", "INEXT i .L1", "LOG info 0", ".L1", ".L5", "IPOP",
              "JMP .L2", "LOG info 0", ".L2", "JMP .L3", "LOG info 0", ".L3", "HALT"},
             {"JMP .L3", "LOAD a", "JF .L3", "INEXT i .L3", "LOG info 0", ".L1", ".L5", "IPOP",
              "JMP .L3", "LOG info 0", ".L2", "JMP .L3", "LOG info 0", ".L3", "HALT"}},
            {"a jump to the label after it goes",
             {"LOG info 0", "JMP .L2", ".L1", "IPOP", ".L2", "HALT"},
             {"LOG info 0", ".L1", "IPOP", ".L2", "HALT"}},
            {"JF over a JMP turns round",
             {"LOAD c", "JF .L15", "JMP .L12", ".L15", "LOG info 0", ".L12", "HALT"},
             {"LOAD c", "JT .L12", ".L15", "LOG info 0", ".L12", "HALT"}},
            {"JT over a JMP turns round, the JMP's target threaded",
             {"LOAD c", "JT .L1", "JMP .L2", ".L1", "LOG info 0", ".L2", "JMP .L3", ".L3"},
             {"LOAD c", "JF .L3", ".L1", "LOG info 0", ".L2", ".L3"}},
        });
}

TEST(ThreadJumpsTest, LeavesCyclesHandlersAndUnclearLabels) {
    // In a cycle .L1 leads to .L2 and back, so there is no final target and the jumps keep their
    // own labels; following them without a memory of visited labels would never end. "TRYPUSH" is
    // not among the lines the pass rewrites, so it keeps .L1 even though .L1 lands on a jump. A
    // label defined twice has no single place, so even "JMP .L1" right before one of them stays.
    expect_pass(
        thread_jumps,
        {
            {"a cycle of jumps",
             {"LOAD c", "JF .L1", "LOG info 0", ".L1", "JMP .L2", "HALT", ".L2", "JMP .L1"},
             {"LOAD c", "JF .L1", "LOG info 0", ".L1", "JMP .L2", "HALT", ".L2", "JMP .L1"}},
            {"a loop on itself",
             {"LOAD c", "JT .L1", "HALT", ".L1", "JMP .L1"},
             {"LOAD c", "JT .L1", "HALT", ".L1", "JMP .L1"}},
            {"a handler label is the runtime's to use",
             {"TRYPUSH .L1", "CALL f 0", "POP", "TRYPOP", "HALT", ".L1", "JMP .L2", ".L2", "HALT"},
             {"TRYPUSH .L1", "CALL f 0", "POP", "TRYPOP", "HALT", ".L1", ".L2", "HALT"}},
            {"a label defined twice",
             {"JMP .L1", ".L1", "JMP .L2", ".L1", "HALT", ".L2"},
             {"JMP .L1", ".L1", "JMP .L2", ".L1", "HALT", ".L2"}},
            {"a label no line defines", {"JMP .L9", "HALT"}, {"JMP .L9", "HALT"}},
            {"a label that lands on code",
             {"LOAD c", "JF .L1", "HALT", ".L1", "LOG info 0"},
             {"LOAD c", "JF .L1", "HALT", ".L1", "LOG info 0"}},
        });
}

TEST(RemoveDeadCodeTest, RemovesWhatCannotRun) {
    // The dead pieces that go leave the stack as they found it: "CONST 1", "LOG info 1" pushes one
    // value and takes it again. "CONST 2" stays because the kept "DECL" needs it. In the dead try,
    // .L1 and .L2 are named only by dead lines, so they do not end the run. In the nested loops
    // both "IPOP" lines stay while the unused labels and the jump between them go.
    expect_pass(
        remove_dead_code,
        {
            {"after RET",
             {"fn f int", "LOAD a", "RET", "RETN", "end"},
             {"fn f int", "LOAD a", "RET", "end"}},
            {"after JMP, up to a used label",
             {"main", ".L0", "LOAD c", "JF .L1", "JMP .L0", "CONST 1", "CONST 2", "BIN +",
              "LOG info 1", "CALL f 0", "STR x", "LIST 2", "POP", "JMP .L0", ".L1", "HALT", "end"},
             {"main", ".L0", "LOAD c", "JF .L1", "JMP .L0", ".L1", "HALT", "end"}},
            {"unused labels go, and the run goes on past them",
             {"main", "LOAD c", "JF .L2", "JMP .L9", ".L1", "LOG info 0", ".L2", "HALT", ".L3",
              "end"},
             {"main", "LOAD c", "JF .L2", "JMP .L9", ".L2", "HALT", "end"}},
            {"a dead store inside a function",
             {"fn f int", "RETN", "CONST 1", "STORE t", "end"},
             {"fn f int", "RETN", "end"}},
            {"a dead try",
             {"main", "HALT", "TRYPUSH .L1", "TRYPOP", "JMP .L2", ".L1", ".L2", "end"},
             {"main", "HALT", "end"}},
            {"around the loop ends of nested loops",
             {"main", "JMP .L15", "JMP .L15", ".L16", "IPOP", "JMP .L3", ".L4", "IPOP", ".L15",
              "end"},
             {"main", "JMP .L15", "IPOP", "IPOP", ".L15", "end"}},
            {"around a declaration, whose value stays",
             {"fn f int", "RET", "CONST 1", "LOG info 1", "CONST 2", ".L7", "DECL int x 1",
              "CONST 4", "STORE y", "RETN", "end"},
             {"fn f int", "RET", "CONST 2", "DECL int x 1", "end"}},
        });
}

// Runs that say something to the code generator (declarations, loop levels, coroutines,
// globals), change the kinds it sees on the stack, or keep an error, stay; so do the labels
// TRYPUSH and INEXT name.
TEST(RemoveDeadCodeTest, KeepsWhatTheCodeGeneratorReads) {
    // A net count of zero is not enough to drop a run: "POP", "LOAD b" balances, but it replaces a
    // value pushed before the run. "STORE g" stays here because it stands in main and makes a
    // global, whereas the dead "STORE t" inside a function goes in the test above.
    const Case kept[] = {
        {"a declaration", {"fn f int", "RETN", "CONST 1", "DECL int x 1", "end"}, {}},
        {"a fixed name", {"fn f int", "RETN", "CONST 1", "FIX x", "end"}, {}},
        {"IPOP after the loop's jump back",
         {"main", "LOAD xs", "ITER", ".L0", "INEXT x .L2", "JMP .L0", "IPOP", ".L2", "HALT", "end"},
         {}},
        {"a loop", {"fn f int", "RETN", "CONST 1", "CONST 2", "CONST none", "RANGE", "end"}, {}},
        {"YIELD", {"fn co int", "RETN", "YIELD", "end"}, {}},
        {"a store that makes a global", {"main", "HALT", "CONST 1", "STORE g", "end"}, {}},
        {"a run that takes a value from before it",
         {"main", "CONST 0", "JMP .L1", "POP", "LOAD b", ".L1", "BOOL", "POP", "HALT", "end"},
         {}},
        {"a run that leaves a value", {"main", "JMP .L1", "LOAD b", ".L1", "HALT", "end"}, {}},
        {"a count the code generator refuses", {"main", "HALT", "LIST x", "POP", "end"}, {}},
        {"a record of unknown size", {"main", "HALT", "NEW P", "POP", "end"}, {}},
        {"labels of handlers and loop exits",
         {"main", "TRYPUSH .L1", "TRYPOP", "JMP .L2", ".L1", ".L2", "LOAD xs", "ITER", ".L3",
          "INEXT x .L4", "JMP .L3", "IPOP", ".L4", "HALT", "end"},
         {}},
        {"a label defined twice", {"main", ".L1", "HALT", ".L1", "end"}, {}},
    };
    for (const Case& c : kept) {
        Program program(c.in);
        remove_dead_code(program);
        EXPECT_EQ(program.texts(), c.in) << c.what;
    }
}

TEST(JumpOnOperandsTest, ConditionsJumpByTheirOperands) {
    // With "and" before "JF", a false a fails the whole condition, so both operands can jump to
    // .L7 themselves, and "DUP" and "POP" go because no value has to reach .L3 any more. With "or"
    // before "JF", a true a must skip the second test, hence a label after it: the largest number
    // is 7, so it is .L8. If "JMP .L3" also arrives there, the value at .L3 is still needed and
    // only the "BOOL" goes.
    expect_pass(
        jump_on_operands,
        {
            {"and, then JF",
             {"LOAD a", "DUP", "JF .L3", "POP", "LOAD b", ".L3", "BOOL", "JF .L7", "LOG info 0",
              ".L7"},
             {"LOAD a", "JF .L7", "LOAD b", "JF .L7", "LOG info 0", ".L7"}},
            {"or, then JT",
             {"LOAD a", "DUP", "JT .L3", "POP", "LOAD b", ".L3", "BOOL", "JT .L7", ".L7"},
             {"LOAD a", "JT .L7", "LOAD b", "JT .L7", ".L7"}},
            {"or, then JF: the first operand skips the test by a new label",
             {"LOAD a", "DUP", "JT .L3", "POP", "LOAD b", ".L3", "BOOL", "JF .L7", "LOG info 0",
              ".L7"},
             {"LOAD a", "JT .L8", "LOAD b", "JF .L7", ".L8", "LOG info 0", ".L7"}},
            {"and, then JT",
             {"LOAD a", "DUP", "JF .L3", "POP", "LOAD b", ".L3", "BOOL", "JT .L7", ".L7"},
             {"LOAD a", "JF .L8", "LOAD b", "JT .L7", ".L8", ".L7"}},
            {"the value is kept: only BOOL before a jump goes",
             {"LOAD a", "DUP", "JF .L3", "POP", "LOAD b", ".L3", "BOOL", "STORE c", "LOAD c",
              "BOOL", "JF .L4", ".L4"},
             {"LOAD a", "DUP", "JF .L3", "POP", "LOAD b", ".L3", "BOOL", "STORE c", "LOAD c",
              "JF .L4", ".L4"}},
            {"a label with another use stays",
             {"LOAD a", "DUP", "JF .L3", "POP", "LOAD b", ".L3", "BOOL", "JF .L7", "JMP .L3",
              ".L7"},
             {"LOAD a", "DUP", "JF .L3", "POP", "LOAD b", ".L3", "JF .L7", "JMP .L3", ".L7"}},
        });
    // The new label takes the number after the largest one, however large that is.
    for (auto [largest, fresh] :
         {std::pair{".L9223372036854775807", ".L9223372036854775808"},
          std::pair{".L18446744073709551615", ".L18446744073709551616"},
          std::pair{".L99999999999999999999999", ".L100000000000000000000000"},
          std::pair{".L0099", ".L100"}}) {
        // `largest` is used by no jump; it stands there only to be counted. The numbers lie at and
        // beyond the limits of 64-bit integers, so the successor cannot come from plain 64-bit
        // addition, and .L0099 shows that leading zeros do not carry over. A repeated label would
        // be defined twice, and thread_jumps would leave jumps to it alone.
        Program program(Lines{"LOAD a", "DUP", "JT .L3", "POP", "LOAD b", ".L3", "BOOL", "JF .L7",
                              largest, ".L7"});
        EXPECT_TRUE(jump_on_operands(program)) << largest;
        EXPECT_EQ(program.texts(), (Lines{"LOAD a", "JT " + std::string(fresh), "LOAD b", "JF .L7",
                                          fresh, largest, ".L7"}))
            << largest;
    }
    // a and b and c comes apart one operator per round.
    Program chain(Lines{"LOAD a", "DUP", "JF .L1", "POP", "LOAD b", ".L1", "BOOL", "DUP", "JF .L2",
                        "POP", "LOAD c", ".L2", "BOOL", "JF .L9", ".L9"});
    // The outer "and" comes apart first, as only its "BOOL" stands before a "JF". That puts "JF
    // .L9" right after the inner "BOOL", which the next round can then split. The loop ends only
    // when the pass reports no change.
    while (jump_on_operands(chain)) {
    }
    EXPECT_EQ(chain.texts(),
              (Lines{"LOAD a", "JF .L9", "LOAD b", "JF .L9", "LOAD c", "JF .L9", ".L9"}));
}

}  // namespace
}  // namespace kelpa::fold
