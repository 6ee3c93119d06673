// The pass list. A new pass is one function over Lines plus one line in `optimize`.
#include "fold/fold.h"

#include <string>
#include <unordered_map>
#include <unordered_set>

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
enum class Declared { Float, Other };

using Declarations = std::unordered_map<std::string, Declared>;

// Notes one declaration: a name stays Float only while every declaration of it says "float".
void note(Declarations& names, std::string_view name, bool is_float) {
    auto [it, added] = names.emplace(std::string(name), is_float ? Declared::Float : Declared::Other);
    if (!added && !is_float) it->second = Declared::Other;
}

// Records the variable a declaring line introduces, if it is one.
void note_declaration(Declarations& names, std::string_view line) {
    switch (ir::op_of(line)) {
        case ir::Op::Decl:
        case ir::Op::Param:
            note(names, ir::third_word(line), ir::second_word(line) == "float");
            break;
        case ir::Op::Fix:
            note(names, ir::second_word(line), false);
            break;
        case ir::Op::INext:
            if (ir::second_word(line) != "~") note(names, ir::second_word(line), false);
            break;
        default:
            break;
    }
}

bool is_float(const Declarations& names, std::string_view name) {
    auto it = names.find(std::string(name));
    return it != names.end() && it->second == Declared::Float;
}

// A variable keeps the kind of the last value stored into it, so an integer literal given
// to a float variable (`let float total = 0:`, `total = 0:`) would leave it an integer: the
// next `total + 0.5` in a loop would then read the float bits it stored as an integer. The
// literal is written as the float it stands for instead. Functions see their own variables;
// the main block and top-level statements share the globals, which a function also reaches
// when it has no variable of that name.
void float_literals(Lines& program) {
    Declarations globals;
    std::vector<Declarations> functions;  // one per "fn" block, in order
    bool in_fn = false;
    for (const std::string& line : program) {
        ir::Op op = ir::op_of(line);
        if (op == ir::Op::Fn) {
            functions.emplace_back();
            in_fn = true;
        } else if (op == ir::Op::End) {
            in_fn = false;
        } else if (op != ir::Op::Main) {
            note_declaration(in_fn ? functions.back() : globals, line);
        }
    }

    std::size_t fn_index = 0;
    const Declarations* locals = nullptr;
    for (std::size_t i = 0; i < program.size(); ++i) {
        ir::Op op = ir::op_of(program[i]);
        if (op == ir::Op::Fn) {
            locals = &functions[fn_index++];
        } else if (op == ir::Op::End) {
            locals = nullptr;
        }
        if (op != ir::Op::Const || !is_digits(ir::second_word(program[i]))) continue;
        std::size_t target = i + 1;
        if (target < program.size() && program[target] == "NEG") ++target;
        if (target >= program.size()) continue;
        const std::string& use = program[target];
        bool to_float = false;
        switch (ir::op_of(use)) {
            case ir::Op::Decl:
                to_float = ir::second_word(use) == "float";
                break;
            case ir::Op::Store: {
                std::string_view name = ir::second_word(use);
                if (locals && locals->count(std::string(name)) != 0) {
                    to_float = is_float(*locals, name);
                } else {
                    to_float = is_float(globals, name);
                }
                break;
            }
            default:
                break;
        }
        if (!to_float) continue;
        std::string_view digits = ir::second_word(program[i]);
        while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
        program[i] = "CONSTF " + std::string(digits) + ".0";
    }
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
    std::unordered_set<std::string> globals;
    bool in_fn = false;
    for (const std::string& line : program) {
        ir::Op op = ir::op_of(line);
        if (op == ir::Op::Fn) in_fn = true;
        if (op == ir::Op::End) in_fn = false;
        if (!in_fn && op != ir::Op::Param) {
            std::string_view name = variable_of(line);
            if (!name.empty()) globals.emplace(name);
        }
    }
    for (std::size_t begin = 0; begin < program.size(); ++begin) {
        if (ir::op_of(program[begin]) != ir::Op::Fn) continue;
        std::size_t end = begin + 1;
        while (end < program.size() && ir::op_of(program[end]) != ir::Op::End) ++end;
        std::unordered_set<std::string> locals;
        for (std::size_t i = begin + 1; i < end; ++i) {
            if (ir::op_of(program[i]) == ir::Op::Store) continue;
            std::string_view name = variable_of(program[i]);
            if (!name.empty()) locals.emplace(name);
        }
        for (std::size_t i = begin + 1; i < end; ++i) {
            if (ir::op_of(program[i]) != ir::Op::Store) continue;
            std::string name(ir::second_word(program[i]));
            if (name.empty() || globals.count(name) != 0 || !locals.insert(name).second) continue;
            program[i] = "DECL var " + name + " 1";
        }
        begin = end;
    }
}

}  // namespace

void optimize(Lines& program) {
    assigned_names_become_locals(program);
    float_literals(program);
}

void fold_program(std::string_view ir_text, std::ostream& out) {
    Lines program;
    for (std::string_view line : ir::split_lines(ir_text)) program.emplace_back(line);
    optimize(program);
    for (const std::string& line : program) ir::write_line(out, line);
}

}  // namespace kelpa::fold
