// Values, variables and stack ops: constants, stores, unary ops, BIN by the operands' type
// codes, indexing, list and map literals, records.
#include <algorithm>

#include "codegen/emitter.h"
#include "codegen/homes.h"
#include "ir/ir.h"

namespace kelpa::codegen {
namespace {

// The number kp_mixed_bin knows a binary operator by.
int operator_number(std::string_view op) {
    // The position in this table is the number handed to the runtime in r8d: "-" is 1, "==" is 5
    // and ">=" is 10. The order must therefore stay in step with kp_mixed_bin.
    constexpr std::string_view kOps[] = {"+", "-", "*", "/", "%", "==", "!=", "<", ">", "<=", ">="};
    for (std::size_t i = 0; i < std::size(kOps); ++i) {
        if (kOps[i] == op) return static_cast<int>(i);
    }
    return 5;  // every other text acts as "=="
}

}  // namespace

// The condition code of a comparison operator; every text that is no comparison acts as "==".
std::string_view condition_code(std::string_view op, bool unsigned_flags) {
    // comisd reports its result in the carry and zero flags, as an unsigned compare does, so the
    // float path needs b, a, be and ae. Ints compared by cmp are signed and need l, g, le and ge.
    // Equality reads the zero flag in both cases.
    if (op == "!=") return "ne";
    if (op == "<") return unsigned_flags ? "b" : "l";
    if (op == ">") return unsigned_flags ? "a" : "g";
    if (op == "<=") return unsigned_flags ? "be" : "le";
    if (op == ">=") return unsigned_flags ? "ae" : "ge";
    return "e";
}

// Emits the code that turns the value `depth` slots below the stack top from one kind into another
// within its own slot, so the stack height does not change. Pairs of kinds not listed here emit
// nothing. The kind stack is not touched: a caller that has already pushed the kind updates it
// itself, as translate_unary does.
void Emitter::fit_value(KindId from, KindId to, std::size_t depth, bool float_place) {
    // This case must come before the general boxing below: an int 3 bound for a mixed place
    // declared float is boxed as the float 3.0, not as an int.
    if (to == kinds::kMixed && from == kinds::kInt && float_place) {
        int_to_float_at(depth);
        box_at(depth, kinds::kFloat);
    } else if (to == kinds::kMixed && from == kinds::kMixed && float_place) {
        // A box that holds an int becomes a box of its float.
        std::string slot = cat("[rsp+", 8 * depth, "]");
        emit_instr(cat("mov rcx, ", slot));
        emit_instr("call kp_float_box");
        emit_instr(cat("mov ", slot, ", rax"));
        needs_values_runtime_ = true;
    } else if (to == kinds::kMixed && from != kinds::kMixed) {
        box_at(depth, from);
    } else if (to == kinds::kFloat && from == kinds::kInt) {
        int_to_float_at(depth);
    }
}

// Replaces a raw value by a box of it, in place: the value goes to kp_box in rcx, the descriptor
// of its kind in rdx, and the box comes back in rax. Depth 1, for instance, is the slot [rsp+8].
void Emitter::box_at(std::size_t depth, KindId from) {
    std::string slot = cat("[rsp+", 8 * depth, "]");
    emit_instr(cat("mov rcx, ", slot));
    emit_instr(cat("lea rdx, [", descriptor(from), "]"));
    emit_instr("call kp_box");
    emit_instr(cat("mov ", slot, ", rax"));
    needs_values_runtime_ = true;
}

// The value lies in the second qword of a box, so the slot gets what stands at offset 8. The
// caller has to know that the slot holds a box; a raw int here would be used as an address.
void Emitter::unbox_at(std::size_t depth) {
    std::string slot = cat("[rsp+", 8 * depth, "]");
    emit_instr(cat("mov rax, ", slot));
    emit_instr("mov rax, [rax+8]");
    emit_instr(cat("mov ", slot, ", rax"));
}

// A descriptor is a kind letter, then for a list or a map the address of its item kind's
// descriptor, for a record its name, its field count and per field its name and kind.
std::string Emitter::descriptor(KindId k) {
    // Each kind is described once; later requests get the label already given.
    if (auto it = descriptors_.find(k); it != descriptors_.end()) return it->second;
    needs_values_runtime_ = true;
    std::string label = cat("kd_", descriptors_.size());
    // The label is registered before the parts are described. A record with a list of its own kind
    // then finds this label on the way down instead of recursing without end.
    descriptors_.emplace(k, label);
    // A copy, not a reference, so nothing the recursive calls below do to the table can leave it
    // dangling.
    const Kind kind = kinds_.table()[k];
    std::vector<std::string> lines;
    switch (kind.base) {
        case Base::Int:
            lines.push_back(cat(label, ": db \"i\""));
            break;
        case Base::Float:
            lines.push_back(cat(label, ": db \"f\""));
            break;
        case Base::Text:
            lines.push_back(cat(label, ": db \"s\""));
            break;
        case Base::Mixed:
            lines.push_back(cat(label, ": db \"x\""));
            break;
        case Base::List:
        case Base::Map:
            lines.push_back(cat(label, kind.base == Base::List ? ": db \"l\"" : ": db \"m\""));
            // No padding follows the letter, so the item's descriptor address stands at offset 1.
            lines.push_back(cat("    dq ", descriptor(kind.element)));
            break;
        case Base::Record: {
            const RecordFields* r = record(kind.record);
            std::size_t n = r == nullptr ? 0 : r->types.size();
            lines.push_back(cat(label, ": db \"r\""));
            // After the letter the name's address is at offset 1 and the field count at offset 9.
            // Field i then takes 16 bytes from offset 17 + 16 * i: its name's address, then its
            // kind's descriptor.
            lines.push_back(cat("    dq ", intern_text(kind.record), ", ", n));
            // A field name declared twice keeps its first place; the later ones still print.
            std::vector<std::string> names(n);
            if (r != nullptr) {
                for (const auto& [name, index] : r->first_index) names[index] = name;
            }
            for (std::size_t i = 0; i < n; ++i) {
                // With the fields a, b, a, the third has no entry of its own in first_index and is
                // printed as "field2".
                std::string name = names[i].empty() ? cat("field", i) : names[i];
                lines.push_back(cat("    dq ", intern_text(name), ", ",
                                    descriptor(kinds_.field(kind.record, i))));
            }
            break;
        }
    }
    // The lines are gathered locally and added in one go because the recursive calls add theirs in
    // the meantime. For a list of ints, kd_0 is the list and kd_1 the int; kd_1 is written first,
    // and the letter and address of kd_0 stay next to each other.
    for (std::string& l : lines) descriptor_lines_.push_back(std::move(l));
    return label;
}

// The register keeps its role but now holds the bits of a double. xmm0 is overwritten; the other
// general registers are not, which translate_new relies on while rax holds the new record.
void Emitter::emit_int_to_float(std::string_view reg) {
    emit_instr(cat("cvtsi2sd xmm0, ", reg));
    emit_instr(cat("movq ", reg, ", xmm0"));
}

// All three words are int constants: true is 1, false is 0 and none is the greatest 64-bit int.
void Emitter::translate_const(std::string_view line) {
    std::string_view x = ir::second_word(line);
    push_code(kinds::kInt);
    if (x == "true") {
        emit_instr("mov rax, 1");
    } else if (x == "false") {
        emit_instr("xor eax, eax");
    } else if (x == "none") {
        emit_instr("mov rax, 9223372036854775807");
    } else {
        emit_instr(cat("mov rax, ", x));
    }
    // The constant goes through rax because push takes an immediate of 32 bits at most.
    emit_instr("push rax");
}

void Emitter::translate_store(std::string_view name) {
    KindId c = pop_code();
    // The conversion works on a stack slot, so it has to happen before the value is popped into
    // rax.
    fit_value(c, kinds_.target(line_index_), 0, kinds_.float_place(line_index_));
    emit_instr("pop rax");
    emit_instr(move_instr(var_operand(name), "rax"));
}

// NEG keeps the operand's kind, int or float or mixed; every other unary op yields an int that is
// 0 or 1.
void Emitter::translate_unary(std::string_view op) {
    KindId a = pop_code();
    if (op == "NEG") {
        if (a == kinds::kMixed) {
            // 0 - v, decided by what the box holds.
            emit_instr("xor ecx, ecx");
            emit_instr(cat("lea rdx, [", descriptor(kinds::kInt), "]"));
            emit_instr("call kp_box");
            emit_instr("mov rcx, rax");
            // The operand waited on the stack during kp_box, which needs rdx for its own argument.
            // Now it becomes the right operand, with the boxed zero on the left.
            emit_instr("pop rdx");
            emit_instr(cat("mov r8d, ", operator_number("-")));
            emit_instr("call kp_mixed_bin");
            emit_instr("push rax");
            push_code(kinds::kMixed);
            return;
        }
        emit_instr("pop rax");
        if (a == kinds::kFloat) {
            // The value is subtracted from zero, so negating 0.0 gives 0.0 and not -0.0.
            for (std::string_view l :
                 {"movq xmm0, rax", "pxor xmm1, xmm1", "subsd xmm1, xmm0", "movq rax, xmm1"}) {
                emit_instr(l);
            }
        } else {
            emit_instr("neg rax");
        }
        emit_instr("push rax");
        push_code(a == kinds::kFloat ? kinds::kFloat : kinds::kInt);
        // The result may have to be wider than the operand, such as an int that must become a box.
        // fit_value changes the slot and the next line records the new kind.
        fit_value(peek_code(), kinds_.pushed(line_index_), 0);
        type_stack_.back() = kinds_.pushed(line_index_);
        return;
    }
    if (a == kinds::kMixed) unbox_at(0);
    push_code(kinds::kInt);
    emit_instr("pop rax");
    emit_instr("test rax, rax");
    // NOT turns 5 into 0; the other ops turn 5 into 1.
    emit_instr(op == "NOT" ? "sete al" : "setne al");
    emit_instr("movzx eax, al");
    emit_instr("push rax");
}

// Turns the value on top of the stack into a text, leaving the kind stack to the caller. Lists,
// maps, records and boxes share the last case, where the descriptor tells the runtime how to read
// the value.
void Emitter::to_text_top(KindId c) {
    switch (base(c)) {
        case Base::Text:
            return;
        case Base::Float:
            emit_instr("pop rax");
            emit_instr("movq xmm0, rax");
            emit_instr("call kp_dbl_to_str");
            break;
        case Base::Int:
            emit_instr("pop rcx");
            emit_instr("call kp_int_to_str");
            break;
        default:
            emit_instr("pop rcx");
            emit_instr(cat("lea rdx, [", descriptor(c), "]"));
            emit_instr("call kp_value_to_str");
            break;
    }
    emit_instr("push rax");
}

void Emitter::translate_tostr() {
    KindId c = peek_code();
    // The kind was merely peeked at, so a text can be left as it is with both stacks untouched.
    if (c == kinds::kText) return;
    pop_code();
    push_code(kinds::kText);
    to_text_top(c);
}

// Both kinds have been popped by translate_bin, but the values are still on the machine stack, the
// right one on top.
void Emitter::translate_concat(KindId a, KindId b) {
    // A value that is neither a text nor a number becomes a text first, in its place on the
    // stack.
    auto simple = [&](KindId k) {
        return k == kinds::kText || k == kinds::kInt || k == kinds::kFloat;
    };
    if (!simple(b)) {
        to_text_top(b);
        b = kinds::kText;
    }
    if (!simple(a)) {
        // The left value lies under the right one, so it is converted within its slot rather than
        // popped.
        emit_instr("mov rcx, [rsp+8]");
        emit_instr(cat("lea rdx, [", descriptor(a), "]"));
        emit_instr("call kp_value_to_str");
        emit_instr("mov [rsp+8], rax");
        a = kinds::kText;
    }
    auto to_text = [&](KindId c) {
        if (c == kinds::kFloat) {
            emit_instr("movq xmm0, rcx");
            emit_instr("call kp_dbl_to_str");
        } else {
            emit_instr("call kp_int_to_str");
        }
    };
    // The sum stored into a variable that appends to its text: joined by kp_append, which
    // extends the text in place while the variable holds it alone.
    std::string_view cell = appends_.appends(line_index_);
    // Expects the left text in rcx and the right one in rdx, and leaves the result in rax.
    auto join = [&] {
        if (cell.empty()) {
            emit_instr("call kp_concat");
            return;
        }
        emit_instr(cat("lea r8, [", cell, "]"));
        emit_instr("call kp_append");
    };
    if (a == kinds::kText && b == kinds::kText) {
        emit_instr("pop rdx");
        emit_instr("pop rcx");
        join();
    } else if (a == kinds::kText) {
        // The left text stays on the stack while the right number is turned into text.
        emit_instr("pop rcx");
        to_text(b);
        emit_instr("mov rdx, rax");
        emit_instr("pop rcx");
        join();
    } else {
        // The right text waits in rbx, which the runtime keeps.
        emit_instr("pop rbx");
        emit_instr("pop rcx");
        to_text(a);
        emit_instr("mov rcx, rax");
        emit_instr("mov rdx, rbx");
        // This case does not use kp_append: the left text has just been made from a number and is
        // not the text a variable holds.
        emit_instr("call kp_concat");
    }
    emit_instr("push rax");
    push_code(kinds::kText);
}

void Emitter::translate_bin(std::string_view op) {
    KindId b = pop_code();
    KindId a = pop_code();
    KindId want = kinds_.pushed(line_index_);
    // This test comes before the one for mixed values, so "+" with a text on one side joins texts
    // even when the other side is a box.
    if (op == "+" && (a == kinds::kText || b == kinds::kText)) {
        translate_concat(a, b);
        return;
    }
    if (a == kinds::kMixed || b == kinds::kMixed) {
        // What the boxes hold decides, when the program runs.
        if (b != kinds::kMixed) box_at(0, b);
        if (a != kinds::kMixed) box_at(1, a);
        emit_instr("pop rdx");
        emit_instr("pop rcx");
        emit_instr(cat("mov r8d, ", operator_number(op)));
        emit_instr("call kp_mixed_bin");
        emit_instr("push rax");
        push_code(want);
        return;
    }
    if ((op == "==" || op == "!=") && a == kinds::kText && b == kinds::kText) {
        // When the helper declines it has emitted nothing, so the general comparison can follow as
        // if it had not been asked.
        if (opt_ && compare_with_short_literal(op)) return;
        emit_instr("pop rdx");
        emit_instr("pop rcx");
        emit_instr("call kp_streq");
        if (op == "!=") emit_instr("xor rax, 1");
        emit_instr("push rax");
        push_code(kinds::kInt);
        return;
    }
    if (a == kinds::kFloat || b == kinds::kFloat) {
        emit_instr("pop rbx");
        emit_instr("pop rax");
        // An int operand is converted and a float's bits are just moved, so 1 + 2.5 is computed as
        // 1.0 + 2.5.
        emit_instr(a == kinds::kFloat ? "movq xmm0, rax" : "cvtsi2sd xmm0, rax");
        emit_instr(b == kinds::kFloat ? "movq xmm1, rbx" : "cvtsi2sd xmm1, rbx");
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
                // For 7.5 % 2.0 the quotient 3.75 is cut to 3, times 2.0 is 6.0, and 7.5 - 6.0
                // leaves 1.5. xmm2 keeps the dividend meanwhile.
                emit_instr(l);
            }
        } else {
            emit_instr("comisd xmm0, xmm1");
            emit_instr(cat("set", condition_code(op, true), " al"));
            emit_instr("movzx eax, al");
            emit_instr("push rax");
            push_code(kinds::kInt);
            return;
        }
        emit_instr("movq rax, xmm0");
        emit_instr("push rax");
        push_code(kinds::kFloat);
        fit_value(kinds::kFloat, want, 0);
        type_stack_.back() = want;
        return;
    }
    push_code(kinds::kInt);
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
            // For 7 / -1 the dividend becomes -7 and the divisor 1. The cmp must follow the neg,
            // which changes the flags; cmove leaves them alone, so both moves obey the same
            // comparison. A zero divisor leaves for kp_div0 before any of this.
            emit_instr(l);
        }
        // idiv leaves the quotient in rax and the remainder in rdx; the remainder takes the
        // dividend's sign, so -7 % 2 is -1.
        if (op == "%") emit_instr("mov rax, rdx");
    } else {
        emit_instr("cmp rax, rbx");
        emit_instr(cat("set", condition_code(op, false), " al"));
        emit_instr("movzx eax, al");
    }
    emit_instr("push rax");
    // The scan may have found more kinds for this result on an earlier walk (a mixed place).
    if (want == kinds::kMixed) {
        fit_value(kinds::kInt, want, 0);
        type_stack_.back() = want;
    }
}

