/*
 * Pins down the IR text format from both sides: cutting a file into lines and words, finding an
 * op, checking label operands, and turning STR operands into bytes and back. Most tests run a
 * table of inputs against exact expected values, printing the input on failure so that the row can
 * be found. The escape tests depend on each other's rules: the decoder is checked against literal
 * operands, and the encoder is then checked only by decoding its output.
 */
#include "ir/ir.h"

#include <gtest/gtest.h>

#include <sstream>

namespace kelpa::ir {
namespace {

using Lines = std::vector<std::string_view>;

TEST(SplitLines, LineEndsBlankLinesAndMissingFinalBreakReadTheSame) {
    const Lines expected = {"main", "STR a b", "HALT", "end"};
    // The third text also holds a "\r\n" with nothing before it: its piece is a lone CR, becomes
    // empty once the CR is cut, and is dropped like a plain blank line.
    for (std::string_view text : {"main\r\nSTR a b\r\nHALT\r\nend\r\n", "main\nSTR a b\nHALT\nend",
                                  "\n\nmain\n\r\nSTR a b\r\n\nHALT\nend\n\n"}) {
        EXPECT_EQ(split_lines(text), expected) << text;
    }
    // Only one CR is cut from each piece.
    EXPECT_EQ(split_lines("STR x\r\r\n"), Lines{"STR x\r"});
    EXPECT_TRUE(split_lines("").empty());
}

TEST(Words, SplitAtSingleSpaces) {
    struct Case {
        std::string_view line, first, second, third, rest;
    };
    // Spaces are never merged. In "STR  two  spaces " the second space directly follows the first,
    // so operand 1 is empty and "two" is operand 2, while the rest keeps that extra space. A
    // leading space likewise leaves the op word empty.
    const Case cases[] = {
        {"HALT", "HALT", "", "", ""},
        {"LOAD x", "LOAD", "x", "", "x"},
        {"DECL int x 1", "DECL", "int", "x", "int x 1"},
        {"STR  two  spaces ", "STR", "", "two", " two  spaces "},
        {"STR ", "STR", "", "", ""},
        {" LOAD x", "", "LOAD", "x", "LOAD x"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(first_word(c.line), c.first) << c.line;
        EXPECT_EQ(second_word(c.line), c.second) << c.line;
        EXPECT_EQ(third_word(c.line), c.third) << c.line;
        EXPECT_EQ(rest_of_line(c.line), c.rest) << c.line;
    }
}

TEST(Ops, LookupIsExactAndCaseSensitive) {
    EXPECT_EQ(op_of("CONST 5"), Op::Const);
    EXPECT_EQ(op_of("CONSTF 2.5"), Op::ConstF);
    EXPECT_EQ(op_of("const 5"), Op::Unknown);
    EXPECT_EQ(op_of("fn add int"), Op::Fn);
    EXPECT_EQ(op_of(".L12"), Op::Label);
    EXPECT_EQ(op_of("# comment"), Op::Unknown);
    // The longest words, prefixes and extensions of words, and NUL bytes are no ops.
    EXPECT_EQ(op_of("EVARIANT Shade Red 0"), Op::EVariant);
    // "EVARIANT" fills all eight bytes of the lookup key, so a ninth byte must end the lookup
    // before it is shifted past the 64-bit key.
    EXPECT_EQ(op_of("EVARIANTS x"), Op::Unknown);
    EXPECT_EQ(op_of("CONS 5"), Op::Unknown);
    // The explicit length keeps the bytes after the NUL. The word "CONST\0" has the same key as
    // "CONST", and only the length, 6 against 5, tells them apart.
    EXPECT_EQ(op_of(std::string_view("CONST\0 5", 9)), Op::Unknown);
    // A lone NUL gives key 0, which also marks a free slot, so it must not reach the table search.
    EXPECT_EQ(op_of(std::string_view("\0", 1)), Op::Unknown);
    EXPECT_EQ(op_of(""), Op::Unknown);
    for (Op op : {Op::Const, Op::Halt, Op::Opt, Op::TryPush, Op::Main}) {
        EXPECT_EQ(op_of(op_info(op).word), op) << op_info(op).word;
    }
    EXPECT_EQ(op_info(Op::INext).word, "INEXT");
}

TEST(TextOperands, DecodeFollowsTheEscapeRules) {
    struct Case {
        std::string_view operand, bytes;
    };
    // The C++ literals halve the backslashes: "a\\\\nb" is an operand with two backslashes before
    // the n, a three-character escape that gives LF.
    const Case cases[] = {
        {"plain text", "plain text"},
        {"a\\\\nb", "a\nb"},
        {"\\\\r\\\\t\\\\\"", "\r\t\""},
        {"\\\\\\\\", "\\"},
        {"\\\\\\x", "\\"},         // four characters consumed, the fourth unexamined
        {"\\\\x", "\\x"},          // two backslashes before another character
        {"end\\\\", "end\\"},      // two backslashes at the end
        {"one\\n", "one\\n"},      // a single backslash is an ordinary character
        {"say \"hi\"", "say \"hi\""},
    };
    for (const Case& c : cases) EXPECT_EQ(decode_text(c.operand), c.bytes) << c.operand;
}

TEST(TextOperands, EncodeDecodesBackToTheSameBytes) {
    std::string all;
    // Starts at 1 because encode_text does not accept NUL.
    for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
    for (std::string bytes : {std::string(), all, std::string("\\n"), std::string("\\\\\\"),
                              std::string("tab\there\r\n\"q\"\\")}) {
        std::string operand = encode_text(bytes);
        // A raw LF would split the STR line in two when it is read back, and a CR at its end would
        // be cut off.
        EXPECT_EQ(operand.find('\n'), std::string::npos);
        EXPECT_EQ(operand.find('\r'), std::string::npos);
        EXPECT_EQ(decode_text(operand), bytes);
    }
}

TEST(TextOperands, ScanMarksEscapesAndRuns) {
    std::vector<std::pair<std::string, bool>> pieces;
    // The pieces are copied into strings because an escaped byte is passed as a view of a local
    // variable in scan_text, which is gone after the call.
    scan_text("a\\\\nb\"c", [&](std::string_view p, bool esc) { pieces.emplace_back(p, esc); });
    std::vector<std::pair<std::string, bool>> expected = {
        {"a", false}, {"\n", true}, {"b\"c", false}};
    EXPECT_EQ(pieces, expected);
}

TEST(Counts, ParseLikeTheRuntime) {
    EXPECT_EQ(parse_count("0"), 0);
    EXPECT_EQ(parse_count("12"), 12);
    EXPECT_EQ(parse_count("-3"), -3);
    EXPECT_EQ(parse_count("007"), 7);
    // "-" fails because no digit is left once the sign is removed.
    for (std::string_view bad : {"", "-", "+1", "1 ", "x", "1.0"}) {
        EXPECT_FALSE(parse_count(bad).has_value()) << bad;
    }
}

TEST(Writer, EndsEveryLineWithCrLf) {
    std::ostringstream out;
    write_line(out, "LOAD x");
    write_line(out, "");
    EXPECT_EQ(out.str(), "LOAD x\r\n\r\n");
}

TEST(LineProblem, JumpLikeOpsNeedALabel) {
    struct Case {
        std::string_view line;
        std::optional<std::string> problem;
    };
    const Case cases[] = {
        {"JMP .L3", std::nullopt},
        {"INEXT x .L2", std::nullopt},
        {"TRYPUSH .L0", std::nullopt},
        {"CONST 1", std::nullopt},
        {"FROB", std::nullopt},
        {"JMP", "\"JMP\" needs a label (\".L\" and a number) as operand 1"},
        {"JF ", "\"JF\" needs a label (\".L\" and a number) as operand 1"},
        {"JT x", "\"JT\" needs a label (\".L\" and a number) as operand 1"},
        {"TRYPUSH", "\"TRYPUSH\" needs a label (\".L\" and a number) as operand 1"},
        {"INEXT x", "\"INEXT\" needs a label (\".L\" and a number) as operand 2"},
        {"INEXT .L1", "\"INEXT\" needs a label (\".L\" and a number) as operand 2"},
    };
    for (const Case& c : cases) EXPECT_EQ(line_problem(c.line), c.problem) << c.line;
}

}  // namespace
}  // namespace kelpa::ir
