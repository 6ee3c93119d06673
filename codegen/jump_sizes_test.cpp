// Jump sizes: short only where the target is surely within reach, near everywhere else.
#include "codegen/jump_sizes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace kelpa::codegen {
namespace {

// A routine from lines written as the tests' asm_lines: a line ending in ':' is a label.
std::vector<AsmLine> routine_of(const std::vector<std::string>& lines) {
    std::vector<AsmLine> out;
    for (const std::string& l : lines) out.push_back({l, !l.ends_with(':')});
    return out;
}

std::vector<AsmLine> repeat(std::string_view text, int n) {
    return std::vector<AsmLine>(static_cast<std::size_t>(n), AsmLine{std::string(text), true});
}

std::vector<AsmLine> join(std::initializer_list<std::vector<AsmLine>> parts) {
    std::vector<AsmLine> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

std::vector<std::string> texts(const std::vector<AsmLine>& lines) {
    std::vector<std::string> out;
    for (const AsmLine& l : lines) out.push_back(l.text);
    return out;
}

TEST(JumpSizes, NearbyLabelsGetShortJumpsAndEverythingElseNear) {
    std::vector<AsmLine> r =
        routine_of({"kp_fn_f:", "kp_L1:", "pop rax", "test rax, rax", "jz kp_L2", "jmp kp_L1",
                    "kp_L2:", "jz kp_div0", "jmp .cg0", ".cg0:", "jmp r10", "jmp kp_fn_f"});
    size_jumps(r);
    EXPECT_EQ(texts(r), (std::vector<std::string>{"kp_fn_f:", "kp_L1:", "pop rax", "test rax, rax",
                                                  "jz short kp_L2", "jmp short kp_L1",
                                                  "kp_L2:", "jz near kp_div0", "jmp short .cg0",
                                                  ".cg0:", "jmp r10", "jmp short kp_fn_f"}));
}

TEST(JumpSizes, JumpsThatSayTheirSizeStayAsTheyAre) {
    std::vector<AsmLine> r =
        routine_of({"a:", "jmp near a", "jz short b", "jmp strict near b", "b:", "jmp [rax]"});
    std::vector<std::string> before = texts(r);
    size_jumps(r);
    EXPECT_EQ(texts(r), before);
}

// A short jump reaches 127 bytes forward and 128 back from its own end. Each "push rax" counts
// as 2 bytes and "ret" as 1, so the stretches below sit exactly at the limit and one byte past.
TEST(JumpSizes, ShortOnlyUpToTheLimitOfItsReach) {
    struct Case {
        const char* name;
        std::vector<AsmLine> lines;
        bool is_short;
    };
    const std::vector<AsmLine> jump_b = {{"jmp b", true}};
    const std::vector<AsmLine> label_b = {{"b:", false}};
    const std::vector<AsmLine> ret = {{"ret", true}};
    const Case cases[] = {
        {"forward 127", join({jump_b, repeat("push rax", 63), ret, label_b}), true},
        {"forward 128", join({jump_b, repeat("push rax", 64), label_b}), false},
        {"back 128", join({label_b, repeat("push rax", 63), jump_b}), true},
        {"back 129", join({label_b, repeat("push rax", 63), ret, jump_b}), false},
    };
    for (const Case& c : cases) {
        std::vector<AsmLine> lines = c.lines;
        size_jumps(lines);
        auto jump = std::find_if(lines.begin(), lines.end(),
                                 [](const AsmLine& l) { return l.text.starts_with("jmp"); });
        EXPECT_EQ(jump->text, c.is_short ? "jmp short b" : "jmp near b") << c.name;
    }
}

// The outer jump is out of reach while the inner one counts as near (6 bytes), and within
// reach once the inner one has become short (2 bytes).
TEST(JumpSizes, AJumpMadeShortBringsOthersWithinReach) {
    std::vector<AsmLine> lines = join({{{"jmp out", true}, {"jz in", true}},
                                       repeat("push rax", 61),
                                       {{"in:", false}, {"out:", false}}});
    size_jumps(lines);
    EXPECT_EQ(lines[0].text, "jmp short out");
    EXPECT_EQ(lines[1].text, "jz short in");
}

TEST(JumpSizes, ALabelDefinedTwiceOrALineOfUnknownMeaningKeepsJumpsNear) {
    std::vector<AsmLine> twice = routine_of({"a:", "jmp a", "a:"});
    size_jumps(twice);
    EXPECT_EQ(twice[1].text, "jmp near a");
    std::vector<AsmLine> data = {{"jmp b", true}, {"db 1,2,3", false}, {"b:", false}};
    size_jumps(data);
    EXPECT_EQ(data[0].text, "jmp near b");
}

// The bounds that the choice rests on, for the forms the code generator writes; the end-to-end
// tests compare them with what nasm makes of whole programs.
TEST(JumpSizes, LongestEncodingBoundsTheInstruction) {
    struct Case {
        const char* text;
        std::size_t actual;  // what nasm makes of it
    };
    const Case cases[] = {
        {"push rax", 1},
        {"pop r10", 2},
        {"ret", 1},
        {"add rax, rbx", 3},
        {"add rsp, 8", 4},
        {"add rsp, 4096", 7},
        {"mov rax, [rbp-8]", 4},
        {"mov [rbp-4096], rax", 7},
        {"mov rax, [kp_g_total]", 7},
        {"lea rcx, [str_12]", 7},
        {"mov rcx, [r10+rax*8]", 4},
        {"lea rcx, [rbx*8+8]", 8},
        {"mov rax, 1", 10},
        {"mov ecx, 65001", 5},
        {"mov qword [rbp-8], 0", 8},
        {"mov qword [kp_g_x], 12345678", 11},
        {"mov r10, 9223372036854775807", 10},
        {"mov rax, 'KERNEL32'", 10},
        {"movsd xmm0, [dbl_3]", 8},
        {"cvtsi2sd xmm0, rax", 5},
        {"movq r11, xmm7", 5},
        {"imul rax, rbx, 1000", 7},
        {"call kp_concat", 5},
        {"call rax", 2},
        {"rep movsq", 3},
        {"setl al", 3},
        {"movzx eax, al", 3},
        {"cmp qword [rbp+24], 0", 5},
        {"jmp short a", 2},
        {"jz near a", 6},
        {"jmp a", 5},
    };
    for (const Case& c : cases) {
        EXPECT_GE(longest_encoding(c.text), c.actual) << c.text;
        EXPECT_LE(longest_encoding(c.text), 15u) << c.text;
    }
    EXPECT_EQ(longest_encoding("jmp short a"), 2u);
    EXPECT_EQ(longest_encoding("jz a"), 6u);
    EXPECT_EQ(longest_encoding("push rax"), 2u);
    EXPECT_GT(longest_encoding("db 1,2,3"), 128u);
}

}  // namespace
}  // namespace kelpa::codegen
