// The pass lists. A new pass is one function over a Program plus one line in `normalize` or
// `optimize`; the two normalizing passes live here, the optimization passes in files of their
// own (passes.h).
#include "fold/fold.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "fold/passes.h"
#include "ir/ir.h"

namespace kelpa::fold {

namespace {

bool is_digits(std::string_view word) {
    if (word.empty()) return false;
    for (char c : word) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// What a block's declarations say about one variable name.
enum class Declared { Float, Int, Other };

// Keys are views of the program's texts, which stay put while the program lives.
using Declarations = std::unordered_map<std::string_view, Declared>;

Declared kind_of_type(std::string_view type) {
    if (type == "float") return Declared::Float;
    if (type == "int") return Declared::Int;
    return Declared::Other;
}

// Notes one declaration: a name keeps its kind only while every declaration of it agrees.
void note(Declarations& names, std::string_view name, Declared kind) {
    auto [it, added] = names.emplace(name, kind);
    if (!added && it->second != kind) it->second = Declared::Other;
}

// Records the variable a declaring line introduces, if it is one.
// `counts_range` tells whether an "INEXT" line steps a range ("RANGE", its label, "INEXT"),
// whose values are ints, rather than the items of a list.
void note_declaration(Declarations& names, const Line& line, bool counts_range) {
    switch (line.op) {
        case ir::Op::Decl:
        case ir::Op::Param:
            note(names, ir::third_word(line.text), kind_of_type(ir::second_word(line.text)));
            break;
        case ir::Op::Fix:
            note(names, ir::second_word(line.text), Declared::Other);
            break;
        case ir::Op::INext:
            if (ir::second_word(line.text) != "~") {
                note(names, ir::second_word(line.text),
                     counts_range ? Declared::Int : Declared::Other);
            }
            break;
        default:
            break;
    }
}

// The variables of the program: the globals (main block and top-level statements) and one
// set per function, in order.
struct Scopes {
    Declarations globals;
    std::vector<Declarations> functions;
    bool defines_int_to_float = false;  // a program function hides the built-in

    explicit Scopes(const std::vector<Line>& program) {
        bool in_fn = false;
        for (std::size_t i = 0; i < program.size(); ++i) {
            const Line& line = program[i];
            if (line.op == ir::Op::Fn) {
                functions.emplace_back();
                in_fn = true;
                if (ir::second_word(line.text) == "int_to_float") defines_int_to_float = true;
            } else if (line.op == ir::Op::End) {
                in_fn = false;
            } else if (line.op != ir::Op::Main) {
                bool counts_range =
                    i >= 2 && program[i - 2].text == "RANGE" && program[i - 1].op == ir::Op::Label;
                note_declaration(in_fn ? functions.back() : globals, line, counts_range);
            }
        }
    }
};

// What a name stands for at a point: the function's own variable when it has one, else the
// global.
Declared kind_at(const Scopes& scopes, const Declarations* locals, std::string_view name) {
    const Declarations& names = locals && locals->count(name) != 0 ? *locals : scopes.globals;
    auto it = names.find(name);
    return it == names.end() ? Declared::Other : it->second;
}

// Whether a line gives its value to a float variable: `let float x = ...:` or a store into a
// name declared float.
bool stores_into_float(const Scopes& scopes, const Declarations* locals, const Line& line) {
    switch (line.op) {
        case ir::Op::Decl:
            return ir::second_word(line.text) == "float";
        case ir::Op::Store:
            return kind_at(scopes, locals, ir::second_word(line.text)) == Declared::Float;
        default:
            return false;
    }
}

// A variable keeps the kind of the last value stored into it, so an integer given to a float
// variable (`let float total = 0:`, `total = 0:`, `let float share = count:`) would leave it
// an integer: `share / 2` would divide as integers, and the next `total + 0.5` in a loop
// would read the float bits it stored as an integer. So an integer literal given to a float
// variable is written as the float it stands for, and a variable declared int that is copied
// into one is converted on the way.
void floats_stay_floats(Program& program) {
    std::vector<Line>& lines = program.lines;
    Scopes scopes(lines);
    std::vector<Line>& out = program.new_lines(16);
    std::size_t fn_index = 0;
    const Declarations* locals = nullptr;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const Line& line = lines[i];
        if (line.op == ir::Op::Fn) {
            locals = &scopes.functions[fn_index++];
        } else if (line.op == ir::Op::End) {
            locals = nullptr;
        }
        if (line.op != ir::Op::Const && line.op != ir::Op::Load) {
            out.push_back(line);
            continue;
        }
        std::size_t target = i + 1;
        if (line.op == ir::Op::Const && target < lines.size() && lines[target].text == "NEG") {
            ++target;
        }
        bool to_float = target < lines.size() && stores_into_float(scopes, locals, lines[target]);
        if (to_float && line.op == ir::Op::Const && is_digits(ir::second_word(line.text))) {
            std::string_view digits = ir::second_word(line.text);
            while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
            out.push_back(program.make("CONSTF " + std::string(digits) + ".0"));
            continue;
        }
        out.push_back(line);
        if (to_float && line.op == ir::Op::Load && !scopes.defines_int_to_float &&
            kind_at(scopes, locals, ir::second_word(line.text)) == Declared::Int) {
            out.push_back(program.make("CALL int_to_float 1"));
        }
    }
    program.use_new_lines();
}

// The name a line declares or writes as a variable, or "" when it declares none.
std::string_view variable_of(const Line& line) {
    switch (line.op) {
        case ir::Op::Decl:
        case ir::Op::Param:
            return ir::third_word(line.text);
        case ir::Op::Store:
        case ir::Op::Fix:
            return ir::second_word(line.text);
        case ir::Op::INext:
            return ir::second_word(line.text) == "~" ? std::string_view()
                                                     : ir::second_word(line.text);
        default:
            return {};
    }
}

// `total = 0:` inside a function, with no `let` for total anywhere, declares total for the
// checker. For the code generator a name a function only assigns is a global, and when no
// code outside the functions writes that name the global does not exist: the assembler
// would stop at an undefined symbol. Such a name is made a local of the function instead,
// by turning its first assignment into a declaration, which covers the whole function.
void assigned_names_become_locals(Program& program) {
    std::vector<Line>& lines = program.lines;
    // Names written outside the functions, and names some function declares with `let` or
    // `fix`. A name that one function declares so and another only assigns was probably
    // meant to be shared, which it cannot be: that stays an error rather than becoming a
    // quiet local. Parameters and loop variables of other functions do not count.
    std::unordered_set<std::string_view> globals, declared_in_functions;
    bool in_fn = false;
    for (const Line& line : lines) {
        if (line.op == ir::Op::Fn) in_fn = true;
        if (line.op == ir::Op::End) in_fn = false;
        std::string_view name = variable_of(line);
        if (name.empty()) continue;
        if (!in_fn) {
            globals.emplace(name);
        } else if (line.op == ir::Op::Decl || line.op == ir::Op::Fix) {
            declared_in_functions.emplace(name);  // parameters and loop variables are private
        }
    }
    std::unordered_set<std::string_view> locals;
    for (std::size_t begin = 0; begin < lines.size(); ++begin) {
        if (lines[begin].op != ir::Op::Fn) continue;
        std::size_t end = begin + 1;
        while (end < lines.size() && lines[end].op != ir::Op::End) ++end;
        // The function's own variables, and the names made local so far.
        locals.clear();
        for (std::size_t i = begin + 1; i < end; ++i) {
            std::string_view name = variable_of(lines[i]);
            if (!name.empty() && lines[i].op != ir::Op::Store) locals.emplace(name);
        }
        for (std::size_t i = begin + 1; i < end; ++i) {
            if (lines[i].op != ir::Op::Store) continue;
            std::string_view name = ir::second_word(lines[i].text);
            if (name.empty() || globals.count(name) != 0 ||
                declared_in_functions.count(name) != 0 || !locals.insert(name).second) {
                continue;
            }
            lines[i] = program.make("DECL var " + std::string(name) + " 1");
        }
        begin = end;
    }
}

}  // namespace

Program Program::of_text(std::string_view ir_text) {
    Program program;
    program.lines.reserve(
        static_cast<std::size_t>(std::count(ir_text.begin(), ir_text.end(), '\n')) + 1);
    ir::for_each_line(
        ir_text, [&](std::string_view text) { program.lines.push_back(program.line_of(text)); });
    return program;
}

Program::Program(const Lines& lines) {
    for (const std::string& text : lines) this->lines.push_back(make(text));
}

std::vector<Line>& Program::new_lines(std::size_t extra) {
    new_lines_.clear();
    new_lines_.reserve(lines.size() + extra);
    return new_lines_;
}

Line Program::make(std::string text) {
    return line_of(store_.emplace_back(std::move(text)));
}

Line Program::line_of(std::string_view text) {
    Line line{text, ir::op_of(text)};
    if (line.op == ir::Op::Label) {
        line.label = label_of(text);
        return line;
    }
    int operand = ir::op_info(line.op).label_operand;
    if (operand == 0) return line;
    std::string_view name = operand == 1 ? ir::second_word(text) : ir::third_word(text);
    if (!name.empty()) line.label = label_of(name);
    line.label_ok = name.starts_with(".L");
    return line;
}

std::int32_t Program::label_of(std::string_view name) {
    auto [it, added] = label_numbers_.emplace(name, static_cast<std::int32_t>(label_names_.size()));
    if (added) label_names_.push_back(name);
    return it->second;
}

Lines Program::texts() const {
    Lines out;
    out.reserve(lines.size());
    for (const Line& line : lines) out.emplace_back(line.text);
    return out;
}

void normalize(Program& program) {
    assigned_names_become_locals(program);
    floats_stay_floats(program);
}

// One round rarely leaves work for a second one (a label that goes can let constants meet);
// the cap only bounds a pathological program, whose result is right after any round.
constexpr int kMostRounds = 8;

void optimize(Program& program) {
    for (int round = 0; round < kMostRounds; ++round) {
        bool changed = fold_constants(program);
        changed = thread_jumps(program) || changed;
        changed = remove_dead_code(program) || changed;
        changed = jump_on_operands(program) || changed;
        if (!changed) break;
    }
}

bool optimizing(const std::optional<std::string>& setting) {
    return setting != "0";
}

void fold_program(std::string_view ir_text, std::ostream& out, bool optimize_passes) {
    Program program = Program::of_text(ir_text);
    normalize(program);
    if (optimize_passes) {
        optimize(program);
        ir::write_line(out, kOptimizedMark);
    }
    for (const Line& line : program.lines) ir::write_line(out, line.text);
}

}  // namespace kelpa::fold
