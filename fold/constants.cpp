// Constant folding, branches on constants and values popped as soon as they are pushed.
//
// The lines are copied one by one into a new list; each line is first tried against the end of
// that list, so the result of one rewrite takes part in the next (2 * 3 + 1 folds to 7, and a
// comparison of constants followed by "JF" decides the branch). A rewrite only ever looks at
// lines that follow each other with no label between them, so no jump can enter the middle.
//
// kpfold does not know the kinds of values: a "BIN +" may concatenate texts or add floats. Only
// "CONST" operands prove an int, so only those are folded, with the integer rules of the code
// generator.
#include <charconv>
#include <limits>

#include "fold/passes.h"
#include "ir/ir.h"

namespace kelpa::fold {
namespace {

using Int = std::int64_t;
// Arithmetic runs on unsigned words, where overflow is defined and wraps like the machine.
using Word = std::uint64_t;

Int wrap(Word w) {
    return static_cast<Int>(w);
}

struct BinaryRule {
    std::string_view op;
    // The result, or nothing where folding would change what the program does.
    std::optional<Int> (*fold)(Int a, Int b);
};

// Division truncates toward zero and the remainder has the sign of the dividend. A divisor of 0
// stays for the runtime error. The generated code divides by -1 as a negation, so the smallest
// int divided by -1 is the smallest int and the remainder is 0, where the machine would fault.
constexpr BinaryRule kBinaryRules[] = {
    {"+", [](Int a, Int b) -> std::optional<Int> { return wrap(Word(a) + Word(b)); }},
    {"-", [](Int a, Int b) -> std::optional<Int> { return wrap(Word(a) - Word(b)); }},
    {"*", [](Int a, Int b) -> std::optional<Int> { return wrap(Word(a) * Word(b)); }},
    {"/",
     [](Int a, Int b) -> std::optional<Int> {
         if (b == 0) return std::nullopt;
         if (b == -1) return wrap(Word(0) - Word(a));
         return a / b;
     }},
    {"%",
     [](Int a, Int b) -> std::optional<Int> {
         if (b == 0) return std::nullopt;
         if (b == -1) return 0;
         return a % b;
     }},
    {"==", [](Int a, Int b) -> std::optional<Int> { return a == b; }},
    {"!=", [](Int a, Int b) -> std::optional<Int> { return a != b; }},
    {"<", [](Int a, Int b) -> std::optional<Int> { return a < b; }},
    {">", [](Int a, Int b) -> std::optional<Int> { return a > b; }},
    {"<=", [](Int a, Int b) -> std::optional<Int> { return a <= b; }},
    {">=", [](Int a, Int b) -> std::optional<Int> { return a >= b; }},
};

std::optional<Int> fold_binary(std::string_view op, Int a, Int b) {
    for (const BinaryRule& rule : kBinaryRules) {
        if (rule.op == op) return rule.fold(a, b);
    }
    return std::nullopt;  // an operator the table does not name is left to the code generator
}

std::optional<Int> fold_unary(ir::Op op, Int a) {
    switch (op) {
        case ir::Op::Neg:
            return wrap(Word(0) - Word(a));
        case ir::Op::Not:
            return a == 0;
        case ir::Op::Bool:
            return a != 0;
        default:
            return std::nullopt;
    }
}

std::string const_line(Int value) {
    return "CONST " + std::to_string(value);
}

// The int value of a line, looking at its text only when it is a "CONST".
std::optional<Int> constant_of(const Line& line) {
    if (line.op != ir::Op::Const) return std::nullopt;
    return int_constant(line.text);
}

// The int constant `back` lines before the end of `out` (1 is the last line).
std::optional<Int> constant_at(const std::vector<Line>& out, std::size_t back) {
    if (out.size() < back) return std::nullopt;
    return constant_of(out[out.size() - back]);
}

// A line that only pushes a value and does nothing else: popping that value at once leaves
// nothing to do.
bool only_pushes(const Line& line) {
    switch (line.op) {
        case ir::Op::Load:
        case ir::Op::Str:
        case ir::Op::ConstF:
        case ir::Op::Dup:
            return true;
        case ir::Op::Const:
            // Only literals the assembler takes; any other operand keeps its assembler error.
            return constant_of(line).has_value();
        default:
            return false;
    }
}

// "JF"/"JT" after a constant: the jump is always or never taken. After "CONST c; DUP" (the left
// side of `and`/`or`) the constant itself stays on the stack.
bool decide_branch(Program& program, std::vector<Line>& out, const Line& jump) {
    if (!jump.label_ok) return false;  // keeps the code generator's complaint
    bool jumps_when_true = jump.op == ir::Op::Jt;
    std::optional<Int> c = constant_at(out, 1);
    if (!c && out.size() >= 2 && out.back().op == ir::Op::Dup) c = constant_at(out, 2);
    if (!c) return false;
    out.pop_back();  // the constant, or the copy of it
    if ((*c != 0) == jumps_when_true) {
        out.push_back(program.make("JMP " + std::string(ir::second_word(jump.text))));
    }
    return true;
}

// Rewrites `line` with the end of `out`; false when `line` is to be appended as it is.
bool rewrite(Program& program, std::vector<Line>& out, const Line& line) {
    switch (line.op) {
        case ir::Op::Bin: {
            std::optional<Int> b = constant_at(out, 1);
            if (!b) return false;
            std::optional<Int> a = constant_at(out, 2);
            if (!a) return false;
            std::optional<Int> r = fold_binary(ir::second_word(line.text), *a, *b);
            if (!r) return false;
            out.pop_back();
            out.back() = program.make(const_line(*r));
            return true;
        }
        case ir::Op::Neg:
        case ir::Op::Not:
        case ir::Op::Bool: {
            std::optional<Int> a = constant_at(out, 1);
            if (!a) return false;
            out.back() = program.make(const_line(*fold_unary(line.op, *a)));
            return true;
        }
        case ir::Op::Jf:
        case ir::Op::Jt:
            return decide_branch(program, out, line);
        case ir::Op::Pop:
            if (out.empty() || !only_pushes(out.back())) return false;
            out.pop_back();
            return true;
        default:
            return false;
    }
}

}  // namespace

std::optional<std::int64_t> int_constant(std::string_view line) {
    if (ir::op_of(line) != ir::Op::Const) return std::nullopt;
    std::string_view word = ir::second_word(line);
    if (word == "true") return 1;
    if (word == "false") return 0;
    if (word == "none") return std::numeric_limits<Int>::max();
    bool negative = word.starts_with('-');
    if (negative || word.starts_with('+')) word.remove_prefix(1);
    // from_chars would take a sign of its own; only digits may follow the one sign.
    if (word.empty() || word.front() < '0' || word.front() > '9') return std::nullopt;
    Word magnitude = 0;
    auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), magnitude);
    if (error != std::errc() || end != word.data() + word.size()) return std::nullopt;
    Word limit = Word(std::numeric_limits<Int>::max()) + (negative ? 1 : 0);
    if (magnitude > limit) return std::nullopt;
    return negative ? wrap(Word(0) - magnitude) : wrap(magnitude);
}

bool fold_constants(Program& program) {
    std::vector<Line>& out = program.new_lines();
    bool changed = false;
    for (const Line& line : program.lines) {
        if (rewrite(program, out, line)) {
            changed = true;
        } else {
            out.push_back(line);
        }
    }
    program.use_new_lines();
    return changed;
}

}  // namespace kelpa::fold
