// Jump threading: jumps that land on another "JMP" go to its target at once, and jumps that
// only skip lines without code disappear.
//
// Labels and "IPOP" produce no code, so a jump to a label behaves like a jump to the first line
// after it that is neither. Nothing here changes a line's stack effect, and only jumps are
// rewritten or removed, so the code generator sees the same stack everywhere.
#include <unordered_map>
#include <unordered_set>

#include "fold/passes.h"
#include "ir/ir.h"

namespace kelpa::fold {
namespace {

// Lines that produce no code: passing over them does nothing.
bool produces_no_code(const Line& line) {
    return line.op == ir::Op::Label || line.op == ir::Op::IPop || line.op == ir::Op::Pos;
}

// Where the label operand of a jump-like line stands: 1 or 2, or 0 for lines that are no jumps
// this pass rewrites (or whose label is malformed: those keep the code generator's complaint).
int label_operand(const Line& line) {
    switch (line.op) {
        case ir::Op::Jmp:
        case ir::Op::Jf:
        case ir::Op::Jt:
            return ir::line_problem(line.text) ? 0 : 1;
        case ir::Op::INext:
            return ir::line_problem(line.text) ? 0 : 2;
        default:
            return 0;
    }
}

std::string_view label_of(std::string_view line, int operand) {
    return operand == 1 ? ir::second_word(line) : ir::third_word(line);
}

// The line with its label operand replaced.
std::string with_label(std::string_view line, int operand, std::string_view label) {
    std::string out(ir::first_word(line));
    if (operand == 2) out.append(" ").append(ir::second_word(line));
    return out.append(" ").append(label);
}

class Threader {
  public:
    explicit Threader(const std::vector<Line>& program) : program_(program) {
        std::vector<std::string_view> twice;
        for (std::size_t i = 0; i < program.size(); ++i) {
            if (program[i].op != ir::Op::Label) continue;
            if (!definitions_.emplace(program[i].text, i).second) twice.push_back(program[i].text);
        }
        // A label defined twice is not one place: jumps to it stay as they are.
        for (std::string_view label : twice) definitions_.erase(label);
    }

    // The index of the first line after the label's definition that produces code, or the
    // program's size; nothing when the label is not defined exactly once.
    std::optional<std::size_t> landing(std::string_view label) const {
        auto it = definitions_.find(label);
        if (it == definitions_.end()) return std::nullopt;
        std::size_t i = it->second + 1;
        while (i < program_.size() && produces_no_code(program_[i])) ++i;
        return i;
    }

    // The "JMP" a jump to `label` lands on, or nothing.
    std::optional<std::string_view> next_jump(std::string_view label) const {
        std::optional<std::size_t> at = landing(label);
        if (!at || *at >= program_.size() || program_[*at].op != ir::Op::Jmp ||
            label_operand(program_[*at]) == 0) {
            return std::nullopt;
        }
        return ir::second_word(program_[*at].text);
    }

    // The label a jump to `label` ends at after following every "JMP" it lands on. A chain
    // that runs into a cycle never ends: jumps into it stay as they are.
    std::string_view final_target(std::string_view label) {
        if (auto known = finals_.find(label); known != finals_.end()) {
            return known->second.value_or(label);
        }
        if (!next_jump(label)) return label;  // most jumps land on code
        std::vector<std::string_view> chain{label};
        std::unordered_set<std::string_view> seen{label};
        std::optional<std::string_view> result;  // nothing: the chain runs into a cycle
        while (true) {
            if (auto known = finals_.find(chain.back()); known != finals_.end()) {
                result = known->second;
                break;
            }
            std::optional<std::string_view> next = next_jump(chain.back());
            if (!next) {
                result = chain.back();
                break;
            }
            if (!seen.insert(*next).second) break;
            chain.push_back(*next);
        }
        for (std::string_view l : chain) finals_.emplace(l, result);
        return result.value_or(label);
    }

    // Whether `label` is defined among the code-free lines that start at `from`.
    bool defined_right_at(std::string_view label, std::size_t from) const {
        auto it = definitions_.find(label);
        if (it == definitions_.end() || it->second < from) return false;
        for (std::size_t i = from; i < it->second; ++i) {
            if (!produces_no_code(program_[i])) return false;
        }
        return true;
    }

  private:
    const std::vector<Line>& program_;
    std::unordered_map<std::string_view, std::size_t> definitions_;
    std::unordered_map<std::string_view, std::optional<std::string_view>> finals_;
};

}  // namespace

bool thread_jumps(Program& program) {
    const std::vector<Line>& lines = program.lines;
    std::vector<Line> out;
    out.reserve(lines.size());
    bool changed = false;
    Threader threader(lines);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const Line& line = lines[i];
        int operand = label_operand(line);
        if (operand == 0) {
            out.push_back(line);
            continue;
        }
        std::string_view label = label_of(line.text, operand);
        std::string_view target = threader.final_target(label);
        if (line.op == ir::Op::Jmp && threader.defined_right_at(target, i + 1)) {
            changed = true;  // lands where it would go anyway
            continue;
        }
        // "JF A; JMP B; A:" jumps to B exactly when "JT B" does, and falls through to A
        // otherwise. The position of a statement that is only the "JMP" goes with it.
        std::size_t next = i + 1;
        while (next < lines.size() && lines[next].op == ir::Op::Pos) ++next;
        if ((line.op == ir::Op::Jf || line.op == ir::Op::Jt) && next < lines.size() &&
            lines[next].op == ir::Op::Jmp && label_operand(lines[next]) != 0 &&
            threader.defined_right_at(target, next + 1)) {
            std::string_view other = threader.final_target(ir::second_word(lines[next].text));
            out.push_back(
                program.make(std::string(line.op == ir::Op::Jf ? "JT " : "JF ").append(other)));
            i = next;  // the "JMP" and the positions before it go
            changed = true;
            continue;
        }
        if (target != label) {
            out.push_back(program.make(with_label(line.text, operand, target)));
            changed = true;
        } else {
            out.push_back(line);
        }
    }
    program.lines = std::move(out);
    return changed;
}

}  // namespace kelpa::fold