// Compares with a literal of at most 8 bytes without calling the runtime. It applies when the
// preceding IR line of the body pushed that literal, which is then the right operand on top of the
// stack. Every return of false comes before the first emitted instruction.
bool Emitter::compare_with_short_literal(std::string_view op) {
    if (body_ == nullptr || body_pos_ == 0) return false;
    std::string_view before = lines_[(*body_)[body_pos_ - 1]];
    if (ir::op_of(before) != ir::Op::Str) return false;
    std::string bytes = ir::decode_text(ir::rest_of_line(before));
    if (bytes.size() > 8) return false;
    // Byte k of the other text is read only once bytes 0 to k-1 matched bytes that are not
    // NUL: nothing past its end is read.
    std::string differ = fresh_label();
    // Drops the literal's address, which the preceding line pushed; its bytes are built into the
    // compares instead.
    emit_instr("add rsp, 8");
    emit_instr("pop rcx");
    // rax is cleared before the compares so that a jump to the label arrives with 0, and sete has
    // to fill in the low byte alone.
    emit_instr("xor eax, eax");
    for (std::size_t k = 0; k < bytes.size(); ++k) {
        int byte = static_cast<unsigned char>(bytes[k]);
        emit_instr(cat("cmp byte [rcx+", k, "], ", byte));
        emit_instr(cat("jne ", differ));
    }
    // The other text must end here too: for the literal "ab", the text "abc" passes both byte
    // tests and fails this one.
    emit_instr(cat("cmp byte [rcx+", bytes.size(), "], 0"));
    emit_instr("sete al");
    emit_line(cat(differ, ":"));
    if (op == "!=") emit_instr("xor rax, 1");
    emit_instr("push rax");
    push_code(kinds::kInt);
    return true;
}

