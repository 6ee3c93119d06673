// Owner cells of the text variables a program appends to, and the lines that keep them true.
#include "codegen/appends.h"

#include <algorithm>
#include <optional>
#include <unordered_set>
#include <utility>

#include "ir/builtins.h"
#include "ir/ir.h"

namespace kelpa::codegen {
namespace {

// Built-ins that run no code of the program and keep none of their arguments: between a read
// of a global and its use they cannot change that global.
bool plain_builtin(std::string_view name) {
    static const std::unordered_set<std::string_view> kPlain = {
        "len",       "ord",         "chr",       "totext",      "toint",        "tofloat",
        "sub",       "abs",         "min",       "max",         "int_to_float", "float_to_int",
        "argc",      "argv",        "map_get",   "map_get_text", "map_get_int", "map_get_float",
        "map_has",   "bit_and",     "bit_or",    "bit_xor",     "bit_not",      "shift_left",
        "shift_right", "shift_right_unsigned", "sqrt", "floor", "ceil",         "round",
        "trunc",     "pow",         "format_float", "pi",
    };
    return kPlain.contains(name);
}

// Built-ins that only read the bytes of the texts they are given: they keep no reference to
// them (not even in the details of an error they raise) and give none of them back.
bool reading_builtin(std::string_view name) {
    return name == "len" || name == "ord" || name == "print" || name == "println" ||
           name == "printout" || name == "sub" || name == "map_has";
}

// How a value pushed by a "LOAD" of a text variable is used.
enum class Use {
    Append,  // the left operand of "BIN +" whose sum is stored back into the same variable
    Read,    // its bytes are read, nothing keeps it
    Other,   // anything else, or not known
};

struct Effect {
    std::int64_t pops;
    std::int64_t pushes;
};

class Scanner {
  public:
    Scanner(const ProgramShape& shape, const std::vector<std::string_view>& lines)
        : shape_(shape), lines_(lines) {}

    // The use of the value that body[k] (a "LOAD" of `name`, local when `local`) pushes.
    Use use_of_load(const std::vector<std::size_t>& body, std::size_t k, std::string_view name,
                    bool local) const {
        std::int64_t above = 0;  // values pushed on top of the loaded one
        // A use further away than this counts as unknown: the scan stays linear in the body
        // however many reads one long expression holds (a list literal of a million items).
        constexpr std::size_t kFarthest = 64;
        std::size_t end = std::min(body.size(), k + 1 + kFarthest);
        for (std::size_t p = k + 1; p < end; ++p) {
            std::string_view line = lines_[body[p]];
            ir::Op op = ir::op_of(line);
            if (op == ir::Op::Pos || op == ir::Op::Source) continue;
            std::optional<Effect> effect = effect_of(line);
            if (!effect) return Use::Other;
            if (effect->pops > above) {
                return use_by(line, effect->pops - 1 - above, body, p, name);
            }
            // A line between the read and its use: it must not reach the variable.
            if (op == ir::Op::Load && ir::second_word(line) == name) return Use::Other;
            if (op == ir::Op::Call && !local && !plain_call(ir::second_word(line))) {
                return Use::Other;
            }
            above += effect->pushes - effect->pops;
        }
        return Use::Other;
    }

    // The position in `body` of the line after body[p] that is not a position line, or
    // body.size().
    std::size_t next_pos(const std::vector<std::size_t>& body, std::size_t p) const {
        for (++p; p < body.size(); ++p) {
            ir::Op op = ir::op_of(lines_[body[p]]);
            if (op != ir::Op::Pos && op != ir::Op::Source) return p;
        }
        return body.size();
    }

    bool user_function(std::string_view name) const { return shape_.functions.contains(name); }

  private:
    bool plain_call(std::string_view name) const {
        return !user_function(name) && plain_builtin(name);
    }

