// Control flow: jumps, calls of the program's functions (arguments fitted to the declared
// parameters), returns, counted and list loops with their frame slots.
#include <algorithm>

#include "codegen/emitter.h"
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
    pop_code();
    emit_instr("pop rax");
    emit_instr("test rax, rax");
    emit_instr(cat(op == "JF" ? "jz " : "jnz ", asm_label(label)));
}

void Emitter::translate_call(std::string_view name, std::int64_t n) {
    std::string first_origin = n > 0 ? origin_below(static_cast<std::size_t>(n - 1)) : "";
    std::vector<std::string> args = pop_codes(n);
    auto fn = function_codes_.find(name);
    if (fn == function_codes_.end()) {
        if (translate_builtin(name, args, first_origin)) return;
        // Neither a function of the program nor a built-in: the assembler reports the name.
        emit_instr(cat("call kp_fn_", name));
        if (n > 0) emit_instr(cat("add rsp, ", 8 * n));
        emit_instr("push rax");
        push_code(code::kInt);
        return;
    }
    // The routine reads exactly its declared parameters above its return address, so the
    // arguments are brought to that count, and ints passed for float parameters converted.
    const std::vector<std::string>& params = function_params_.at(fn->first);
    fit_arguments(args, params);
    for (std::size_t k = 0; k < params.size(); ++k) {
        if (code::is_float(params[k]) && !code::is_float(args[k])) {
            int_to_float_at(params.size() - 1 - k);
        }
    }
    emit_instr(cat("call kp_fn_", name));
    if (!params.empty()) emit_instr(cat("add rsp, ", 8 * params.size()));
    emit_instr("push rax");
    push_code(fn->second);
}

void Emitter::fit_arguments(std::vector<std::string>& args, const std::vector<std::string>& kinds) {
    if (args.size() > kinds.size()) {
        // The surplus values were pushed last and lie on top.
        emit_instr(cat("add rsp, ", 8 * (args.size() - kinds.size())));
        args.resize(kinds.size());
    }
    while (args.size() < kinds.size()) {
        push_neutral(kinds[args.size()]);
        args.push_back(code::is_list(kinds[args.size()]) ? std::string(code::kList)
                                                         : kinds[args.size()]);
    }
}

// A value that every routine can take for a missing argument: the empty text for a text, a new
// empty list for a list, a new empty map for a map, a new record of zeros (fresh heap is zero)
// for a record, else 0 (also 0.0 as a float).
void Emitter::push_neutral(std::string_view kind) {
    if (const RecordFields* r = record(kind)) {
        emit_instr(cat("mov ecx, ", 8 * std::max<std::size_t>(1, r->types.size())));
        emit_instr("call kp_alloc");
    } else if (code::is_text(kind)) {
        emit_instr(cat("lea rax, [", intern_text(""), "]"));
    } else if (code::is_list(kind)) {
        emit_instr("mov ecx, 4");
        emit_instr("call kp_list_new");
    } else if (kind == code::kMap) {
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
        std::string value = pop_code();
        emit_instr("pop rax");
        // A function declared to give a float may be given an int.
        if (code::is_float(result_code_) && !code::is_float(value)) {
            emit_instr("cvtsi2sd xmm0, rax");
            emit_instr("movq rax, xmm0");
        }
    } else if (op == "HALT" || !is_coroutine_) {
        emit_instr("xor eax, eax");
    }
    if (is_coroutine_ && op != "HALT") {
        emit_instr("call kp_coro_finish");
    } else {
        emit_instr("mov rsp, rbp");
        emit_instr("pop rbp");
        emit_instr("ret");
    }
    last_was_return_ = true;
}

std::int64_t Emitter::loop_slot(int depth, int k) const {
    return 8 * (static_cast<std::int64_t>(locals_.size()) + 3 * (depth - 1) + k + 1);
}

void Emitter::translate_range() {
    pop_codes(3);
    int d = ++loop_depth_;
    open_loops_.push_back({true, std::string(code::kInt)});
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
    emit_instr(cat("mov [rbp-", loop_slot(d, 0), "], rax"));
    emit_instr(cat("mov [rbp-", loop_slot(d, 1), "], rbx"));
    emit_instr(cat("mov [rbp-", loop_slot(d, 2), "], rcx"));
}

void Emitter::translate_iter() {
    std::string c = pop_code();
    int d = ++loop_depth_;
    open_loops_.push_back({false, std::string(code::element_of(c))});
    // The count and the items address are taken once: items pushed inside are not visited.
    emit_instr("pop rax");
    emit_instr("mov r10, [rax]");
    emit_instr("mov r11, [rax+16]");
    emit_instr(cat("mov qword [rbp-", loop_slot(d, 0), "], 0"));
    emit_instr(cat("mov [rbp-", loop_slot(d, 1), "], r10"));
    emit_instr(cat("mov [rbp-", loop_slot(d, 2), "], r11"));
}

void Emitter::translate_inext(std::string_view var, std::string_view exit_label) {
    int d = loop_depth_;
    std::string exit = asm_label(exit_label);
    bool counted = !open_loops_.empty() && open_loops_.back().counted;
    if (counted) {
        std::string a = fresh_label();
        std::string b = fresh_label();
        emit_instr(cat("mov rax, [rbp-", loop_slot(d, 0), "]"));
        emit_instr(cat("mov rbx, [rbp-", loop_slot(d, 1), "]"));
        emit_instr(cat("mov rcx, [rbp-", loop_slot(d, 2), "]"));
        emit_instr("test rcx, rcx");
        emit_instr(cat("js ", a));
        emit_instr("cmp rax, rbx");
        emit_instr(cat("jg ", exit));
        emit_instr(cat("jmp ", b));
        emit_line(cat(a, ":"));
        emit_instr("cmp rax, rbx");
        emit_instr(cat("jl ", exit));
        emit_line(cat(b, ":"));
        if (var != "~") {
            set_var_code(var, code::kInt);
            emit_instr(cat("mov ", var_operand(var), ", rax"));
        }
        emit_instr("add rax, rcx");
        emit_instr(cat("mov [rbp-", loop_slot(d, 0), "], rax"));
        return;
    }
    emit_instr(cat("mov rax, [rbp-", loop_slot(d, 0), "]"));
    emit_instr(cat("cmp rax, [rbp-", loop_slot(d, 1), "]"));
    emit_instr(cat("jae ", exit));
    emit_instr(cat("mov r10, [rbp-", loop_slot(d, 2), "]"));
    emit_instr("mov rcx, [r10+rax*8]");
    emit_instr("inc rax");
    emit_instr(cat("mov [rbp-", loop_slot(d, 0), "], rax"));
    if (var != "~") {
        set_var_code(
            var, open_loops_.empty() ? std::string(code::kInt) : open_loops_.back().element_code);
        emit_instr(cat("mov ", var_operand(var), ", rcx"));
    }
}

}  // namespace kelpa::codegen