void Emitter::translate_index() {
    KindId i = pop_code();
    KindId c = pop_code();
    // The index is on top and is unboxed in place before the pops. A mixed container, by contrast,
    // is handed to kp_mixed_index as its box.
    if (i == kinds::kMixed) unbox_at(0);
    emit_instr("pop rdx");
    emit_instr("pop rcx");
    if (c == kinds::kText) {
        emit_instr("call kp_text_index");
    } else if (c == kinds::kMixed) {
        emit_instr("call kp_mixed_index");
        needs_values_runtime_ = true;
    } else {
        emit_instr("call kp_list_get");
    }
    emit_instr("push rax");
    push_result();
}

void Emitter::translate_list(std::int64_t n) {
    std::vector<KindId> items = pop_codes(n);
    KindId e = kinds_.target(line_index_);
    for (std::int64_t i = 0; i < n; ++i) {
        // The last item is on top, so with three items, item 0 is at depth 2. All conversions are
        // done while the items still have their slots.
        fit_value(items[static_cast<std::size_t>(i)], e, static_cast<std::size_t>(n - 1 - i));
    }
    push_result();
    // The size asked for is never below n, because the items are written straight through the
    // pointer at offset 16 with no growth in between.
    emit_instr(cat("mov ecx, ", std::max<std::int64_t>(4, n)));
    emit_instr("call kp_list_new");
    emit_instr("mov r10, [rax+16]");
    // Items come off the stack last first, so the loop counts down: of three items the first pop
    // goes to offset 16.
    for (std::int64_t i = n - 1; i >= 0; --i) {
        emit_instr("pop rcx");
        emit_instr(cat("mov [r10+", 8 * i, "], rcx"));
    }
    emit_instr(cat("mov qword [rax], ", n));
    emit_instr("push rax");
}

