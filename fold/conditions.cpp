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
#include <string>
#include <utility>
#include <vector>

#include "fold/passes.h"
#include "ir/ir.h"

namespace kelpa::fold {
namespace {

// Label numbers are compared and counted as decimal texts, so that a label of any size (as
// large as .L9223372036854775807 or larger) gives the next free number without overflow.
std::string_view label_number(std::string_view label) {
    std::string_view digits = label.substr(2);
    if (digits.empty()) return {};
    for (char c : digits) {
        if (c < '0' || c > '9') return {};
    }
    while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
    return digits;
}

bool greater(std::string_view a, std::string_view b) {
    return a.size() != b.size() ? a.size() > b.size() : a > b;
}

// The decimal text of the number after `digits`.
std::string successor(std::string_view digits) {
    std::string next(digits);
    for (std::size_t i = next.size(); i-- > 0;) {
        if (next[i] != '9') {
            ++next[i];
            return next;
        }
        next[i] = '0';
    }
    return "1" + next;
}

}  // namespace

bool jump_on_operands(Program& program) {
    std::vector<Line>& lines = program.lines;
    // Uses of every label, the one line that uses each, and the largest label number.
    struct Uses {
        int count = 0;
        std::size_t user = 0;
    };
    std::vector<Uses> uses(program.label_count());
    std::string_view largest;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const Line& line = lines[i];
        if (line.op == ir::Op::Label) {
            std::string_view n = label_number(line.text);
            if (!n.empty() && (largest.empty() || greater(n, largest))) largest = n;
            continue;
        }
        if (line.label == kNoLabel) continue;
        Uses& u = uses[line.label];
        ++u.count;
        u.user = i;
    }
    std::string next_label = largest.empty() ? "0" : successor(largest);

    bool changed = false;
    // The label lines to add, each after the line it names, in the order of those lines.
    std::vector<std::pair<std::size_t, std::string>> added;
    std::vector<bool> gone(lines.size(), false);
    auto is_branch = [](const Line& line) {
        return (line.op == ir::Op::Jf || line.op == ir::Op::Jt) && line.label_ok;
    };
    auto is = [&](std::size_t i, ir::Op op, std::string_view text) {
        return !gone[i] && lines[i].op == op && lines[i].text == text;
    };
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        if (is(i, ir::Op::Bool, "BOOL") && !gone[i + 1] && is_branch(lines[i + 1])) {
            gone[i] = true;
            changed = true;
            continue;
        }
        if (i + 2 >= lines.size() || gone[i] || lines[i].op != ir::Op::Label) continue;
        if (!is(i + 1, ir::Op::Bool, "BOOL") || gone[i + 2] || !is_branch(lines[i + 2])) continue;
        const Uses& used = uses[lines[i].label];
        if (used.count != 1) continue;
        std::size_t j = used.user;
        if (j == 0 || j + 1 >= i || !is(j - 1, ir::Op::Dup, "DUP") ||
            !is(j + 1, ir::Op::Pop, "POP") || gone[j] || !is_branch(lines[j])) {
            continue;
        }
        std::string_view inner = ir::first_word(lines[j].text);
        std::string_view outer = ir::first_word(lines[i + 2].text);
        std::string target(ir::second_word(lines[i + 2].text));
        if (inner == outer) {
            lines[j] = program.make(std::string(outer) + " " + target);
        } else {
            std::string fresh = ".L" + next_label;
            next_label = successor(next_label);
            lines[j] = program.make(std::string(inner) + " " + fresh);
            added.emplace_back(i + 2, std::move(fresh));
        }
        gone[j - 1] = gone[j + 1] = gone[i] = gone[i + 1] = true;
        changed = true;
    }
    if (!changed) return false;
    std::vector<Line>& out = program.new_lines(added.size());
    auto next_added = added.begin();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!gone[i]) out.push_back(lines[i]);
        for (; next_added != added.end() && next_added->first == i; ++next_added) {
            out.push_back(program.make(std::move(next_added->second)));
        }
    }
    program.use_new_lines();
    return true;
}

}  // namespace kelpa::fold