    // What a line does to the evaluation stack, for the lines an expression is made of;
    // nothing for every other line.
    std::optional<Effect> effect_of(std::string_view line) const {
        using ir::Op;
        switch (ir::op_of(line)) {
            case Op::Const:
            case Op::ConstF:
            case Op::Str:
            case Op::Load:
                return Effect{0, 1};
            case Op::Neg:
            case Op::Not:
            case Op::Bool:
            case Op::ToStr:
            case Op::FGet:
                return Effect{1, 1};
            case Op::Bin:
            case Op::Index:
                return Effect{2, 1};
            case Op::Dup:
                return Effect{1, 2};
            case Op::Pop:
                return Effect{1, 0};
            case Op::List:
            case Op::Call:
            case Op::Log: {
                std::string_view count =
                    ir::op_of(line) == Op::List ? ir::second_word(line) : ir::third_word(line);
                std::optional<std::int64_t> n = ir::parse_count(count);
                if (!n || *n < 0) return std::nullopt;
                return Effect{*n, ir::op_of(line) == Op::Log ? 0 : 1};
            }
            case Op::Map: {
                std::optional<std::int64_t> n = ir::parse_count(ir::second_word(line));
                if (!n || *n < 0 || *n > (std::int64_t{1} << 40)) return std::nullopt;
                return Effect{2 * *n, 1};
            }
            case Op::New: {
                auto r = shape_.records.find(ir::second_word(line));
                std::int64_t k =
                    r == shape_.records.end() ? 0 : static_cast<std::int64_t>(r->second.types.size());
                return Effect{k, 1};
            }
            default:
                return std::nullopt;
        }
    }

    // The use of the loaded value by body[p], which takes it as its operand `operand` (from 0,
    // the first pushed).
    Use use_by(std::string_view line, std::int64_t operand, const std::vector<std::size_t>& body,
               std::size_t p, std::string_view name) const {
        using ir::Op;
        switch (ir::op_of(line)) {
            case Op::Bin: {
                std::string_view op = ir::second_word(line);
                if (op == "+") {
                    std::size_t next = next_pos(body, p);
                    if (operand == 0 && next < body.size()) {
                        std::string_view store = lines_[body[next]];
                        if (ir::op_of(store) == Op::Store && ir::second_word(store) == name) {
                            return Use::Append;
                        }
                    }
                    return Use::Read;  // joined into a new text
                }
                bool compares = op == "==" || op == "!=" || op == "<" || op == ">" ||
                                op == "<=" || op == ">=";
                return compares ? Use::Read : Use::Other;
            }
            case Op::Index:
                return operand == 0 ? Use::Read : Use::Other;
            case Op::Call: {
                std::string_view f = ir::second_word(line);
                return !user_function(f) && reading_builtin(f) ? Use::Read : Use::Other;
            }
            case Op::Log:
            case Op::Pop:
                return Use::Read;
            default:
                return Use::Other;
        }
    }