void Emitter::translate_map(std::int64_t n) {
    // 2 * n kinds, popped in two halves so that no count can overflow.
    std::vector<KindId> pairs = pop_codes(n);
    std::vector<KindId> first = pop_codes(n);
    pairs.insert(pairs.begin(), first.begin(), first.end());
    KindId v = kinds_.target(line_index_);
    std::size_t count = pairs.size();
    // Kinds are in stack order, key before value. With two pairs, the first key is at depth 3 and
    // its value at depth 2. Testing k + 1 < count also keeps the depths from wrapping below zero
    // when the map is empty.
    for (std::size_t k = 0; k + 1 < count; k += 2) {
        check_key_at(count - 1 - k, pairs[k]);
        fit_value(pairs[k + 1], v, count - 2 - k);
    }
    push_result();
    emit_instr("mov ecx, 8");
    emit_instr("call kp_map_new");
    // The map waits in rbx because the kp_map_set calls would not preserve it in rax.
    emit_instr("mov rbx, rax");
    for (std::int64_t i = 0; i < n; ++i) {
        // The value lies above its key, so it is popped first. Pairs are entered from the last to
        // the first.
        for (std::string_view l : {"pop r8", "pop rdx", "mov rcx, rbx", "call kp_map_set"}) {
            emit_instr(l);
        }
    }
    emit_instr("push rbx");
}

