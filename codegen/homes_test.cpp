// The choice of the variables kept in registers.
#include "codegen/homes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace kelpa::codegen {
namespace {

using Homes = std::vector<std::pair<std::string, std::string>>;

Homes choose(const std::vector<std::string>& text,
             const std::function<HomeClass(std::string_view)>& class_of) {
    std::vector<std::string_view> lines(text.begin(), text.end());
    std::vector<std::size_t> body;
    for (std::size_t i = 0; i < lines.size(); ++i) body.push_back(i);
    return choose_homes(lines, body, class_of);
}

HomeClass all_general(std::string_view) {
    return HomeClass::General;
}

TEST(Homes, UsesInsideLoopsOutweighUsesOutside) {
    // `a` is used ten times before the loop, `b` three times inside it; `c`, used four times
    // outside any loop, too little to pay for saving a register.
    std::vector<std::string> lines = {".L0", "LOAD b", "JF .L1", "LOAD b", "STORE b", "JMP .L0",
                                      ".L1"};
    for (int k = 0; k < 10; ++k) lines.insert(lines.begin(), k == 0 ? "STORE a" : "LOAD a");
    for (int k = 0; k < 4; ++k) lines.push_back("LOAD c");
    EXPECT_EQ(choose(lines, all_general), (Homes{{"b", "rsi"}, {"a", "rdi"}}));
}

TEST(Homes, NestedLoopsCountMoreThanOneLoopAndLoopSlotsCompete) {
    // A range loop's body (INEXT to the JMP back) holding a while loop. The counted loop's
    // slots count like variables: its counter (read and written by each step) first.
    std::vector<std::string> lines = {
        "LOAD n", "CONST 9", "CONST none", "RANGE", ".L0", "INEXT i .L2", "LOAD x", "STORE x",
        ".L3", "LOAD y", "JF .L4", "LOAD y", "STORE y", "JMP .L3", ".L4", "JMP .L0", ".L2",
        "IPOP"};
    Homes homes = choose(lines, all_general);
    ASSERT_EQ(homes.size(), 6u);
    // Then x (two uses a round), the loop variable and the end and step slots (one each, in
    // order of first use); no register is left for the direction mask, and n, used once
    // outside the loop, would not pay for one.
    std::vector<std::string> names;
    for (const auto& h : homes) names.push_back(h.first);
    EXPECT_EQ(names, (std::vector<std::string>{"y", loop_slot_name(1, 0), "x", "i",
                                               loop_slot_name(1, 1), loop_slot_name(1, 2)}));
}

TEST(Homes, EachClassTakesItsOwnRegistersUntilNoneIsLeft) {
    std::vector<std::string> lines = {".L0"};
    // Names "i0" ... "i9" (ints), "f0" ... "f9" (floats) and "t" (neither).
    auto name = [](char c, int k) { return std::string{c, static_cast<char>('0' + k)}; };
    std::vector<std::string> names;
    for (int k = 0; k < 10; ++k) names.push_back(name('i', k));
    for (int k = 0; k < 10; ++k) names.push_back(name('f', k));
    names.push_back("t");
    for (const std::string& n : names) lines.push_back("LOAD " + n);
    lines.push_back("JMP .L0");
    auto class_of = [](std::string_view name) {
        return name[0] == 'i'   ? HomeClass::General
               : name[0] == 'f' ? HomeClass::Float
                                : HomeClass::Frame;
    };
    Homes homes = choose(lines, class_of);
    Homes want;
    for (int k = 0; k < 6; ++k) want.emplace_back(name('i', k), kHomeGeneral[k]);
    for (int k = 0; k < 8; ++k) want.emplace_back(name('f', k), kHomeFloat[k]);
    std::sort(homes.begin(), homes.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(homes, want);
}

TEST(Homes, MovesPickTheInstructionOfTheirOperands) {
    struct Move {
        const char* dest;
        const char* src;
        const char* instr;
    };
    for (const Move& m : {Move{"rsi", "[rbp+16]", "mov rsi, [rbp+16]"},
                          Move{"[rbp-8]", "rax", "mov [rbp-8], rax"},
                          Move{"xmm8", "[rbp+24]", "movsd xmm8, [rbp+24]"},
                          Move{"[rbp-16]", "xmm9", "movsd [rbp-16], xmm9"},
                          Move{"xmm8", "rax", "movq xmm8, rax"},
                          Move{"rax", "xmm15", "movq rax, xmm15"},
                          Move{"xmm8", "xmm0", "movapd xmm8, xmm0"}}) {
        EXPECT_EQ(move_instr(m.dest, m.src), m.instr);
    }
}

}  // namespace
}  // namespace kelpa::codegen