    const ProgramShape& shape_;
    const std::vector<std::string_view>& lines_;
};

// The names a function block declares: its parameters, "DECL", "FIX" and "INEXT" names.
std::unordered_set<std::string_view> locals_of(const Block& block,
                                               const std::vector<std::string_view>& lines) {
    std::unordered_set<std::string_view> locals;
    if (!block.is_function) return locals;
    for (std::size_t k = 0; k < block.param_count; ++k) {
        locals.insert(ir::third_word(lines[block.first_param + k]));
    }
    for (std::size_t i : block.body) {
        std::string_view line = lines[i];
        switch (ir::op_of(line)) {
            case ir::Op::Decl:
                locals.insert(ir::third_word(line));
                break;
            case ir::Op::Fix:
                locals.insert(ir::second_word(line));
                break;
            case ir::Op::INext:
                if (ir::second_word(line) != "~") locals.insert(ir::second_word(line));
                break;
            default:
                break;
        }
    }
    return locals;
}

// The name a line writes ("STORE", "DECL", "FIX"), or empty.
std::string_view stored_name(std::string_view line) {
    switch (ir::op_of(line)) {
        case ir::Op::Store:
        case ir::Op::Fix:
            return ir::second_word(line);
        case ir::Op::Decl:
            return ir::third_word(line);
        default:
            return {};
    }
}

}  // namespace

std::string_view TextAppends::find(const std::unordered_map<std::size_t, std::size_t>& m,
                                   std::size_t line) const {
    auto it = m.find(line);
    return it == m.end() ? std::string_view{} : std::string_view(cells_[it->second]);
}

void TextAppends::scan(const ProgramShape& shape, const ProgramKinds& kinds) {
    clears_.clear();
    appends_.clear();
    cells_.clear();
    const std::vector<std::string_view>& lines = *shape.lines;
    Scanner scanner(shape, lines);

    std::vector<std::unordered_set<std::string_view>> locals(shape.blocks.size());
    std::unordered_set<std::size_t> kept;  // loads whose value is appended to or only read
    // A variable's cell: a global's by its name, a local's by its block and name.
    std::unordered_map<std::string_view, std::size_t> global_cells;
    std::vector<std::unordered_map<std::string_view, std::size_t>> local_cells(
        shape.blocks.size());
    auto cells_of = [&](std::size_t b, std::string_view name)
        -> std::unordered_map<std::string_view, std::size_t>& {
        return locals[b].contains(name) ? local_cells[b] : global_cells;
    };

    // First the appends, which give their variables cells, and the reads that keep nothing.
    for (std::size_t b = 0; b < shape.blocks.size(); ++b) {
        const Block& block = shape.blocks[b];
        locals[b] = locals_of(block, lines);
        for (std::size_t k = 0; k < block.body.size(); ++k) {
            std::string_view line = lines[block.body[k]];
            if (ir::op_of(line) != ir::Op::Load) continue;
            std::string_view name = ir::second_word(line);
            if (kinds.variable(b, name) != kinds::kText) continue;
            bool local = locals[b].contains(name);
            Use use = scanner.use_of_load(block.body, k, name, local);
            if (use == Use::Other) continue;
            kept.insert(block.body[k]);
            auto& cells = cells_of(b, name);
            if (use != Use::Append || cells.contains(name)) continue;
            cells.emplace(name, cells_.size());
            // Identifiers never start with a digit: a local's label cannot be a global's.
            cells_.push_back(local ? "kp_own_" + std::to_string(b) + "_" + std::string(name)
                                   : "kp_own_" + std::string(name));
        }
    }
    if (cells_.empty()) return;

    // Then every line that reads or writes a variable with a cell.
    for (std::size_t b = 0; b < shape.blocks.size(); ++b) {
        const std::vector<std::size_t>& body = shape.blocks[b].body;
        std::unordered_set<std::size_t> append_stores;
        for (std::size_t k = 0; k < body.size(); ++k) {
            std::size_t i = body[k];
            std::string_view line = lines[i];
            ir::Op op = ir::op_of(line);
            if (op == ir::Op::Load) {
                std::string_view name = ir::second_word(line);
                auto& cells = cells_of(b, name);
                auto cell = cells.find(name);
                if (cell != cells.end() && !kept.contains(i)) clears_.emplace(i, cell->second);
            } else if (op == ir::Op::Bin && ir::second_word(line) == "+") {
                // The sum stored straight into a variable with a cell: that variable holds it
                // alone.
                std::size_t next = scanner.next_pos(body, k);
                if (next == body.size() || ir::op_of(lines[body[next]]) != ir::Op::Store) continue;
                std::string_view name = ir::second_word(lines[body[next]]);
                auto& cells = cells_of(b, name);
                auto cell = cells.find(name);
                if (cell == cells.end()) continue;
                appends_.emplace(i, cell->second);
                append_stores.insert(body[next]);
            } else if (std::string_view name = stored_name(line); !name.empty()) {
                auto& cells = cells_of(b, name);
                auto cell = cells.find(name);
                if (cell != cells.end() && !append_stores.contains(i)) {
                    clears_.emplace(i, cell->second);
                }
            }
        }
    }
}

}  // namespace kelpa::codegen
