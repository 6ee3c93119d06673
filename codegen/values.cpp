// Values, variables and stack ops: constants, stores, unary ops, BIN by the operands' type
// codes, indexing, list and map literals, records.
#include <algorithm>

#include "codegen/emitter.h"
#include "ir/ir.h"

namespace kelpa::codegen {
namespace {

// The condition code of a comparison operator; every text that is no comparison acts as "==".
std::string_view condition(std::string_view op, bool unsigned_flags) {
    if (op == "!=") return "ne";
    if (op == "<") return unsigned_flags ? "b" : "l";
    if (op == ">") return unsigned_flags ? "a" : "g";
    if (op == "<=") return unsigned_flags ? "be" : "le";
    if (op == ">=") return unsigned_flags ? "ae" : "ge";
    return "e";
}

// An int (any value not known as a float) going where the declared type word says float.
bool needs_float(std::string_view type_word, std::string_view value_code) {
    return code::field_code(type_word) == code::kFloat && !code::is_float(value_code);
}

}  // namespace

void Emitter::emit_int_to_float(std::string_view reg) {
    emit_instr(cat("cvtsi2sd xmm0, ", reg));
    emit_instr(cat("movq ", reg, ", xmm0"));
}

void Emitter::translate_const(std::string_view line) {
    std::string_view x = ir::second_word(line);
    push_code(code::kInt);
    if (x == "true") {
        emit_instr("mov rax, 1");
    } else if (x == "false") {
        emit_instr("xor eax, eax");
    } else if (x == "none") {
        emit_instr("mov rax, 9223372036854775807");
    } else {
        emit_instr(cat("mov rax, ", x));
    }
    emit_instr("push rax");
}

void Emitter::translate_store(std::string_view name) {
    std::string c = pop_code();
    set_var_code(name, c);
    emit_instr("pop rax");
    emit_instr(cat("mov ", var_operand(name), ", rax"));
}

void Emitter::translate_unary(std::string_view op) {
    if (op == "NEG") {
        emit_instr("pop rax");
        if (code::is_float(peek_code())) {
            for (std::string_view l :
                 {"movq xmm0, rax", "pxor xmm1, xmm1", "subsd xmm1, xmm0", "movq rax, xmm1"}) {
                emit_instr(l);
            }
        } else {
            emit_instr("neg rax");
        }
        emit_instr("push rax");
        return;
    }
    pop_code();
    push_code(code::kInt);
    emit_instr("pop rax");
    emit_instr("test rax, rax");
    emit_instr(op == "NOT" ? "sete al" : "setne al");
    emit_instr("movzx eax, al");
    emit_instr("push rax");
}

void Emitter::translate_tostr() {
    std::string c = peek_code();
    if (c == code::kText) return;
    pop_code();
    push_code(code::kText);
    if (c == code::kMaybeText) {
        emit_instr("pop rcx");
        emit_instr("call kp_mixed_to_str");
        needs_mixed_helpers_ = true;
    } else if (code::is_float(c)) {
        emit_instr("pop rax");
        emit_instr("movq xmm0, rax");
        emit_instr("call kp_dbl_to_str");
    } else {
        emit_instr("pop rcx");
        emit_instr("call kp_int_to_str");
    }
    emit_instr("push rax");
}

void Emitter::translate_concat(std::string_view a, std::string_view b) {
    // A maybe-text operand becomes a sure text first, in its place on the stack.
    if (b == code::kMaybeText) {
        emit_instr("pop rcx");
        emit_instr("call kp_mixed_to_str");
        emit_instr("push rax");
        b = code::kText;
        needs_mixed_helpers_ = true;
    }
    if (a == code::kMaybeText) {
        emit_instr("mov rcx, [rsp+8]");
        emit_instr("call kp_mixed_to_str");
        emit_instr("mov [rsp+8], rax");
        a = code::kText;
        needs_mixed_helpers_ = true;
    }
    auto to_text = [&](std::string_view c) {
        if (code::is_float(c)) {
            emit_instr("movq xmm0, rcx");
            emit_instr("call kp_dbl_to_str");
        } else {
            emit_instr("call kp_int_to_str");
        }
    };
    if (code::is_text(a) && code::is_text(b)) {
        emit_instr("pop rdx");
        emit_instr("pop rcx");
        emit_instr("call kp_concat");
    } else if (code::is_text(a)) {
        // The left text stays on the stack while the right number is turned into text.
        emit_instr("pop rcx");
        to_text(b);
        emit_instr("mov rdx, rax");
        emit_instr("pop rcx");
        emit_instr("call kp_concat");
    } else {
        // The right text waits in rbx, which the runtime keeps.
        emit_instr("pop rbx");
        emit_instr("pop rcx");
        to_text(a);
        emit_instr("mov rcx, rax");
        emit_instr("mov rdx, rbx");
        emit_instr("call kp_concat");
    }
    emit_instr("push rax");
    push_code(code::kText);
}

void Emitter::translate_bin(std::string_view op) {
    std::string b = pop_code();
    std::string a = pop_code();
    // A maybe-text added to a number or to another maybe-text: whether this is a concatenation
    // or an integer sum is known only when the program runs (an item of a list that came
    // through a parameter may be either).
    bool maybe_a = a == code::kMaybeText;
    bool maybe_b = b == code::kMaybeText;
    if (op == "+" && (maybe_a || maybe_b) && !code::is_float(a) && !code::is_float(b) &&
        a != code::kText && b != code::kText) {
        emit_instr("pop rdx");
        emit_instr("pop rcx");
        emit_instr("call kp_mixed_add");
        emit_instr("push rax");
        push_code(code::kMaybeText);
        needs_mixed_helpers_ = true;
        return;
    }
    if (op == "+" && (code::is_text(a) || code::is_text(b))) {
        translate_concat(a, b);
        return;
    }
    if ((op == "==" || op == "!=") && code::is_text(a) && code::is_text(b)) {
        emit_instr("pop rdx");
        emit_instr("pop rcx");
        // A maybe-text is compared by content only when both words are texts.
        bool maybe = a == code::kMaybeText || b == code::kMaybeText;
        emit_instr(maybe ? "call kp_mixed_eq" : "call kp_streq");
        if (maybe) needs_mixed_helpers_ = true;
        if (op == "!=") emit_instr("xor rax, 1");
        emit_instr("push rax");
        push_code(code::kInt);
        return;
    }
    if (code::is_float(a) || code::is_float(b)) {
        emit_instr("pop rbx");
        emit_instr("pop rax");
        emit_instr(code::is_float(a) ? "movq xmm0, rax" : "cvtsi2sd xmm0, rax");
        emit_instr(code::is_float(b) ? "movq xmm1, rbx" : "cvtsi2sd xmm1, rbx");
        std::string_view arith;
        if (op == "+") arith = "addsd xmm0, xmm1";
        if (op == "-") arith = "subsd xmm0, xmm1";
        if (op == "*") arith = "mulsd xmm0, xmm1";
        if (op == "/") arith = "divsd xmm0, xmm1";
        if (!arith.empty()) {
            emit_instr(arith);
        } else if (op == "%") {
            // a - trunc(a / b) * b
            for (std::string_view l :
                 {"movsd xmm2, xmm0", "divsd xmm0, xmm1", "cvttsd2si rax, xmm0",
                  "cvtsi2sd xmm0, rax", "mulsd xmm0, xmm1", "movsd xmm1, xmm0", "movsd xmm0, xmm2",
                  "subsd xmm0, xmm1"}) {
                emit_instr(l);
            }
        } else {
            emit_instr("comisd xmm0, xmm1");
            emit_instr(cat("set", condition(op, true), " al"));
            emit_instr("movzx eax, al");
            emit_instr("push rax");
            push_code(code::kInt);
            return;
        }
        emit_instr("movq rax, xmm0");
        emit_instr("push rax");
        push_code(code::kFloat);
        return;
    }
    push_code(code::kInt);
    emit_instr("pop rbx");
    emit_instr("pop rax");
    if (op == "+") {
        emit_instr("add rax, rbx");
    } else if (op == "-") {
        emit_instr("sub rax, rbx");
    } else if (op == "*") {
        emit_instr("imul rax, rbx");
    } else if (op == "/" || op == "%") {
        // idiv faults on the smallest int divided by -1. A divisor of -1 is therefore replaced
        // by 1 with the dividend negated first: the quotient wraps to the smallest int and the
        // remainder is 0, as for every other division by -1.
        for (std::string_view l :
             {"test rbx, rbx", "jz kp_div0", "mov rcx, rax", "neg rcx", "mov rdx, 1", "cmp rbx, -1",
              "cmove rax, rcx", "cmove rbx, rdx", "cqo", "idiv rbx"}) {
            emit_instr(l);
        }
        if (op == "%") emit_instr("mov rax, rdx");
    } else {
        emit_instr("cmp rax, rbx");
        emit_instr(cat("set", condition(op, false), " al"));
        emit_instr("movzx eax, al");
    }
    emit_instr("push rax");
}

void Emitter::translate_index() {
    pop_code();
    std::string c = pop_code();
    emit_instr("pop rdx");
    emit_instr("pop rcx");
    if (code::is_text(c)) {
        emit_instr("call kp_text_index");
        push_code(code::kText);
    } else {
        emit_instr("call kp_list_get");
        push_code(code::element_of(c));
    }
    emit_instr("push rax");
}

void Emitter::translate_list(std::int64_t n) {
    std::string first = n > 0 ? code_below(static_cast<std::size_t>(n - 1)) : "i";
    std::vector<std::string> items = pop_codes(n);
    // The first item decides; a text list with other items in it is mixed. An empty list may
    // get texts anywhere later (a function pushing into a global list), so it is mixed too.
    std::string_view c = n == 0 ? code::kMixedList : code::kList;
    if (code::is_text(first)) {
        bool all_texts = std::all_of(items.begin(), items.end(),
                                     [](const std::string& i) { return i == code::kText; });
        c = all_texts ? code::kTextList : code::kMixedList;
    }
    push_code(c);
    emit_instr(cat("mov ecx, ", std::max<std::int64_t>(4, n)));
    emit_instr("call kp_list_new");
    emit_instr("mov r10, [rax+16]");
    for (std::int64_t i = n - 1; i >= 0; --i) {
        emit_instr("pop rcx");
        emit_instr(cat("mov [r10+", 8 * i, "], rcx"));
    }
    emit_instr(cat("mov qword [rax], ", n));
    emit_instr("push rax");
}

void Emitter::translate_map(std::int64_t n) {
    // 2 * n codes, popped in two halves so that no count can overflow.
    pop_codes(n);
    pop_codes(n);
    push_code(code::kMap);
    emit_instr("mov ecx, 8");
    emit_instr("call kp_map_new");
    emit_instr("mov rbx, rax");
    for (std::int64_t i = 0; i < n; ++i) {
        for (std::string_view l : {"pop r8", "pop rdx", "mov rcx, rbx", "call kp_map_set"}) {
            emit_instr(l);
        }
    }
    emit_instr("push rbx");
}

void Emitter::translate_new(std::string_view name) {
    const RecordFields* r = record(name);
    std::int64_t k = r == nullptr ? 0 : static_cast<std::int64_t>(r->types.size());
    std::vector<std::string> values = pop_codes(k);
    emit_instr(cat("mov ecx, ", 8 * k));
    emit_instr("call kp_alloc");
    for (std::int64_t i = k - 1; i >= 0; --i) {
        emit_instr("pop r10");
        if (needs_float(r->types[i], values[i])) emit_int_to_float("r10");
        emit_instr(cat("mov [rax+", 8 * i, "], r10"));
    }
    emit_instr("push rax");
    push_code(name);
}

void Emitter::translate_field(std::string_view line, bool set) {
    std::string_view field = ir::third_word(line);
    // The record value lies under the new value for "FSET", on top for "FGET".
    std::string rec(resolve_record(ir::second_word(line), code_below(set ? 1 : 0), field));
    std::int64_t off = field_offset(rec, field);
    if (set) {
        std::string value = pop_code();
        pop_code();
        emit_instr("pop r10");
        if (needs_float(field_type(rec, field), value)) emit_int_to_float("r10");
        emit_instr("pop rcx");
        emit_instr(cat("mov [rcx+", off, "], r10"));
        return;
    }
    pop_code();
    push_code(code::field_code(field_type(rec, field)));
    emit_instr("pop rcx");
    emit_instr(cat("mov rax, [rcx+", off, "]"));
    emit_instr("push rax");
}

}  // namespace kelpa::codegen