void Emitter::translate_new(std::string_view name) {
    const RecordFields* r = record(name);
    std::int64_t k = r == nullptr ? 0 : static_cast<std::int64_t>(r->types.size());
    std::vector<KindId> values = pop_codes(k);
    for (std::int64_t i = 0; i < k; ++i) {
        KindId field = kinds_.field(name, static_cast<std::size_t>(i));
        // Boxing calls the runtime, so it is done before kp_alloc, while rax holds nothing yet. An
        // int for a plain float field can wait for the loop below, where its conversion needs no
        // call.
        if (field == kinds::kMixed)
            fit_value(values[i], field, static_cast<std::size_t>(k - 1 - i),
                      r->types[static_cast<std::size_t>(i)] == "float");
    }
    emit_instr(cat("mov ecx, ", 8 * k));
    emit_instr("call kp_alloc");
    for (std::int64_t i = k - 1; i >= 0; --i) {
        emit_instr("pop r10");
        if (kinds_.field(name, static_cast<std::size_t>(i)) == kinds::kFloat &&
            values[i] == kinds::kInt) {
            emit_int_to_float("r10");
        }
        // Field i lives at offset 8 * i, and the last field's value is the first one popped.
        emit_instr(cat("mov [rax+", 8 * i, "], r10"));
    }
    emit_instr("push rax");
    push_result();
}

