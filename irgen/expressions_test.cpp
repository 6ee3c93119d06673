// Expressions: precedence, short-circuit labels, primaries, literals and interpolation, as
// the exact IR of `v = <expression>:` (the expression's lines, then "STORE v").
#include "irgen/test_support.h"

namespace kelpa::irgen {
namespace {

// The expression's own lines: what `v = <expression>:` writes before its "STORE v".
void expect_expressions(const std::vector<IrCase>& cases, const std::string& prelude = "") {
    for (const auto& c : cases) {
        Lowered before = lower(prelude);
        Lowered lowered = lower(prelude + " v = " + c.source + ":");
        ASSERT_GE(lowered.ir.size(), before.ir.size() + 1) << c.source;
        std::vector<std::string> own(lowered.ir.begin() + before.ir.size(), lowered.ir.end() - 1);
        EXPECT_EQ(own, c.ir) << c.source;
        EXPECT_EQ(lowered.ir.back(), "STORE v") << c.source;
        EXPECT_EQ(lowered.err, "") << c.source;
    }
}

TEST(Expressions, Precedence) {
    expect_expressions({
        {"1 + 2 * 3", {"CONST 1", "CONST 2", "CONST 3", "BIN *", "BIN +"}},
        {"(1 + 2) * 3", {"CONST 1", "CONST 2", "BIN +", "CONST 3", "BIN *"}},
        {"a - b - c", {"LOAD a", "LOAD b", "BIN -", "LOAD c", "BIN -"}},
        {"a / b % c", {"LOAD a", "LOAD b", "BIN /", "LOAD c", "BIN %"}},
        {"a < b < c", {"LOAD a", "LOAD b", "BIN <", "LOAD c", "BIN <"}},
        {"a + 1 >= b * 2", {"LOAD a", "CONST 1", "BIN +", "LOAD b", "CONST 2", "BIN *", "BIN >="}},
        {"not a == b", {"LOAD a", "LOAD b", "BIN ==", "NOT"}},
        {"not not a", {"LOAD a", "NOT", "NOT"}},
        {"-5", {"CONST 5", "NEG"}},
        {"- -a", {"LOAD a", "NEG", "NEG"}},
        {"-a * b", {"LOAD a", "NEG", "LOAD b", "BIN *"}},
        {"-x{0}", {"LOAD x", "CONST 0", "INDEX", "NEG"}},
        {"a != b", {"LOAD a", "LOAD b", "BIN !="}},
    });
}

TEST(Expressions, ShortCircuitLabels) {
    expect_expressions({
        {"a and b or c",
         {"LOAD a", "DUP", "JF .L0", "POP", "LOAD b", ".L0", "BOOL", "DUP", "JT .L1", "POP",
          "LOAD c", ".L1", "BOOL"}},
        // The operator's label is drawn before the right operand's labels.
        {"a and (b or c)",
         {"LOAD a", "DUP", "JF .L0", "POP", "LOAD b", "DUP", "JT .L1", "POP", "LOAD c", ".L1",
          "BOOL", ".L0", "BOOL"}},
        {"not a and b", {"LOAD a", "NOT", "DUP", "JF .L0", "POP", "LOAD b", ".L0", "BOOL"}},
    });
    // With seven labels drawn before (three for a counted loop, two for each while loop).
    expect_expressions({{"a and b or c",
                         {"LOAD a", "DUP", "JF .L7", "POP", "LOAD b", ".L7", "BOOL", "DUP",
                          "JT .L8", "POP", "LOAD c", ".L8", "BOOL"}}},
                       "loop 1 [ ] loop while c [ ] loop while c [ ]");
}

TEST(Expressions, OrBeforeABracketEndsTheExpression) {
    Lowered lowered = lower("v = a or [ ]:");
    ASSERT_GE(lowered.ir.size(), 2u);
    EXPECT_EQ(lowered.ir[0], "LOAD a");
    EXPECT_EQ(lowered.ir[1], "STORE v");
    EXPECT_EQ(lowered.err.substr(0, lowered.err.find("\r\n")),
              "[err] irgen: expected ':' at pos 4 got or");
}

TEST(Expressions, Primaries) {
    expect_expressions({
        {"007", {"CONST 007"}},
        {"2.50", {"CONSTF 2.50"}},
        {"7.", {"CONSTF 7."}},
        {"true", {"CONST true"}},
        {"false", {"CONST false"}},
        {"none", {"CONST none"}},
        {"x{1}{2}", {"LOAD x", "CONST 1", "INDEX", "CONST 2", "INDEX"}},
        {"len(s)", {"LOAD s", "CALL len 1"}},
        {"f()", {"CALL f 0"}},
        {"f(1, g(2), 3)", {"CONST 1", "CONST 2", "CALL g 1", "CONST 3", "CALL f 3"}},
        {"f(x){0}", {"LOAD x", "CALL f 1", "CONST 0", "INDEX"}},
        {"p.items{0}", {"LOAD p", "FGET ~ items", "CONST 0", "INDEX"}},
        // A name declared nowhere as a record is a call; nowhere as an enum, a field read.
        {"Later(1)", {"CONST 1", "CALL Later 1"}},
        {"Hue.Red", {"LOAD Hue", "FGET ~ Red"}},
        // kplog as a value gives 0 after printing, so the stack stays balanced.
        {"kplog(1)", {"CONST 1", "LOG info 1", "CONST 0"}},
        {"kplog.warn() + 1", {"LOG warn 0", "CONST 0", "CONST 1", "BIN +"}},
    });
}

TEST(Expressions, RecordsAndEnums) {
    expect_expressions(
        {
            {"Pt(1, 2)", {"CONST 1", "CONST 2", "NEW Pt"}},
            {"Pt()", {"NEW Pt"}},
            {"Color.Red", {"CONST 0"}},
            {"Color.Green", {"CONST 1"}},
            {"Color.Blue", {"CONST 0"}},
            // Two declarations of one name number their variants in one sequence; a repeated
            // variant keeps its first index.
            {"Twice.B", {"CONST 1"}},
            {"Twice.C", {"CONST 2"}},
            {"Twice.A", {"CONST 0"}},
        },
        "rec Pt [ int x: int y: ] enum Color [ Red: Green: ] enum Twice [ A: B: ] "
        "enum Twice [ C: A: ]");
}

// Fields after an element or another field are read too; their record is the code
// generator's to find, so they name none.
TEST(Expressions, FieldsAfterElementsAndFields) {
    expect_expressions({
        {"xs{0}.name", {"LOAD xs", "CONST 0", "INDEX", "FGET ~ name"}},
        {"a.b.c", {"LOAD a", "FGET ~ b", "FGET ~ c"}},
        {"s.kids{1}.val", {"LOAD s", "FGET ~ kids", "CONST 1", "INDEX", "FGET ~ val"}},
        {"-p.x{0}", {"LOAD p", "FGET ~ x", "CONST 0", "INDEX", "NEG"}},
    });
}

TEST(Expressions, EnumWithoutDotStillWritesAConstant) {
    Lowered lowered = lower("enum E [ A: B: ] v = E B:");
    std::vector<std::string> tail(lowered.ir.end() - 2, lowered.ir.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"CONST 1", "STORE v"}));
    EXPECT_EQ(lowered.err, "[err] irgen: expected '.' at pos 12 got B\r\n");
}

