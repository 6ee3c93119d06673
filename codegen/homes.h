// Which variables of a routine live in callee-saved registers instead of frame cells.
//
// Register code (files the optimizer wrote) keeps the routine's most used int-like and float
// variables in registers that every routine keeps across calls: rsi, rdi and r12-r15 for ints
// (rbx stays the scratch register of plain code) and xmm8-xmm15 for floats (xmm6 and xmm7 are
// scratch within one op). The int slots of loops compete for the general registers too. Uses count more inside loops, by a factor per level of nesting,
// where a loop is any stretch of lines that a later jump goes back to.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelpa::codegen {

// What register class a variable may live in.
enum class HomeClass { Frame, General, Float };

// The general and float registers a routine may give its variables, in order of preference.
inline constexpr std::string_view kHomeGeneral[] = {"rsi", "rdi", "r12", "r13", "r14", "r15"};
inline constexpr std::string_view kHomeFloat[] = {"xmm8",  "xmm9",  "xmm10", "xmm11",
                                                  "xmm12", "xmm13", "xmm14", "xmm15"};

// The name that stands for slot `slot` of the loops at nesting level `level` (from 1): the
// slots of a counted loop (counter, end, step, direction mask) and the index and count of a
// list loop may live in registers like variables.
std::string loop_slot_name(int level, int slot);

// The variables and loop slots of `body` (indices into `lines`) that get registers, with their registers:
// those `class_of` allows, by weighted use count (a few uses at least, enough to pay for
// saving the register), the most used first, as long as registers of their class are left.
// Each name appears once.
std::vector<std::pair<std::string, std::string>> choose_homes(
    const std::vector<std::string_view>& lines, const std::vector<std::size_t>& body,
    const std::function<HomeClass(std::string_view)>& class_of);

// Whether `operand` names a register rather than a memory cell ("[...]").
inline bool is_register_operand(std::string_view operand) {
    return !operand.empty() && operand.front() != '[';
}
inline bool is_xmm(std::string_view operand) {
    return operand.starts_with("xmm");
}

// The instruction that copies `src` to `dest` (registers or memory), by their classes.
std::string move_instr(std::string_view dest, std::string_view src);

}  // namespace kelpa::codegen
