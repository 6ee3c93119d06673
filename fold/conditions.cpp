// Conditions of "and" and "or" that a jump takes at once.
//
// `a and b` is lowered to: a, "DUP", "JF L", "POP", b, L, "BOOL" (the value of the whole;
// "or" has "JT"). Where a conditional jump takes that value right away (L, "BOOL", "JF M"),
// each operand can jump by itself:
//   a and b, then JF M:  a, JF M, b, JF M
//   a or b,  then JT M:  a, JT M, b, JT M
//   a or b,  then JF M:  a, JT N, b, JF M, N    (N: a new label, where the test holds)
//   a and b, then JT M:  a, JF N, b, JT M, N
// Every line keeps the stack depth the code generator sees; L goes only when this jump is its
// one use. "BOOL" right before "JF"/"JT" goes too: it keeps whether a value is zero. Chains
// (a and b and c) come apart one operator per round.
#include <charconv>
#include <string>
#include <unordered_map>

#include "fold/passes.h"
#include "ir/ir.h"

namespace kelpa::fold {

bool jump_on_operands(Lines& program) {
    // Uses of every label, the one line that uses each, and the next free label number.
    std::unordered_map<std::string, int> uses;
    std::unordered_map<std::string, std::size_t> user;
    long next_label = 0;
    for (std::size_t i = 0; i < program.size(); ++i) {
        std::string_view line = program[i];
        ir::Op op = ir::op_of(line);
        if (op == ir::Op::Label) {
            long n = 0;
            auto [end, err] = std::from_chars(line.data() + 2, line.data() + line.size(), n);
            if (err == std::errc() && end == line.data() + line.size() && n >= next_label) {
                next_label = n + 1;
            }
            continue;
        }
        const ir::OpInfo& info = ir::op_info(op);
        if (info.label_operand == 0) continue;
        std::string_view label =
            info.label_operand == 1 ? ir::second_word(line) : ir::third_word(line);
        ++uses[std::string(label)];
        user[std::string(label)] = i;
    }

    bool changed = false;
    std::vector<std::string> after(program.size());  // a label line to add after a line
    auto is_branch = [](std::string_view line) {
        ir::Op op = ir::op_of(line);
        return (op == ir::Op::Jf || op == ir::Op::Jt) && !ir::line_problem(line);
    };
    for (std::size_t i = 0; i + 1 < program.size(); ++i) {
        if (program[i] == "BOOL" && is_branch(program[i + 1])) {
            program[i].clear();
            changed = true;
            continue;
        }
        if (i + 2 >= program.size() || ir::op_of(program[i]) != ir::Op::Label) continue;
        if (program[i + 1] != "BOOL" || !is_branch(program[i + 2])) continue;
        auto used = uses.find(program[i]);
        if (used == uses.end() || used->second != 1) continue;
        std::size_t j = user[program[i]];
        if (j == 0 || j + 1 >= i || program[j - 1] != "DUP" || program[j + 1] != "POP" ||
            !is_branch(program[j])) {
            continue;
        }
        std::string_view inner = ir::first_word(program[j]);
        std::string_view outer = ir::first_word(program[i + 2]);
        std::string target(ir::second_word(program[i + 2]));
        if (inner == outer) {
            program[j] = std::string(outer) + " " + target;
        } else {
            std::string fresh = ".L" + std::to_string(next_label++);
            program[j] = std::string(inner) + " " + fresh;
            after[i + 2] = fresh;
        }
        program[j - 1].clear();
        program[j + 1].clear();
        program[i].clear();
        program[i + 1].clear();
        changed = true;
    }
    if (!changed) return false;
    Lines out;
    out.reserve(program.size());
    for (std::size_t i = 0; i < program.size(); ++i) {
        if (!program[i].empty()) out.push_back(std::move(program[i]));
        if (!after[i].empty()) out.push_back(std::move(after[i]));
    }
    program = std::move(out);
    return true;
}

}  // namespace kelpa::fold