TEST(Expressions, Collections) {
    expect_expressions({
        {"{1, 2, 3}", {"CONST 1", "CONST 2", "CONST 3", "LIST 3"}},
        {"{\"a\" -> 1, \"b\" -> 2}", {"STR a", "CONST 1", "STR b", "CONST 2", "MAP 2"}},
        {"{}", {"LIST 0"}},
        {"{{1}, {}}", {"CONST 1", "LIST 1", "LIST 0", "LIST 2"}},
        // Mixed elements stay balanced: a list drops the surplus value, a map gets 0 for a
        // plain element.
        {"{1, 2 -> f()}", {"CONST 1", "CONST 2", "CALL f 0", "POP", "LIST 2"}},
        {"{\"a\" -> 1, \"b\"}", {"STR a", "CONST 1", "STR b", "CONST 0", "MAP 2"}},
    });
}

TEST(Expressions, TextLiterals) {
    expect_expressions({
        {"\"hi there\"", {"STR hi there"}},
        {"\"\"", {"STR "}},
        {"\"a\tb\"", {"STR a\\tb"}},
        {"\"a\\nb\"", {"STR a\\\\nb"}},
        {"\"line\nbreak\r\"", {"STR line\\nbreak\\r"}},
        {"\"q\\\"q\"", {"STR q\\\\\"q"}},
        {"\"cost: $5\"", {"STR cost: $5"}},
        {"\"a${x}b\"", {"STR a", "LOAD x", "TOSTR", "BIN +", "STR b", "BIN +"}},
        {"\"${x}\"", {"LOAD x", "TOSTR"}},
        {"\"${a}${b}\"", {"LOAD a", "TOSTR", "LOAD b", "TOSTR", "BIN +"}},
        {"\"n=${n + 1}!\"",
         {"STR n=", "LOAD n", "CONST 1", "BIN +", "TOSTR", "BIN +", "STR !", "BIN +"}},
        {"\"$${x}$\"", {"STR $", "LOAD x", "TOSTR", "BIN +", "STR $", "BIN +"}},
        // An unterminated part runs to the end.
        {"\"x${1 + 2\"", {"STR x", "CONST 1", "CONST 2", "BIN +", "TOSTR", "BIN +"}},
        // A part's own braces pair up: the part ends at the brace that closes it.
        {"\"${xs{0}}!\"", {"LOAD xs", "CONST 0", "INDEX", "TOSTR", "STR !", "BIN +"}},
        {"\"${len({1, 2})}\"", {"CONST 1", "CONST 2", "LIST 2", "CALL len 1", "TOSTR"}},
        {"\"\\t${t}\"", {"STR \\\\t", "LOAD t", "TOSTR", "BIN +"}},
    });
}

