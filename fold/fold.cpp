// The pass lists. A new pass is one function over Lines plus one line in `normalize` or
// `optimize`; the two normalizing passes live here, the optimization passes in files of their
// own (passes.h).
#include "fold/fold.h"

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

using Declarations = std::unordered_map<std::string, Declared>;

Declared kind_of_type(std::string_view type) {
    if (type == "float") return Declared::Float;
    if (type == "int") return Declared::Int;
    return Declared::Other;
}

// Notes one declaration: a name keeps its kind only while every declaration of it agrees.
void note(Declarations& names, std::string_view name, Declared kind) {
    auto [it, added] = names.emplace(std::string(name), kind);
    if (!added && it->second != kind) it->second = Declared::Other;
}

// Records the variable a declaring line introduces, if it is one.
// `counts_range` tells whether an "INEXT" line steps a range ("RANGE", its label, "INEXT"),
// whose values are ints, rather than the items of a list.
void note_declaration(Declarations& names, std::string_view line, bool counts_range) {
    switch (ir::op_of(line)) {
        case ir::Op::Decl:
        case ir::Op::Param:
            note(names, ir::third_word(line), kind_of_type(ir::second_word(line)));
            break;
        case ir::Op::Fix:
            note(names, ir::second_word(line), Declared::Other);
            break;
        case ir::Op::INext:
            if (ir::second_word(line) != "~") {
                note(names, ir::second_word(line), counts_range ? Declared::Int : Declared::Other);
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

    explicit Scopes(const Lines& program) {
        bool in_fn = false;
        for (std::size_t i = 0; i < program.size(); ++i) {
            const std::string& line = program[i];
            ir::Op op = ir::op_of(line);
            if (op == ir::Op::Fn) {
                functions.emplace_back();
                in_fn = true;
                if (ir::second_word(line) == "int_to_float") defines_int_to_float = true;
            } else if (op == ir::Op::End) {
                in_fn = false;
            } else if (op != ir::Op::Main) {
                bool counts_range = i >= 2 && program[i - 2] == "RANGE" &&
                                    ir::op_of(program[i - 1]) == ir::Op::Label;
                note_declaration(in_fn ? functions.back() : globals, line, counts_range);
            }
        }
    }
};

// What a name stands for at a point: the function's own variable when it has one, else the
// global.
Declared kind_at(const Scopes& scopes, const Declarations* locals, std::string_view name) {
    const Declarations& names =
        locals && locals->count(std::string(name)) != 0 ? *locals : scopes.globals;
    auto it = names.find(std::string(name));
    return it == names.end() ? Declared::Other : it->second;
}

// Whether a line gives its value to a float variable: `let float x = ...:` or a store into a
// name declared float.
bool stores_into_float(const Scopes& scopes, const Declarations* locals, std::string_view line) {
    switch (ir::op_of(line)) {
        case ir::Op::Decl:
            return ir::second_word(line) == "float";
        case ir::Op::Store:
            return kind_at(scopes, locals, ir::second_word(line)) == Declared::Float;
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
void floats_stay_floats(Lines& program) {
    Scopes scopes(program);
    Lines out;
    out.reserve(program.size());
    std::size_t fn_index = 0;
    const Declarations* locals = nullptr;
    for (std::size_t i = 0; i < program.size(); ++i) {
        std::string& line = program[i];
        ir::Op op = ir::op_of(line);
        if (op == ir::Op::Fn) {
            locals = &scopes.functions[fn_index++];
        } else if (op == ir::Op::End) {
            locals = nullptr;
        }
        std::size_t target = i + 1;
        if (op == ir::Op::Const && target < program.size() && program[target] == "NEG") ++target;
        bool to_float =
            target < program.size() && stores_into_float(scopes, locals, program[target]);
        if (to_float && op == ir::Op::Const && is_digits(ir::second_word(line))) {
            std::string_view digits = ir::second_word(line);
            while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
            out.push_back("CONSTF " + std::string(digits) + ".0");
            continue;
        }
        out.push_back(std::move(line));
        if (to_float && op == ir::Op::Load && !scopes.defines_int_to_float &&
            kind_at(scopes, locals, ir::second_word(out.back())) == Declared::Int) {
            out.push_back("CALL int_to_float 1");
        }
    }
    program = std::move(out);
}

// The name a line declares or writes as a variable, or "" when it declares none.
std::string_view variable_of(std::string_view line) {
    switch (ir::op_of(line)) {
        case ir::Op::Decl:
        case ir::Op::Param:
            return ir::third_word(line);
        case ir::Op::Store:
        case ir::Op::Fix:
            return ir::second_word(line);
        case ir::Op::INext:
            return ir::second_word(line) == "~" ? std::string_view() : ir::second_word(line);
        default:
            return {};
    }
}

// `total = 0:` inside a function, with no `let` for total anywhere, declares total for the
// checker. For the code generator a name a function only assigns is a global, and when no
// code outside the functions writes that name the global does not exist: the assembler
// would stop at an undefined symbol. Such a name is made a local of the function instead,
// by turning its first assignment into a declaration, which covers the whole function.
void assigned_names_become_locals(Lines& program) {
    // Names written outside the functions, and names some function declares with `let` or
    // `fix`. A name that one function declares so and another only assigns was probably
    // meant to be shared, which it cannot be: that stays an error rather than becoming a
    // quiet local. Parameters and loop variables of other functions do not count.
    std::unordered_set<std::string> globals, declared_in_functions;
    bool in_fn = false;
    for (const std::string& line : program) {
        ir::Op op = ir::op_of(line);
        if (op == ir::Op::Fn) in_fn = true;
        if (op == ir::Op::End) in_fn = false;
        std::string_view name = variable_of(line);
        if (name.empty()) continue;
        if (!in_fn) {
            globals.emplace(name);
        } else if (op == ir::Op::Decl || op == ir::Op::Fix) {
            declared_in_functions.emplace(name);  // parameters and loop variables are private
        }
    }
    for (std::size_t begin = 0; begin < program.size(); ++begin) {
        if (ir::op_of(program[begin]) != ir::Op::Fn) continue;
        std::size_t end = begin + 1;
        while (end < program.size() && ir::op_of(program[end]) != ir::Op::End) ++end;
        // The function's own variables, and the names made local so far.
        std::unordered_set<std::string> locals;
        for (std::size_t i = begin + 1; i < end; ++i) {
            std::string_view name = variable_of(program[i]);
            if (!name.empty() && ir::op_of(program[i]) != ir::Op::Store) locals.emplace(name);
        }
        for (std::size_t i = begin + 1; i < end; ++i) {
            if (ir::op_of(program[i]) != ir::Op::Store) continue;
            std::string name(ir::second_word(program[i]));
            if (name.empty() || globals.count(name) != 0 ||
                declared_in_functions.count(name) != 0 || !locals.insert(name).second) {
                continue;
            }
            program[i] = "DECL var " + name + " 1";
        }
        begin = end;
    }
}

}  // namespace

void normalize(Lines& program) {
    assigned_names_become_locals(program);
    floats_stay_floats(program);
}

// One round rarely leaves work for a second one (a label that goes can let constants meet);
// the cap only bounds a pathological program, whose result is right after any round.
constexpr int kMostRounds = 8;

void optimize(Lines& program) {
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
    Lines program;
    for (std::string_view line : ir::split_lines(ir_text)) program.emplace_back(line);
    normalize(program);
    if (optimize_passes) {
        optimize(program);
        ir::write_line(out, kOptimizedMark);
    }
    for (const std::string& line : program) ir::write_line(out, line);
}

}  // namespace kelpa::fold
