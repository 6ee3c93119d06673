// Control flow: jumps, calls of the program's functions (arguments fitted to the declared
// parameters), returns, counted and list loops with their frame slots.
#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>

#include "codegen/emitter.h"
#include "codegen/homes.h"
#include "ir/ir.h"

namespace kelpa::codegen {
namespace {

// The assembly label of an IR label: ".L7" becomes "kp_L7".
std::string asm_label(std::string_view ir_label) {
    return cat("kp_", ir_label.substr(1));
}

}  // namespace

void Emitter::translate_jump(std::string_view op, std::string_view label) {
    if (op == "JMP") {
        emit_instr(cat("jmp ", asm_label(label)));
        return;
    }
    bool boxed = pop_code() == kinds::kMixed;
    emit_instr("pop rax");
    if (boxed) emit_instr("mov rax, [rax+8]");  // the truth of what the box holds
    if (boxed && !type_stack_.empty() && type_stack_.back() == kinds::kMixed &&
        truth_label(label)) {
        // The left operand of `and`/`or` goes on as its truth, as the other way there gives.
        emit_instr("xor ecx, ecx");
        emit_instr("test rax, rax");
        emit_instr("setne cl");
        emit_instr("mov [rsp], rcx");
        type_stack_.back() = kinds::kInt;
    }
    emit_instr("test rax, rax");
    emit_instr(cat(op == "JF" ? "jz " : "jnz ", asm_label(label)));
}

void Emitter::translate_call(std::string_view name, std::int64_t n) {
    std::vector<KindId> args = pop_codes(n);
    auto fn = function_params_.find(name);
    if (fn == function_params_.end()) {
        if (translate_builtin(name, args)) return;
        // Neither a function of the program nor a built-in: the assembler reports the name.
        emit_instr(cat("call kp_fn_", name));
        if (n > 0) emit_instr(cat("add rsp, ", 8 * n));
        emit_instr("push rax");
        push_code(kinds::kInt);
        return;
    }
    // The routine reads exactly its declared parameters above its return address, so the
    // arguments are brought to that count, and each fitted to its parameter's kind.
    std::vector<KindId> params;
    for (std::size_t k = 0; k < fn->second; ++k) params.push_back(kinds_.param(name, k));
    fit_arguments(args, params);
    for (std::size_t k = 0; k < params.size(); ++k) {
        fit_value(args[k], params[k], params.size() - 1 - k, param_type(name, k) == "float");
    }
    emit_instr(cat("call kp_fn_", name));
    if (!params.empty()) emit_instr(cat("add rsp, ", 8 * params.size()));
    push_result();
    if (opt_) {
        pending_.push_back({Pending::Where::Reg, 0, "rax", ""});  // the result stays in rax
        return;
    }
    emit_instr("push rax");
}

// "SPAWN" f n: the n arguments, fitted as for a call, are copied onto the new coroutine's
// stack, where the routine finds them as if called.
void Emitter::translate_spawn(std::string_view name, std::int64_t n) {
    std::vector<KindId> args = pop_codes(n);
    auto fn = function_params_.find(name);
    std::size_t count = fn == function_params_.end() ? 0 : fn->second;
    std::vector<KindId> params;
    for (std::size_t k = 0; k < count; ++k) params.push_back(kinds_.param(name, k));
    fit_arguments(args, params);
    for (std::size_t k = 0; k < count; ++k) {
        fit_value(args[k], params[k], count - 1 - k, param_type(name, k) == "float");
    }
    if (count == 0) emit_instr("xor edx, edx");
    emit_instr(cat("lea rcx, [kp_fn_", name, "]"));
    if (count > 0) {
        emit_instr(cat("mov edx, ", count));
        emit_instr("mov r8, rsp");
    }
    emit_instr("call kp_coro_spawn");
    if (count > 0) emit_instr(cat("add rsp, ", 8 * count));
}

std::string_view Emitter::param_type(std::string_view function, std::size_t k) const {
    auto fn = shape_.functions.find(function);
    if (fn == shape_.functions.end()) return {};
    std::size_t line = fn->second + 1 + k;
    if (line >= lines_.size() || ir::op_of(lines_[line]) != ir::Op::Param) return {};
    return ir::second_word(lines_[line]);
}

void Emitter::fit_arguments(std::vector<KindId>& args, const std::vector<KindId>& kinds) {
    if (args.size() > kinds.size()) {
        // The surplus values were pushed last and lie on top.
        emit_instr(cat("add rsp, ", 8 * (args.size() - kinds.size())));
        args.resize(kinds.size());
    }
    while (args.size() < kinds.size()) {
        KindId k = kinds[args.size()];
        push_neutral(k);
        args.push_back(k == kinds::kMixed ? kinds::kInt : k);
    }
}

// A value that every routine can take for a missing argument: the empty text for a text, a new
// empty list for a list, a new empty map for a map, a new record of zeros (fresh heap is zero)
// for a record, else 0 (also 0.0 as a float).
void Emitter::push_neutral(KindId kind) {
    const Kind& k = kinds_.table()[kind];
    if (const RecordFields* r = k.base == Base::Record ? record(k.record) : nullptr) {
        emit_instr(cat("mov ecx, ", 8 * std::max<std::size_t>(1, r->types.size())));
        emit_instr("call kp_alloc");
    } else if (k.base == Base::Text) {
        emit_instr(cat("lea rax, [", intern_text(""), "]"));
    } else if (k.base == Base::List) {
        emit_instr("mov ecx, 4");
        emit_instr("call kp_list_new");
    } else if (k.base == Base::Map) {
        emit_instr("mov ecx, 8");
        emit_instr("call kp_map_new");
    } else {
        emit_instr("xor eax, eax");
    }
    emit_instr("push rax");
}

void Emitter::int_to_float_at(std::size_t depth) {
    std::string slot = cat("[rsp+", 8 * depth, "]");
    emit_instr(cat("cvtsi2sd xmm0, qword ", slot));
    emit_instr(cat("movq ", slot, ", xmm0"));
}

void Emitter::translate_return(std::string_view op) {
    if (op == "RET") {
        KindId value = pop_code();
        if (result_kind_ == kinds::kMixed) {
            fit_value(value, result_kind_, 0, result_type_ == "float");
        }
        emit_instr("pop rax");
        // A function declared to give a float may be given an int.
        if (result_kind_ == kinds::kFloat && value == kinds::kInt) {
            emit_instr("cvtsi2sd xmm0, rax");
            emit_instr("movq rax, xmm0");
        }
    } else if (op == "HALT" || !is_coroutine_) {
        if (op == "HALT" && session_) emit_session_save();
        // A function that ends without giving a value gives its result type's default.
        emit_default(result_kind_, result_type_);
    }
    emit_return_tail(is_coroutine_ && op != "HALT");
}

void Emitter::emit_default(KindId kind, std::string_view declared) {
    KindId k = kind;
    if (kind == kinds::kMixed) {
        // The declared type's own default, in a box.
        k = declared == "text"    ? kinds::kText
            : declared == "float" ? kinds::kFloat
            : declared == "list"  ? kinds::kIntList
            : declared == "map"   ? kinds_.table().intern({Base::Map, kinds::kInt, ""})
                                  : kinds::kInt;
    }
    switch (base(k)) {
        case Base::Text:
            emit_instr(cat("lea rax, [", intern_text(""), "]"));
            break;
        case Base::List:
            emit_instr("mov ecx, 4");
            emit_instr("call kp_list_new");
            break;
        case Base::Map:
            emit_instr("mov ecx, 8");
            emit_instr("call kp_map_new");
            break;
        case Base::Record:
            emit_instr("mov rax, 9223372036854775807");  // none: no record
            break;
        default:
            emit_instr(declared.empty() || !shape_.records.contains(declared)
                           ? "xor eax, eax"
                           : "mov rax, 9223372036854775807");
            break;
    }
    if (kind != kinds::kMixed) return;
    emit_instr("mov rcx, rax");
    emit_instr(cat("lea rdx, [", descriptor(k), "]"));
    emit_instr("call kp_box");
    needs_values_runtime_ = true;
}

void Emitter::emit_return_tail(bool finish_coroutine) {
    // The caller's registers back, also before a coroutine's end: a coroutine function called
    // like any other returns through kp_coro_finish.
    for (std::size_t k = 0; k < saved_regs_.size(); ++k) {
        emit_instr(move_instr(saved_regs_[k], cat("[rbp-", saved_base_ + 8 * (k + 1), "]")));
    }
    if (finish_coroutine) {
        emit_instr("call kp_coro_finish");
    } else {
        emit_instr("mov rsp, rbp");
        emit_instr("pop rbp");
        emit_instr("ret");
    }
    last_was_return_ = true;
}

std::string Emitter::slot_operand(int depth, int k) const {
    if (!homes_.empty()) {
        if (auto it = homes_.find(loop_slot_name(depth, k)); it != homes_.end()) return it->second;
    }
    return cat("[rbp-", loop_slot(depth, k), "]");
}

std::int64_t Emitter::loop_slot(int depth, int k) const {
    return 8 * (static_cast<std::int64_t>(locals_.size()) + slots_per_loop() * (depth - 1) + k + 1);
}

// Whether a counted loop needs no guard against its counter passing the largest or smallest
// int: its end and its step (the none value counts as 1 or -1) are constants from the lines
// just before "RANGE", and end + step fits in an int.
bool Emitter::range_cannot_wrap() const {
    auto constant = [&](std::size_t back) -> std::optional<std::int64_t> {
        if (line_index_ < back) return std::nullopt;
        std::string_view line = lines_[line_index_ - back];
        if (!line.starts_with("CONST ")) return std::nullopt;
        std::string_view word = ir::second_word(line);
        if (word == "none") return std::numeric_limits<std::int64_t>::max();
        if (word == "true") return 1;
        if (word == "false") return 0;
        std::int64_t v = 0;
        auto [end, err] = std::from_chars(word.data(), word.data() + word.size(), v);
        if (err != std::errc() || end != word.data() + word.size()) return std::nullopt;
        return v;
    };
    auto step = constant(1);
    auto last = constant(2);
    if (!step || !last) return false;
    std::int64_t top = std::numeric_limits<std::int64_t>::max();
    std::int64_t bottom = std::numeric_limits<std::int64_t>::min();
    if (*step == top) return *last != top && *last != bottom;
    std::int64_t next = 0;
    return !__builtin_add_overflow(*last, *step, &next);
}

void Emitter::translate_range() {
    std::vector<KindId> k = pop_codes(3);
    for (std::size_t i = 0; i < 3; ++i) {
        if (k[i] == kinds::kMixed) unbox_at(2 - i);
    }
    int d = ++loop_depth_;
    open_loops_.push_back({true, !range_cannot_wrap()});
    std::string a = fresh_label();
    // A missing step (the none value) counts up when start <= end, else down.
    for (std::string_view l :
         {"pop rcx", "pop rbx", "pop rax", "mov r10, 9223372036854775807", "cmp rcx, r10"}) {
        emit_instr(l);
    }
    emit_instr(cat("jne ", a));
    emit_instr("mov rcx, 1");
    emit_instr("cmp rax, rbx");
    emit_instr(cat("jle ", a));
    emit_instr("mov rcx, -1");
    emit_line(cat(a, ":"));
    if (opt_) {
        // Register code: the end is kept as end ^ mask, the mask being all ones for a step
        // below 0. Bitwise not reverses the order of ints, so one signed comparison of
        // counter ^ mask with it ends the loop in either direction.
        emit_instr("mov rdx, rcx");
        emit_instr("sar rdx, 63");
        emit_instr(cat("mov ", slot_operand(d, 3), ", rdx"));
        emit_instr("xor rbx, rdx");
    }
    emit_instr(cat("mov ", slot_operand(d, 0), ", rax"));
    emit_instr(cat("mov ", slot_operand(d, 1), ", rbx"));
    emit_instr(cat("mov ", slot_operand(d, 2), ", rcx"));
}

void Emitter::translate_iter() {
    if (pop_code() == kinds::kMixed) unbox_at(0);
    int d = ++loop_depth_;
    open_loops_.push_back({false, false});
    // The count and the items address are taken once: items pushed inside are not visited.
    emit_instr("pop rax");
    emit_instr("mov r10, [rax]");
    emit_instr("mov r11, [rax+16]");
    {
        std::string index = slot_operand(d, 0);
        emit_instr(cat(is_register_operand(index) ? "mov " : "mov qword ", index, ", 0"));
    }
    emit_instr(cat("mov ", slot_operand(d, 1), ", r10"));
    emit_instr(cat("mov ", slot_operand(d, 2), ", r11"));
}

void Emitter::translate_inext(std::string_view var, std::string_view exit_label) {
    next_item(var, exit_label);
    // A variable that other values of other kinds reach holds boxes: the item becomes one.
    KindId item = kinds_.pushed(line_index_);
    if (var == "~" || kinds_.target(line_index_) != kinds::kMixed || item == kinds::kMixed) {
        return;
    }
    emit_instr(cat("mov rcx, ", var_operand(var)));
    emit_instr(cat("lea rdx, [", descriptor(item), "]"));
    emit_instr("call kp_box");
    emit_instr(cat("mov ", var_operand(var), ", rax"));
    needs_values_runtime_ = true;
}

void Emitter::next_item(std::string_view var, std::string_view exit_label) {
    int d = loop_depth_;
    std::string exit = asm_label(exit_label);
    bool counted = !open_loops_.empty() && open_loops_.back().counted;
    if (counted && opt_) {
        std::string cur = slot_operand(d, 0);
        std::string end = slot_operand(d, 1);
        std::string step = slot_operand(d, 2);
        std::string mask = slot_operand(d, 3);
        emit_instr(cat("mov rax, ", cur));
        emit_instr("mov rdx, rax");
        emit_instr(cat("xor rdx, ", mask));
        emit_instr(cat("cmp rdx, ", end));
        emit_instr(cat("jg ", exit));
        if (var != "~") emit_instr(move_instr(var_operand(var), "rax"));
        emit_instr(cat("add rax, ", step));
        if (open_loops_.back().guarded) {
            // Past the largest (smallest) int the counter stays and the end moves just below
            // it, so that the next round ends the loop.
            std::string ok = fresh_label();
            emit_instr(cat("jno ", ok));
            emit_instr(cat("sub rax, ", step));
            emit_instr("mov rdx, rax");
            emit_instr(cat("xor rdx, ", mask));
            emit_instr("dec rdx");
            emit_instr(cat("mov ", end, ", rdx"));
            emit_line(cat(ok, ":"));
        }
        emit_instr(cat("mov ", cur, ", rax"));
        return;
    }
    if (counted) {
        std::string a = fresh_label();
        std::string b = fresh_label();
        emit_instr(cat("mov rax, ", slot_operand(d, 0)));
        emit_instr(cat("mov rbx, ", slot_operand(d, 1)));
        emit_instr(cat("mov rcx, ", slot_operand(d, 2)));
        emit_instr("test rcx, rcx");
        emit_instr(cat("js ", a));
        emit_instr("cmp rax, rbx");
        emit_instr(cat("jg ", exit));
        emit_instr(cat("jmp ", b));
        emit_line(cat(a, ":"));
        emit_instr("cmp rax, rbx");
        emit_instr(cat("jl ", exit));
        emit_line(cat(b, ":"));
        if (var != "~") emit_instr(move_instr(var_operand(var), "rax"));
        if (open_loops_.back().guarded) {
            // When the step carries the counter past the largest (smallest) int, the next
            // round must end the loop: the end becomes the wrapped value and the counter stays,
            // which lies beyond that end in the step's direction.
            emit_instr("mov rdx, rax");
            emit_instr("add rax, rcx");
            emit_instr("cmovo rbx, rax");
            emit_instr("cmovo rax, rdx");
            emit_instr(cat("mov ", slot_operand(d, 0), ", rax"));
            emit_instr(cat("mov ", slot_operand(d, 1), ", rbx"));
            return;
        }
        emit_instr("add rax, rcx");
        emit_instr(cat("mov ", slot_operand(d, 0), ", rax"));
        return;
    }
    emit_instr(cat("mov rax, ", slot_operand(d, 0)));
    emit_instr(cat("cmp rax, ", slot_operand(d, 1)));
    emit_instr(cat("jae ", exit));
    emit_instr(cat("mov r10, ", slot_operand(d, 2)));
    emit_instr("mov rcx, [r10+rax*8]");
    emit_instr("inc rax");
    emit_instr(cat("mov ", slot_operand(d, 0), ", rax"));
    if (var != "~") emit_instr(move_instr(var_operand(var), "rcx"));
}

}  // namespace kelpa::codegen
