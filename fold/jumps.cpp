// Jump threading: jumps that land on another "JMP" go to its target at once, and jumps that
// only skip lines without code disappear.
//
// Labels and "IPOP" produce no code, so a jump to a label behaves like a jump to the first line
// after it that is neither. Nothing here changes a line's stack effect, and only jumps are
// rewritten or removed, so the code generator sees the same stack everywhere.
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
            return line.label_ok ? 1 : 0;
        case ir::Op::INext:
            return line.label_ok ? 2 : 0;
        default:
            return 0;
    }
}

// The line with its label operand replaced.
std::string with_label(std::string_view line, int operand, std::string_view label) {
    std::string out(ir::first_word(line));
    if (operand == 2) out.append(" ").append(ir::second_word(line));
    return out.append(" ").append(label);
}

class Threader {
  public:
    explicit Threader(const Program& program)
        : program_(program.lines),
          definitions_(program.label_count(), kUndefined),
          finals_(program.label_count(), kNotFollowed) {
        for (std::size_t i = 0; i < program_.size(); ++i) {
            if (program_[i].op != ir::Op::Label) continue;
            std::size_t& at = definitions_[program_[i].label];
            // A label defined twice is not one place: jumps to it stay as they are.
            at = at == kUndefined ? i : kTwice;
        }
    }

    // The index of the first line after the label's definition that produces code, or the
    // program's size; nothing when the label is not defined exactly once.
    std::optional<std::size_t> landing(std::int32_t label) const {
        std::size_t at = definition(label);
        if (at == kUndefined) return std::nullopt;
        std::size_t i = at + 1;
        while (i < program_.size() && produces_no_code(program_[i])) ++i;
        return i;
    }

    // The label of the "JMP" a jump to `label` lands on, or kNoLabel.
    std::int32_t next_jump(std::int32_t label) const {
        std::optional<std::size_t> at = landing(label);
        if (!at || *at >= program_.size() || program_[*at].op != ir::Op::Jmp ||
            label_operand(program_[*at]) == 0) {
            return kNoLabel;
        }
        return program_[*at].label;
    }

    // The label a jump to `label` ends at after following every "JMP" it lands on. A chain
    // that runs into a cycle never ends: jumps into it stay as they are.
    std::int32_t final_target(std::int32_t label) {
        if (std::int32_t known = followed(label); known != kNotFollowed) {
            return known == kCycle ? label : known;
        }
        if (next_jump(label) == kNoLabel) return label;  // most jumps land on code
        std::vector<std::int32_t> chain{label};
        std::unordered_set<std::int32_t> seen{label};
        std::int32_t result = kCycle;
        while (true) {
            if (std::int32_t known = followed(chain.back()); known != kNotFollowed) {
                result = known;
                break;
            }
            std::int32_t next = next_jump(chain.back());
            if (next == kNoLabel) {
                result = chain.back();
                break;
            }
            if (!seen.insert(next).second) break;
            chain.push_back(next);
        }
        for (std::int32_t l : chain) {
            if (static_cast<std::size_t>(l) < finals_.size()) finals_[l] = result;
        }
        return result == kCycle ? label : result;
    }

    // Whether `label` is defined among the code-free lines that start at `from`.
    bool defined_right_at(std::int32_t label, std::size_t from) const {
        std::size_t at = definition(label);
        if (at == kUndefined || at == kTwice || at < from) return false;
        for (std::size_t i = from; i < at; ++i) {
            if (!produces_no_code(program_[i])) return false;
        }
        return true;
    }

  private:
    static constexpr std::size_t kUndefined = static_cast<std::size_t>(-1);
    static constexpr std::size_t kTwice = static_cast<std::size_t>(-2);
    static constexpr std::int32_t kNotFollowed = -2;
    static constexpr std::int32_t kCycle = -3;

    // Where the label is defined: kUndefined also for a label defined twice.
    std::size_t definition(std::int32_t label) const {
        if (label < 0 || static_cast<std::size_t>(label) >= definitions_.size()) return kUndefined;
        std::size_t at = definitions_[label];
        return at == kTwice ? kUndefined : at;
    }

    std::int32_t followed(std::int32_t label) const {
        if (label < 0 || static_cast<std::size_t>(label) >= finals_.size()) return kNotFollowed;
        return finals_[label];
    }

    const std::vector<Line>& program_;
    std::vector<std::size_t> definitions_;  // by label: its line, kUndefined or kTwice
    std::vector<std::int32_t> finals_;      // by label: its final target, once followed
};

}  // namespace

bool thread_jumps(Program& program) {
    const std::vector<Line>& lines = program.lines;
    std::vector<Line>& out = program.new_lines();
    bool changed = false;
    Threader threader(program);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const Line& line = lines[i];
        int operand = label_operand(line);
        if (operand == 0) {
            out.push_back(line);
            continue;
        }
        std::int32_t target = threader.final_target(line.label);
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
            std::int32_t other = threader.final_target(lines[next].label);
            out.push_back(program.make(std::string(line.op == ir::Op::Jf ? "JT " : "JF ")
                                           .append(program.label_name(other))));
            i = next;  // the "JMP" and the positions before it go
            changed = true;
            continue;
        }
        if (target != line.label) {
            out.push_back(
                program.make(with_label(line.text, operand, program.label_name(target))));
            changed = true;
        } else {
            out.push_back(line);
        }
    }
    program.use_new_lines();
    return changed;
}

}  // namespace kelpa::fold