// A record's address must lie from heap_base up to but not including heap_cur. The jumps are
// unsigned, so 0 falls below the range and none, the greatest int, lies above it; both end in
// kp_norecord.
void Emitter::check_record(std::string_view reg) {
    emit_instr(cat("cmp ", reg, ", [heap_base]"));
    emit_instr("jb kp_norecord");
    emit_instr(cat("cmp ", reg, ", [heap_cur]"));
    emit_instr("jae kp_norecord");
}

void Emitter::translate_field(std::string_view line, bool set) {
    std::string_view field = ir::third_word(line);
    // The record value lies under the new value for "FSET", on top for "FGET".
    std::string rec(resolve_record(ir::second_word(line), code_below(set ? 1 : 0), field));
    std::int64_t off = field_offset(rec, field);
    if (set) {
        KindId value = pop_code();
        KindId target = kinds_.target(line_index_);
        // The record is still under the new value, hence depth 1.
        if (pop_code() == kinds::kMixed) unbox_at(1);
        if (target == kinds::kMixed) fit_value(value, target, 0, field_type(rec, field) == "float");
        emit_instr("pop r10");
        if (target == kinds::kFloat && value == kinds::kInt) emit_int_to_float("r10");
        emit_instr("pop rcx");
        // The check stands right before the write, so no store happens through an address outside
        // the heap's range.
        check_record("rcx");
        emit_instr(cat("mov [rcx+", off, "], r10"));
        return;
    }
    // The record's kind is popped before the result's kind is pushed, and a boxed record is
    // unwrapped so that the range check sees its address.
    if (pop_code() == kinds::kMixed) unbox_at(0);
    push_result();
    emit_instr("pop rcx");
    check_record("rcx");
    emit_instr(cat("mov rax, [rcx+", off, "]"));
    emit_instr("push rax");
}

}  // namespace kelpa::codegen
