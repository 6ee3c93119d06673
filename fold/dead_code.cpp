// Dead code: labels that nothing jumps to, and runs of lines that can never run.
//
// After "JMP", "RET", "RETN" or "HALT" nothing runs until a label that some line jumps to. The
// code generator still reads such a run from top to bottom: it follows its effect on the kinds
// of the evaluation stack, and a few lines in it say something about the whole routine (a
// declaration makes a name a local, "RANGE"/"ITER" and "IPOP" count loop levels, "YIELD" makes
// a coroutine, a "STORE" outside the functions makes a global). Those lines stay; between them,
// the other lines go where together they leave the stack as they found it, without ever
// taking a value that was there before them, so every line that stays sees the same stack as
// before.
#include "fold/passes.h"
#include "ir/ir.h"

namespace kelpa::fold {
namespace {

// What a line does to the evaluation stack: it takes `pops` values, then pushes `pushes`.
struct Effect {
    std::int64_t pops = 0;
    std::int64_t pushes = 0;
};

// The largest count operand a removable line may have (larger counts are kept as they are).
constexpr std::int64_t kLargestCount = 1 << 20;

std::optional<std::int64_t> count_of(std::string_view word) {
    std::optional<std::int64_t> n = ir::parse_count(word);
    // A count the code generator refuses keeps its runtime error.
    if (!n || *n < 0 || *n > kLargestCount) return std::nullopt;
    return n;
}

// The effect of a line that may go when it cannot run, or nothing for a line that must stay.
std::optional<Effect> removable_effect(const Line& line, bool in_function) {
    if (ir::op_info(line.op).label_operand != 0 && !line.label_ok) return std::nullopt;
    using ir::Op;
    switch (line.op) {
        case Op::Const:
        case Op::ConstF:
        case Op::Str:
        case Op::Load:
            return Effect{0, 1};
        case Op::Store:
            // Outside the functions a "STORE" makes its name a global of the program.
            if (!in_function) return std::nullopt;
            return Effect{1, 0};
        case Op::Pop:
        case Op::Jf:
        case Op::Jt:
        case Op::Ret:
            return Effect{1, 0};
        case Op::Dup:
            return Effect{1, 2};
        case Op::Neg:
        case Op::Not:
        case Op::Bool:
        case Op::ToStr:
        case Op::FGet:
            return Effect{1, 1};
        case Op::Bin:
        case Op::Index:
            return Effect{2, 1};
        case Op::FSet:
            return Effect{2, 0};
        case Op::SetIdx:
            return Effect{3, 0};
        case Op::Jmp:
        case Op::TryPush:
        case Op::TryPop:
        case Op::Pos:
        case Op::RetN:
        case Op::Halt:
            return Effect{0, 0};
        case Op::Spawn:
            // "SPAWN f" takes no values; "SPAWN f n" takes the n arguments.
            if (ir::third_word(line.text).empty()) return Effect{0, 0};
            if (auto n = count_of(ir::third_word(line.text))) return Effect{*n, 0};
            return std::nullopt;
        case Op::List:
            if (auto n = count_of(ir::second_word(line.text))) return Effect{*n, 1};
            return std::nullopt;
        case Op::Map:
            if (auto n = count_of(ir::second_word(line.text))) return Effect{2 * *n, 1};
            return std::nullopt;
        case Op::Log:
            if (auto n = count_of(ir::third_word(line.text))) return Effect{*n, 0};
            return std::nullopt;
        case Op::Call:
            if (auto n = count_of(ir::third_word(line.text))) return Effect{*n, 1};
            return std::nullopt;
        default:
            // Declarations, loops, "YIELD", type declarations, "NEW" (its count is the
            // record's), structure lines and lines no reader knows.
            return std::nullopt;
    }
}

bool ends_flow(const Line& line) {
    switch (line.op) {
        case ir::Op::Jmp:
            return line.label_ok;
        case ir::Op::Ret:
        case ir::Op::RetN:
        case ir::Op::Halt:
            return true;
        default:
            return false;
    }
}

bool is_structure(ir::Op op) {
    return op == ir::Op::Fn || op == ir::Op::Param || op == ir::Op::End || op == ir::Op::Main;
}

// How often each label is defined and how often lines name it as a jump target, by label.
struct LabelCounts {
    std::vector<int> definitions;
    std::vector<int> uses;