TEST(Expressions, InterpolationSharesLabelsAndTables) {
    expect_expressions({{"\"${a and b}|${p.x}\"",
                         {"LOAD a", "DUP", "JF .L0", "POP", "LOAD b", ".L0", "BOOL", "TOSTR",
                          "STR |", "BIN +", "LOAD p", "FGET Pt x", "TOSTR", "BIN +"}}},
                       "let Pt p:");
}

// Tokens that a part's expression leaves unused are reported, not dropped without a word.
TEST(Expressions, UnusedTokensOfAnInterpolatedPartAreReported) {
    Lowered lowered = lower("v = \"${a b}\":");
    EXPECT_EQ(lowered.ir, (std::vector<std::string>{"LOAD a", "TOSTR", "STORE v"}));
    EXPECT_EQ(lowered.err, "[err] irgen: unexpected 'b' (kind=id) at pos 2\r\n");
}

TEST(Expressions, EmptyInterpolationReportsEndOfItsPart) {
    Lowered lowered = lower("v = \"${}\":");
    EXPECT_EQ(lowered.ir, (std::vector<std::string>{"TOSTR", "STORE v"}));
    EXPECT_EQ(lowered.err, "[err] irgen: unexpected '' (kind=eof) at pos 1\r\n");
}

// Integer literals up to the largest int are taken, and the magnitude of the smallest one
// right after a unary minus; larger ones, which would silently lose their high bits (2^63
// alone would become the smallest int), are reported (and still written).
TEST(Expressions, IntegerLiteralsMustFitInAWord) {
    expect_expressions({
        {"9223372036854775807", {"CONST 9223372036854775807"}},
        {"-9223372036854775808", {"CONST 9223372036854775808", "NEG"}},
        {"- -000000009223372036854775808", {"CONST 000000009223372036854775808", "NEG", "NEG"}},
    });
    struct Refused {
        std::string source;
        std::string number;
        int pos;
    };
    for (const Refused& r : {Refused{"v = 9223372036854775808:", "9223372036854775808", 3},
                             Refused{"v = 0009223372036854775808:", "0009223372036854775808", 3},
                             Refused{"v = 1 - 9223372036854775808:", "9223372036854775808", 5},
                             Refused{"v = -(9223372036854775808):", "9223372036854775808", 5},
                             Refused{"v = -9223372036854775809:", "9223372036854775809", 4},
                             Refused{"v = 99999999999999999999:", "99999999999999999999", 3}}) {
        SCOPED_TRACE(r.source);
        Lowered lowered = lower(r.source);
        EXPECT_EQ(lowered.err, "[err] irgen: integer " + r.number + " does not fit in 64 bits at pos " +
                                   std::to_string(r.pos) + "\r\n");
    }
    // A pattern's minus belongs to its number.
    EXPECT_EQ(lower("match v [ -9223372036854775808 [ ] ]").err, "");
    EXPECT_NE(lower("match v [ 9223372036854775808 [ ] ]").err, "");
}

TEST(Expressions, NulBytesInTextLiteralsAreReported) {
    Lowered lowered = lower(std::string("v = \"a\0b\":", 10));
    EXPECT_EQ(lowered.ir, (std::vector<std::string>{std::string("STR a\0b", 7), "STORE v"}));
    EXPECT_EQ(lowered.err, "[err] irgen: a text literal cannot hold a NUL byte at pos 3\r\n");
}

TEST(Expressions, UnexpectedTokens) {
    struct Case {
        std::string source;
        std::vector<std::string> ir;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"v = f(1,):",
         {"CONST 1", "CALL f 2", "STORE v"},
         "[err] irgen: unexpected ')' (kind=sym) at pos 7\r\n"
         "[err] irgen: expected ')' at pos 8 got :\r\n"},
        {"v = rec:", {"STORE v"}, "[err] irgen: unexpected 'rec' (kind=kw) at pos 3\r\n"},
        {"v = 1 +",
         {"CONST 1", "BIN +", "STORE v"},
         "[err] irgen: unexpected '' (kind=eof) at pos 5\r\n"
         "[err] irgen: expected ':' at pos 6 got \r\n"},
        {"v = (1:", {"CONST 1", "STORE v"}, "[err] irgen: expected ')' at pos 5 got :\r\n"},
    };
    for (const auto& c : cases) {
        Lowered lowered = lower(c.source);
        std::vector<std::string> head(
            lowered.ir.begin(), lowered.ir.begin() + std::min(lowered.ir.size(), c.ir.size()));
        EXPECT_EQ(head, c.ir) << c.source;
        EXPECT_EQ(lowered.err, c.err) << c.source;
    }
}

}  // namespace
}  // namespace kelpa::irgen