    explicit LabelCounts(const Program& program)
        : definitions(program.label_count(), 0), uses(program.label_count(), 0) {
        for (const Line& line : program.lines) {
            if (line.label == kNoLabel) continue;
            ++(line.op == ir::Op::Label ? definitions : uses)[line.label];
        }
    }

    // A line that named a label has gone.
    void forget(const Line& line) {
        if (line.op != ir::Op::Label && line.label != kNoLabel) --uses[line.label];
    }

    // A label defined twice stays, so that the assembler still reports it.
    bool unused(const Line& label) const {
        return uses[label.label] == 0 && definitions[label.label] == 1;
    }
};

// The end of the longest prefix of the lines [begin, end), all removable or unused labels,
// that leaves the stack as it found it without taking a value that was there before it:
// `end` when the whole stretch does, `begin` when no prefix does.
std::size_t balanced_prefix(const std::vector<Line>& program, std::size_t begin, std::size_t end,
                            bool in_function) {
    std::size_t prefix = begin;
    std::int64_t depth = 0;
    for (std::size_t i = begin; i < end; ++i) {
        if (program[i].op != ir::Op::Label) {
            std::optional<Effect> effect = removable_effect(program[i], in_function);
            if (effect->pops > depth) break;
            depth += effect->pushes - effect->pops;
        }
        if (depth == 0) prefix = i + 1;
    }
    return prefix;
}

// Copies the lines [begin, end), which cannot run, to `out`, leaving out the unused labels
// and, of each stretch of removable lines between two lines that must stay, its longest
// balanced prefix: so the lines that stay see the same stack, and a line that stays keeps the
// lines that push its operands. Returns whether anything was left out.
bool sweep_run(const std::vector<Line>& program, std::size_t begin, std::size_t end,
               bool in_function, LabelCounts& labels, std::vector<Line>& out) {
    bool changed = false;
    std::size_t stretch = begin;  // the first line of the current stretch of removable lines
    auto close_stretch = [&](std::size_t at) {
        std::size_t kept = balanced_prefix(program, stretch, at, in_function);
        for (std::size_t k = stretch; k < kept; ++k) {
            // Labels that only these lines named can go later in this same round.
            labels.forget(program[k]);
            changed = true;
        }
        for (std::size_t k = kept; k < at; ++k) {
            if (program[k].op != ir::Op::Label) out.push_back(program[k]);
        }
        stretch = at + 1;
    };
    for (std::size_t i = begin; i < end; ++i) {
        if (program[i].op == ir::Op::Label) {
            changed = true;  // unused (the run ends at a used one): it goes in any case
        } else if (!removable_effect(program[i], in_function)) {
            close_stretch(i);
            out.push_back(program[i]);
        }
    }
    close_stretch(end);
    return changed;
}

}  // namespace

bool remove_dead_code(Program& program) {
    const std::vector<Line>& lines = program.lines;
    LabelCounts labels(program);
    std::vector<Line>& out = program.new_lines();
    bool changed = false;
    bool in_function = false;
    std::size_t i = 0;
    while (i < lines.size()) {
        const Line& line = lines[i];
        if (line.op == ir::Op::Fn) in_function = true;
        if (line.op == ir::Op::End || line.op == ir::Op::Main) in_function = false;
        ++i;
        if (line.op == ir::Op::Label && labels.unused(line)) {
            changed = true;
            continue;
        }
        out.push_back(line);
        if (!ends_flow(line)) continue;
        // The run that cannot be reached: up to a label some line jumps to, or a structure line.
        std::size_t end = i;
        while (end < lines.size()) {
            ir::Op next = lines[end].op;
            if (is_structure(next) || (next == ir::Op::Label && !labels.unused(lines[end]))) {
                break;
            }
            ++end;
        }
        changed = sweep_run(lines, i, end, in_function, labels, out) || changed;
        i = end;
    }
    program.use_new_lines();
    return changed;
}

}  // namespace kelpa::fold
