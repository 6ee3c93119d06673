// Register code for IR files the optimizer wrote (first line "OPT").
//
// Constants and variables pushed by the IR wait as operands, and results stay in registers,
// until an op needs them: `pending_` holds the top values of the evaluation stack that are not
// on the hardware stack, deepest first. An op with register code below takes its operands from
// there (popping values from the hardware stack into registers when they lie there); any other
// op first writes every pending value to the hardware stack, in order, and is then translated
// as in any other file. So the hardware stack is exactly the plain stack machine's wherever
// plain code runs: at labels, jumps, calls, loops, handlers and built-ins.
//
// Registers: rax, rcx, r8, r9, r10 hold int-like values and xmm0-xmm5 floats; rdx, r11, xmm6
// and xmm7 are scratch within one op. None of these is kept across a call. Variables that
// live in callee-saved registers (homes.h) are read like frame cells: a read is a memory-like
// operand naming the register, and a store loads the register.
#include <algorithm>
#include <bit>
#include <charconv>
#include <limits>
#include <optional>
#include <span>

#include "codegen/emitter.h"
#include "codegen/homes.h"
#include "ir/ir.h"

namespace kelpa::codegen {
namespace {

constexpr std::string_view kIntRegs[] = {"rax", "rcx", "r8", "r9", "r10"};
constexpr std::string_view kXmmRegs[] = {"xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5"};

std::string low_byte(std::string_view reg) {
    if (reg == "rax") return "al";
    if (reg == "rcx") return "cl";
    return cat(reg, "b");
}

std::string low_dword(std::string_view reg) {
    if (reg == "rax") return "eax";
    if (reg == "rcx") return "ecx";
    return cat(reg, "d");
}

bool fits_imm32(std::int64_t v) {
    return v >= std::numeric_limits<std::int32_t>::min() &&
           v <= std::numeric_limits<std::int32_t>::max();
}

// The value of a "CONST" operand, when it is one the generator can compute with.
std::optional<std::int64_t> const_value(std::string_view word) {
    if (word == "true") return 1;
    if (word == "false") return 0;
    if (word == "none") return std::numeric_limits<std::int64_t>::max();
    std::int64_t v = 0;
    const char* first = word.data();
    const char* last = word.data() + word.size();
    if (first != last && *first == '+') return std::nullopt;
    auto [end, err] = std::from_chars(first, last, v);
    if (err != std::errc() || end != last) return std::nullopt;
    return v;
}

// The condition that holds when `cc` does not.
std::string_view negated(std::string_view cc) {
    constexpr std::pair<std::string_view, std::string_view> kPairs[] = {
        {"e", "ne"}, {"l", "ge"}, {"g", "le"}, {"b", "ae"}, {"a", "be"}};
    for (auto [x, y] : kPairs) {
        if (cc == x) return y;
        if (cc == y) return x;
    }
    return "ne";
}

bool is_arith(std::string_view op) {
    return op == "+" || op == "-" || op == "*" || op == "/" || op == "%";
}

std::string jump_target(std::string_view branch_line) {
    return cat("kp_", ir::second_word(branch_line).substr(1));
}

using Where = Pending::Where;

Pending reg_value(std::string_view reg, bool xmm) {
    return {xmm ? Where::XReg : Where::Reg, 0, std::string(reg), ""};
}

bool in_register(const Pending& p) {
    return p.where == Where::Reg || p.where == Where::XReg;
}

// A read of a variable that lives in a register: a memory-like operand whose text is that
// register. Like a frame cell it is only ever read, never computed into.
bool in_home(const Pending& p) {
    return p.where == Where::Mem && is_register_operand(p.text);
}

// The register of such a read, as a value that instructions may take as a source.
Pending home_value(const Pending& p) {
    return reg_value(p.text, is_xmm(p.text));
}

}  // namespace

KindId Emitter::pending_kind(std::size_t from_top) const {
    return code_below(from_top);
}

Pending Emitter::take() {
    Pending p = std::move(pending_.back());
    pending_.pop_back();
    pop_code();
    return p;
}

// The most values that wait in registers or as operands before the deepest go down to the
// hardware stack.
constexpr std::size_t kMostPending = 256;

bool Emitter::reg_busy(std::string_view reg, const std::vector<std::string>& keep) const {
    for (const Pending& p : pending_) {
        if (in_register(p) && p.text == reg) return true;
    }
    for (const std::string& k : keep) {
        if (k == reg) return true;
    }
    return false;
}

std::string Emitter::free_reg(bool xmm, const std::vector<std::string>& keep) const {
    for (std::string_view r : xmm ? std::span<const std::string_view>(kXmmRegs)
                                  : std::span<const std::string_view>(kIntRegs)) {
        if (!reg_busy(r, keep)) return std::string(r);
    }
    return {};
}

std::string Emitter::alloc_reg(bool xmm, const std::vector<std::string>& keep) {
    for (;;) {
        if (std::string reg = free_reg(xmm, keep); !reg.empty()) return reg;
        // Every register holds a value: the deepest pending values go to the hardware stack.
        if (pending_.empty()) throw Stop{"kpemit: no register left"};
        flush_front();
    }
}

void Emitter::flush_front() {
    const Pending p = std::move(pending_.front());
    pending_.pop_front();
    switch (p.where) {
        case Where::Imm:
            if (fits_imm32(p.imm)) {
                emit_instr(cat("push qword ", p.imm));
            } else {
                emit_instr(cat("mov r11, ", p.imm));
                emit_instr("push r11");
            }
            break;
        case Where::Mem:
            if (in_home(p)) {
                pending_.push_front(home_value(p));
                flush_front();
                break;
            }
            emit_instr(cat("push qword ", p.text));
            break;
        case Where::Reg:
            emit_instr(cat("push ", p.text));
            break;
        case Where::XReg:
            // lea leaves the flags alone: a conditional jump may follow.
            emit_instr("lea rsp, [rsp-8]");
            emit_instr(cat("movsd [rsp], ", p.text));
            break;
    }
}

void Emitter::flush() {
    while (!pending_.empty()) flush_front();
}

bool Emitter::ensure_pending(std::size_t n) {
    while (pending_.size() < n) {
        if (type_stack_.size() <= pending_.size()) return false;  // nothing below to take
        bool xmm = code_below(pending_.size()) == kinds::kFloat;
        // The value below the pending ones is the hardware stack's top; a register is taken
        // without sending pending values down, which would cover it.
        std::string reg = free_reg(xmm, {});
        if (reg.empty()) return false;
        if (xmm) {
            emit_instr(cat("movsd ", reg, ", [rsp]"));
            emit_instr("lea rsp, [rsp+8]");
        } else {
            emit_instr(cat("pop ", reg));
        }
        pending_.push_front(reg_value(reg, xmm));
    }
    return true;
}

namespace {

// How a value gets into a register, by where it is: into a general register; into a float
// register as the float an int stands for; into a float register as the bits it has.
struct LoadForm {
    std::string_view imm, mem, reg, xreg;
};
constexpr LoadForm kToInt{"mov", "mov", "mov", "movq"};
constexpr LoadForm kIntToFloat{"cvtsi2sd", "cvtsi2sd qword", "cvtsi2sd", "movapd"};
constexpr LoadForm kBitsToFloat{"movq", "movsd", "movq", "movapd"};

}  // namespace

void Emitter::load_into(std::string_view reg, const Pending& p, KindId kind) {
    if (in_home(p)) return load_into(reg, home_value(p), kind);
    bool to_xmm = reg.starts_with("xmm");
    const LoadForm& form = !to_xmm ? kToInt : kind == kinds::kInt ? kIntToFloat : kBitsToFloat;
    auto emit = [&](std::string_view instr, std::string_view from) {
        // "cvtsi2sd qword" names the size of a memory operand: the size goes after the comma.
        std::string_view size;
        if (instr.ends_with(" qword")) {
            instr.remove_suffix(6);
            size = "qword ";
        }
        emit_instr(cat(instr, " ", reg, ", ", size, from));
    };
    switch (p.where) {
        case Where::Imm:
            if (!to_xmm) {
                emit("mov", cat(p.imm));
                return;
            }
            emit_instr(cat("mov r11, ", p.imm));
            emit(form.imm, "r11");
            return;
        case Where::Mem:
            emit(form.mem, p.text);
            return;
        case Where::Reg:
            if (to_xmm || p.text != reg) emit(form.reg, p.text);
            return;
        case Where::XReg:
            if (!to_xmm || p.text != reg) emit(form.xreg, p.text);
            return;
    }
}

std::string Emitter::int_operand(const Pending& p, bool allow_mem) {
    switch (p.where) {
        case Where::Imm:
            if (fits_imm32(p.imm)) return cat(p.imm);
            break;
        case Where::Mem:
            if (allow_mem || (in_home(p) && !is_xmm(p.text))) return p.text;
            break;
        case Where::Reg:
            return p.text;
        case Where::XReg:
            break;
    }
    load_into("r11", p, kinds::kInt);
    return "r11";
}

std::string Emitter::float_operand(const Pending& p, KindId kind, std::string_view scratch) {
    if (p.where == Where::XReg) return p.text;
    if (p.where == Where::Mem && kind != kinds::kInt) return p.text;
    load_into(scratch, p, kind);
    return std::string(scratch);
}

void Emitter::write_to(std::string_view dest, const Pending& value, KindId from, KindId to) {
    if (is_register_operand(dest)) {
        // A variable's register: the value loaded into it, made a float when the place is one.
        load_into(dest, value, to == kinds::kFloat ? from : kinds::kInt);
        return;
    }
    if (in_home(value)) return write_to(dest, home_value(value), from, to);
    if (to == kinds::kFloat && from == kinds::kInt) {
        load_into("xmm7", value, kinds::kInt);
        emit_instr(cat("movsd ", dest, ", xmm7"));
        return;
    }
    switch (value.where) {
        case Where::Imm:
            if (fits_imm32(value.imm)) {
                emit_instr(cat("mov qword ", dest, ", ", value.imm));
                return;
            }
            emit_instr(cat("mov r11, ", value.imm));
            emit_instr(cat("mov ", dest, ", r11"));
            return;
        case Where::Mem:
            if (value.text == dest) return;
            emit_instr(cat("mov r11, ", value.text));
            emit_instr(cat("mov ", dest, ", r11"));
            return;
        case Where::Reg:
            emit_instr(cat("mov ", dest, ", ", value.text));
            return;
        case Where::XReg:
            emit_instr(cat("movsd ", dest, ", ", value.text));
            return;
    }
}

void Emitter::free_var_reads(std::string_view name, const std::vector<std::string>& keep) {
    for (std::size_t j = 0; j < pending_.size(); ++j) {
        Pending& p = pending_[j];
        if (p.where != Where::Mem || p.var != name) continue;
        // This value was read before the variable changes: it moves into a register, or,
        // with none free, it goes to the hardware stack with everything below it.
        KindId kind = code_below(pending_.size() - 1 - j);
        bool xmm = kind == kinds::kFloat;
        std::string reg = free_reg(xmm, keep);
        if (reg.empty()) {
            for (std::size_t k = 0; k <= j; ++k) flush_front();
            j = static_cast<std::size_t>(-1);  // start again
            continue;
        }
        load_into(reg, p, xmm ? kinds::kFloat : kinds::kMixed);
        p = reg_value(reg, xmm);
    }
}

std::string_view Emitter::next_branch() const {
    if (body_ == nullptr || body_pos_ + 1 >= body_->size()) return {};
    std::string_view line = lines_[(*body_)[body_pos_ + 1]];
    ir::Op op = ir::op_of(line);
    if (op != ir::Op::Jf && op != ir::Op::Jt) return {};
    return line;
}

bool Emitter::remainder_only_tested() const {
    if (body_ == nullptr || body_pos_ + 2 >= body_->size()) return false;
    std::string_view zero = lines_[(*body_)[body_pos_ + 1]];
    std::string_view test = lines_[(*body_)[body_pos_ + 2]];
    return zero == "CONST 0" && (test == "BIN ==" || test == "BIN !=");
}

bool Emitter::translate_fast(std::string_view line) {
    using ir::Op;
    // What rdx holds survives only lines with register code that go on in a straight line;
    // a label can be reached from elsewhere, and plain code uses rdx freely.
    switch (ir::op_of(line)) {
        case Op::Const:
        case Op::ConstF:
        case Op::Load:
        case Op::Store:
        case Op::Fix:
        case Op::Decl:
        case Op::Pop:
        case Op::Dup:
        case Op::Bin:
        case Op::Neg:
        case Op::Not:
        case Op::Bool:
        case Op::Jf:
        case Op::Jt:
        case Op::FGet:
        case Op::FSet:
        case Op::Index:
        case Op::SetIdx:
            break;
        default:
            rdx_holds_.clear();
    }
    bool done = translate_line_fast(line);
    if (!done) rdx_holds_.clear();
    // Looking for a free register reads every pending value: a long run of pushed values (a
    // huge list literal, or IR made by hand) goes down to the hardware stack beyond a bound,
    // so that each line costs a bounded time.
    while (pending_.size() > kMostPending) flush_front();
    return done;
}

bool Emitter::translate_line_fast(std::string_view line) {
    using ir::Op;
    switch (ir::op_of(line)) {
        case Op::Opt:
            return true;
        case Op::Const: {
            auto v = const_value(ir::second_word(line));
            if (!v) return false;  // handed to the assembler unchanged, as plain code does
            push_code(kinds::kInt);
            pending_.push_back({Where::Imm, *v, "", ""});
            return true;
        }
        case Op::ConstF:
            push_code(kinds::kFloat);
            pending_.push_back(
                {Where::Mem, 0, cat("[", intern_float(ir::second_word(line)), "]"), ""});
            return true;
        case Op::Load: {
            std::string_view name = ir::second_word(line);
            push_result();
            pending_.push_back({Where::Mem, 0, var_operand(name), std::string(name)});
            return true;
        }
        case Op::Store:
        case Op::Fix:
            return fast_store(ir::second_word(line));
        case Op::Decl:
            return fast_store(ir::third_word(line));
        case Op::Pop:
            if (pending_.empty() || type_stack_.empty()) return false;
            take();
            return true;
        case Op::Dup: {
            if (pending_.empty() || type_stack_.empty()) return false;
            Pending copy = pending_.back();
            if (in_register(copy)) {
                bool xmm = copy.where == Where::XReg;
                std::string reg = free_reg(xmm, {});
                if (reg.empty()) return false;
                emit_instr(cat(xmm ? "movapd " : "mov ", reg, ", ", copy.text));
                copy = reg_value(reg, xmm);
            }
            push_code(peek_code());
            pending_.push_back(std::move(copy));
            return true;
        }
        case Op::Bin:
            return fast_bin(ir::second_word(line));
        case Op::Neg:
        case Op::Not:
        case Op::Bool:
            return fast_unary(ir::first_word(line));
        case Op::Jf:
        case Op::Jt:
            return fast_jump(ir::first_word(line), ir::second_word(line));
        case Op::FGet:
            return fast_field(line, false);
        case Op::FSet:
            return fast_field(line, true);
        case Op::Index:
            return fast_index();
        case Op::SetIdx:
            return fast_setidx();
        case Op::Ret:
            return fast_return();
        case Op::RetN:
        case Op::Halt:
            pending_.clear();  // the routine ends: its stack goes with it
            return false;
        default:
            return false;
    }
}

bool Emitter::fast_store(std::string_view name) {
    if (pending_.empty() || type_stack_.empty()) return false;
    KindId from = peek_code();
    KindId to = kinds_.target(line_index_);
    // Boxed by plain code, which also makes a float of an int that a float place gets.
    if (to == kinds::kMixed && (from != kinds::kMixed || kinds_.float_place(line_index_))) {
        return false;
    }
    Pending value = take();
    std::vector<std::string> keep;
    if (in_register(value)) keep.push_back(value.text);
    free_var_reads(name, keep);
    if (rdx_holds_ == name) rdx_holds_.clear();
    std::string dest = var_operand(name);
    if (value.where == Where::Reg || value.where == Where::XReg) {
        if (compute_in_place(dest, value.text)) return true;
    }
    write_to(dest, value, from, to);
    return true;
}

// `x = x op y` with x in a register: the value was computed by copying x's register into a
// scratch register and one instruction on it; that instruction works on x's register instead.
bool Emitter::compute_in_place(std::string_view home, std::string_view scratch) {
    if (!is_register_operand(home) || routine_.size() < 2) return false;
    AsmLine& copy = routine_[routine_.size() - 2];
    AsmLine& op = routine_.back();
    if (!copy.instruction || !op.instruction) return false;
    static constexpr std::string_view kOps[] = {"add ",   "sub ",   "imul ",  "and ",  "or ",
                                                "xor ",   "addsd ", "subsd ", "mulsd ", "divsd "};
    static constexpr std::string_view kCommutative[] = {"add ", "imul ",  "and ",
                                                        "or ",  "xor ",   "addsd ",
                                                        "mulsd "};
    std::string_view text = op.text;
    std::size_t space = text.find(' ');
    if (space == std::string_view::npos) return false;
    std::string_view mnemonic = text.substr(0, space + 1);
    if (std::find(std::begin(kOps), std::end(kOps), mnemonic) == std::end(kOps)) return false;
    std::string_view operands = text.substr(space + 1);
    std::string prefix = cat(scratch, ", ");
    if (!operands.starts_with(prefix)) return false;
    std::string_view source = operands.substr(prefix.size());
    std::string fused;
    if (copy.text == move_instr(scratch, home)) {
        // The source must not read the scratch register, which no longer holds the copy.
        if (source.find(scratch) != std::string_view::npos) return false;
        fused = cat(mnemonic, home, ", ", source);
    } else if (source == home &&
               std::find(std::begin(kCommutative), std::end(kCommutative), mnemonic) !=
                   std::end(kCommutative)) {
        // `x = y op x`: the scratch register was loaded with y ("mov" or "movsd"); y becomes
        // the source of the op on x's register, read where the load read it.
        std::string_view load = copy.text;
        std::string load_prefix = cat(is_xmm(scratch) ? "movsd " : "mov ", scratch, ", ");
        if (!load.starts_with(load_prefix)) return false;
        std::string_view y = load.substr(load_prefix.size());
        if (y.empty() || (is_register_operand(y) && is_xmm(y) != is_xmm(scratch))) return false;
        if ((y.front() == '-' || (y.front() >= '0' && y.front() <= '9'))) {
            std::int64_t v = 0;
            auto [end, err] = std::from_chars(y.data(), y.data() + y.size(), v);
            if (err != std::errc() || end != y.data() + y.size() || !fits_imm32(v)) return false;
        }
        fused = cat(mnemonic, home, ", ", y);
    } else {
        return false;
    }
    routine_.pop_back();
    routine_.back() = {fused, true};
    return true;
}

bool Emitter::fast_bin(std::string_view op) {
    if (type_stack_.size() < 2) return false;
    KindId b = code_below(0);
    KindId a = code_below(1);
    KindId want = kinds_.pushed(line_index_);
    if (a == kinds::kInt && b == kinds::kInt) {
        if (want != kinds::kInt) return false;
        return fast_int_bin(op);
    }
    auto number = [](KindId k) { return k == kinds::kInt || k == kinds::kFloat; };
    if (number(a) && number(b) && op != "%") {
        if (is_arith(op) && want != kinds::kFloat) return false;
        if (!is_arith(op) && want != kinds::kInt) return false;
        return fast_float_bin(op);
    }
    return false;
}

bool Emitter::fast_compare(const std::string& left, const std::string& right, std::string_view cc,
                           bool is_float) {
    std::string_view branch = next_branch();
    emit_instr(cat(is_float ? "comisd " : "cmp ", left, ", ", right));
    if (!branch.empty()) {
        bool on_false = ir::op_of(branch) == ir::Op::Jf;
        emit_instr(cat("j", on_false ? negated(cc) : cc, " ", jump_target(branch)));
        skip_next_ = true;
        return true;
    }
    std::string reg = alloc_reg(false);
    emit_instr(cat("set", cc, " ", low_byte(reg)));
    emit_instr(cat("movzx ", low_dword(reg), ", ", low_byte(reg)));
    push_code(kinds::kInt);
    pending_.push_back(reg_value(reg, false));
    return true;
}

bool Emitter::fast_int_bin(std::string_view op) {
    if (!ensure_pending(2)) return false;
    const Pending& divisor = pending_.back();
    if ((op == "/" || op == "%") && divisor.where == Where::Imm && divisor.imm == 0) {
        return false;  // plain code raises the division error when it runs
    }
    Pending pb = take();
    Pending pa = take();

    if (!is_arith(op)) {
        // A jump right after the comparison is taken on its flags; the values under the
        // operands go to the hardware stack first, as the jump's target expects them there.
        if (!next_branch().empty()) flush();
        std::string left;
        if (pa.where == Where::Reg || in_home(pa) ||
            (pa.where == Where::Mem &&
             (pb.where == Where::Reg || in_home(pb) ||
              (pb.where == Where::Imm && fits_imm32(pb.imm))))) {
            left = pa.where == Where::Mem && !in_home(pa) ? cat("qword ", pa.text) : pa.text;
        } else {
            rdx_holds_.clear();
            load_into("rdx", pa, kinds::kInt);
            left = "rdx";
        }
        std::string right = int_operand(pb, !left.starts_with("qword"));
        return fast_compare(left, right, condition_code(op, false), false);
    }

    auto result = [&](const std::string& reg) {
        push_code(kinds::kInt);
        pending_.push_back(reg_value(reg, false));
    };
    // The register that will hold the result, with the left operand in it.
    auto left_in_reg = [&]() {
        if (pa.where == Where::Reg) return pa.text;
        std::vector<std::string> keep;
        if (pb.where == Where::Reg) keep.push_back(pb.text);
        std::string reg = alloc_reg(false, keep);
        load_into(reg, pa, kinds::kInt);
        return reg;
    };

    if (op == "+" || op == "-" || op == "*") {
        std::string_view instr = op == "+" ? "add" : op == "-" ? "sub" : "imul";
        std::string reg;
        const Pending* src = &pb;
        if (pa.where != Where::Reg && pb.where == Where::Reg && op != "-") {
            reg = pb.text;  // a commutative op computes into the right operand's register
            src = &pa;
        } else {
            reg = left_in_reg();
        }
        emit_instr(cat(instr, " ", reg, ", ", int_operand(*src)));
        result(reg);
        return true;
    }

    bool rem = op == "%";
    if (pb.where == Where::Imm && pb.imm != std::numeric_limits<std::int64_t>::min()) {
        std::int64_t c = pb.imm;
        if (c == 1 || c == -1) {
            if (rem) {
                push_code(kinds::kInt);
                pending_.push_back({Where::Imm, 0, "", ""});
                return true;
            }
            if (c == 1) {
                push_code(kinds::kInt);
                pending_.push_back(std::move(pa));
                return true;
            }
            std::string reg = left_in_reg();
            emit_instr(cat("neg ", reg));  // wraps the smallest int to itself
            result(reg);
            return true;
        }
        if (c > 0 && std::has_single_bit(static_cast<std::uint64_t>(c))) {
            // Truncating division by 2^k: negative dividends are biased by 2^k - 1 first.
            int k = std::countr_zero(static_cast<std::uint64_t>(c));
            std::string reg = left_in_reg();
            if (rem && remainder_only_tested()) {
                // Only whether it is 0 counts: the low k bits are 0 exactly when it is.
                if (fits_imm32(c - 1)) {
                    emit_instr(cat("and ", reg, ", ", c - 1));
                } else {
                    emit_instr(cat("mov r11, ", c - 1));
                    emit_instr(cat("and ", reg, ", r11"));
                }
                result(reg);
                return true;
            }
            emit_instr(cat("mov r11, ", reg));
            emit_instr("sar r11, 63");
            emit_instr(cat("shr r11, ", 64 - k));
            if (rem) {
                emit_instr(cat("add r11, ", reg));
                emit_instr(cat("sar r11, ", k));
                emit_instr(cat("shl r11, ", k));
                emit_instr(cat("sub ", reg, ", r11"));
            } else {
                emit_instr(cat("add ", reg, ", r11"));
                emit_instr(cat("sar ", reg, ", ", k));
            }
            result(reg);
            return true;
        }
    }
    // idiv takes rax and rdx: everything under the operands goes to the hardware stack.
    flush();
    rdx_holds_.clear();
    if (pb.where == Where::Reg && pb.text == "rax") {
        emit_instr("mov r11, rax");
        pb = reg_value("r11", false);
    }
    load_into("rax", pa, kinds::kInt);
    if (pb.where == Where::Imm) {
        emit_instr(cat("mov r11, ", pb.imm));
        emit_instr("cqo");
        emit_instr("idiv r11");
    } else {
        load_into("r11", pb, kinds::kInt);
        // As in plain code: a divisor of -1 becomes 1 with the dividend negated first.
        for (std::string_view l :
             {"test r11, r11", "jz kp_div0", "mov rcx, rax", "neg rcx", "mov rdx, 1", "cmp r11, -1",
              "cmove rax, rcx", "cmove r11, rdx", "cqo", "idiv r11"}) {
            emit_instr(l);
        }
    }
    if (rem) emit_instr("mov rax, rdx");
    result("rax");
    return true;
}

bool Emitter::fast_float_bin(std::string_view op) {
    KindId b = code_below(0);
    KindId a = code_below(1);
    if (!ensure_pending(2)) return false;
    Pending pb = take();
    Pending pa = take();
    if (!is_arith(op)) {
        if (!next_branch().empty()) flush();
        std::string left = pa.where == Where::XReg || (in_home(pa) && a == kinds::kFloat)
                               ? pa.text
                               : (load_into("xmm6", pa, a), "xmm6");
        std::string right = float_operand(pb, b, "xmm7");
        return fast_compare(left, right, condition_code(op, true), true);
    }
    std::string_view instr = op == "+"   ? "addsd"
                             : op == "-" ? "subsd"
                             : op == "*" ? "mulsd"
                                         : "divsd";
    bool commutative = op == "+" || op == "*";
    std::string reg;
    const Pending* src = &pb;
    KindId src_kind = b;
    if (pa.where == Where::XReg) {
        reg = pa.text;
    } else if (pb.where == Where::XReg && commutative) {
        reg = pb.text;
        src = &pa;
        src_kind = a;
    } else {
        std::vector<std::string> keep;
        if (pb.where == Where::XReg) keep.push_back(pb.text);
        reg = alloc_reg(true, keep);
        load_into(reg, pa, a);
    }
    emit_instr(cat(instr, " ", reg, ", ", float_operand(*src, src_kind, "xmm7")));
    push_code(kinds::kFloat);
    pending_.push_back(reg_value(reg, true));
    return true;
}

bool Emitter::fast_unary(std::string_view op) {
    if (type_stack_.empty()) return false;
    KindId k = peek_code();
    KindId want = kinds_.pushed(line_index_);
    if (op == "NEG") {
        bool is_int = k == kinds::kInt && want == kinds::kInt;
        bool is_float = k == kinds::kFloat && want == kinds::kFloat;
        if ((!is_int && !is_float) || !ensure_pending(1)) return false;
        Pending p = take();
        if (is_int) {
            std::string reg = p.where == Where::Reg ? p.text : alloc_reg(false);
            load_into(reg, p, kinds::kInt);
            emit_instr(cat("neg ", reg));
            push_code(kinds::kInt);
            pending_.push_back(reg_value(reg, false));
            return true;
        }
        // 0.0 - v, which keeps the sign rules of a subtraction.
        std::vector<std::string> keep;
        if (p.where == Where::XReg) keep.push_back(p.text);
        std::string reg = alloc_reg(true, keep);
        emit_instr(cat("pxor ", reg, ", ", reg));
        emit_instr(cat("subsd ", reg, ", ", float_operand(p, kinds::kFloat, "xmm7")));
        push_code(kinds::kFloat);
        pending_.push_back(reg_value(reg, true));
        return true;
    }
    if (k == kinds::kMixed || !ensure_pending(1)) return false;
    Pending p = take();
    bool is_not = op == "NOT";
    if (p.where == Where::Imm) {
        push_code(kinds::kInt);
        pending_.push_back({Where::Imm, (p.imm == 0) == is_not ? 1 : 0, "", ""});
        return true;
    }
    std::string_view branch = next_branch();
    if (!branch.empty()) flush();
    test_truth(p);
    std::string_view cc = is_not ? "e" : "ne";
    if (!branch.empty()) {
        bool on_false = ir::op_of(branch) == ir::Op::Jf;
        emit_instr(cat("j", on_false ? negated(cc) : cc, " ", jump_target(branch)));
        skip_next_ = true;
        return true;
    }
    std::string reg = p.where == Where::Reg ? p.text : alloc_reg(false);
    emit_instr(cat("set", cc, " ", low_byte(reg)));
    emit_instr(cat("movzx ", low_dword(reg), ", ", low_byte(reg)));
    push_code(kinds::kInt);
    pending_.push_back(reg_value(reg, false));
    return true;
}

void Emitter::test_truth(const Pending& p) {
    if (p.where == Where::Mem && !in_home(p)) {
        emit_instr(cat("cmp qword ", p.text, ", 0"));
        return;
    }
    std::string reg = p.text;
    if (is_xmm(reg)) {
        emit_instr(cat("movq r11, ", reg));
        reg = "r11";
    }
    emit_instr(cat("test ", reg, ", ", reg));
}

bool Emitter::fast_jump(std::string_view op, std::string_view label) {
    if (pending_.empty() || type_stack_.empty()) return false;
    if (peek_code() == kinds::kMixed) return false;  // a box: plain code tests what it holds
    Pending p = take();
    flush();
    std::string target = cat("kp_", label.substr(1));
    bool on_false = op == "JF";
    if (p.where == Where::Imm) {
        if ((p.imm == 0) == on_false) emit_instr(cat("jmp ", target));
        return true;
    }
    test_truth(p);
    emit_instr(cat(on_false ? "jz " : "jnz ", target));
    return true;
}

std::string Emitter::record_base(const Pending& base, KindId kind) {
    if (base.where == Where::Reg) {
        check_record(base.text);
        return base.text;
    }
    // A record read from a variable stays in rdx for the next field of the same variable.
    if (base.where == Where::Mem && !base.var.empty() && rdx_holds_ == base.var) return "rdx";
    load_into("rdx", base, kind);
    check_record("rdx");
    rdx_holds_ = base.where == Where::Mem ? base.var : std::string();
    return "rdx";
}

bool Emitter::fast_field(std::string_view line, bool set) {
    std::string_view field = ir::third_word(line);
    if (type_stack_.size() < (set ? 2u : 1u)) return false;
    KindId rec_kind = code_below(set ? 1 : 0);
    if (rec_kind == kinds::kMixed) return false;
    std::string rec(resolve_record(ir::second_word(line), rec_kind, field));
    std::int64_t off = field_offset(rec, field);
    if (set) {
        KindId value_kind = code_below(0);
        KindId target = kinds_.target(line_index_);
        if (target == kinds::kMixed &&
            (value_kind != kinds::kMixed || field_type(rec, field) == "float")) {
            return false;
        }
        if (!ensure_pending(2)) return false;
        Pending value = take();
        Pending base = take();
        std::string b = record_base(base, rec_kind);
        write_to(cat("[", b, "+", off, "]"), value, value_kind, target);
        return true;
    }
    KindId want = kinds_.pushed(line_index_);
    if (!ensure_pending(1)) return false;
    Pending base = take();
    bool xmm = want == kinds::kFloat;
    std::vector<std::string> keep;
    if (base.where == Where::Reg) keep.push_back(base.text);
    std::string reg = xmm || base.where != Where::Reg ? alloc_reg(xmm, keep) : base.text;
    std::string b = record_base(base, rec_kind);
    emit_instr(cat(xmm ? "movsd " : "mov ", reg, ", [", b, "+", off, "]"));
    push_code(want);
    pending_.push_back(reg_value(reg, xmm));
    return true;
}

// The memory operand of a list's item, after the bounds test of kp_list_get in line: a list
// word that is no heap block, or an index not below the count (compared unsigned), raises the
// index error. The list goes into rdx and the index into r11 unless they are in registers.
std::string Emitter::list_item(const Pending& list, const Pending& index, KindId list_kind) {
    rdx_holds_.clear();
    std::string l = list.where == Where::Reg ? list.text : "rdx";
    std::string i = index.where == Where::Reg || in_home(index) ? index.text : "r11";
    load_into(l, list, list_kind);
    load_into(i, index, kinds::kInt);
    for (const std::string& line :
         {cat("cmp ", l, ", [heap_base]"), std::string("jb kp_oob"), cat("cmp ", l, ", [heap_cur]"),
          std::string("jae kp_oob"), cat("cmp ", i, ", [", l, "]"), std::string("jae kp_oob"),
          cat("mov ", l, ", [", l, "+16]")}) {
        emit_instr(line);
    }
    return cat("[", l, "+", i, "*8]");
}

bool Emitter::fast_index() {
    if (type_stack_.size() < 2) return false;
    KindId list_kind = code_below(1);
    if (base(list_kind) != Base::List || code_below(0) != kinds::kInt) return false;
    KindId want = kinds_.pushed(line_index_);
    if (!ensure_pending(2)) return false;
    Pending index = take();
    Pending list = take();
    bool xmm = want == kinds::kFloat;
    std::vector<std::string> keep;
    if (list.where == Where::Reg) keep.push_back(list.text);
    if (index.where == Where::Reg) keep.push_back(index.text);
    // The result register is chosen first: sending values down may use r11. An int result may
    // take the list's or the index's register, read in the same instruction.
    std::string reg = !xmm && list.where == Where::Reg    ? list.text
                      : !xmm && index.where == Where::Reg ? index.text
                                                          : alloc_reg(xmm, keep);
    emit_instr(cat(xmm ? "movsd " : "mov ", reg, ", ", list_item(list, index, list_kind)));
    push_code(want);
    pending_.push_back(reg_value(reg, xmm));
    return true;
}

bool Emitter::fast_setidx() {
    if (type_stack_.size() < 3) return false;
    KindId list_kind = code_below(2);
    KindId value_kind = code_below(0);
    KindId target = kinds_.target(line_index_);
    if (base(list_kind) != Base::List || code_below(1) != kinds::kInt) return false;
    if (target == kinds::kMixed && value_kind != kinds::kMixed) return false;
    if (!ensure_pending(3)) return false;
    Pending value = take();
    Pending index = take();
    Pending list = take();
    std::vector<std::string> keep;
    for (const Pending* p : {&value, &index, &list}) {
        if (in_register(*p)) keep.push_back(p->text);
    }
    // A value that needs a register of its own gets it before r11 holds the index.
    bool convert = target == kinds::kFloat && value_kind == kinds::kInt;
    if (convert) {
        std::string x = alloc_reg(true, keep);
        load_into(x, value, kinds::kInt);
        value = reg_value(x, true);
    } else if ((value.where == Where::Mem && !in_home(value)) ||
               (value.where == Where::Imm && !fits_imm32(value.imm))) {
        std::string reg = alloc_reg(false, keep);
        load_into(reg, value, value_kind);
        value = reg_value(reg, false);
    }
    write_to(list_item(list, index, list_kind), value, value_kind, value_kind);
    return true;
}

bool Emitter::fast_return() {
    if (pending_.empty() || type_stack_.empty()) return false;
    KindId value_kind = peek_code();
    if (result_kind_ == kinds::kMixed &&
        (value_kind != kinds::kMixed || result_type_ == "float")) {
        return false;
    }
    Pending value = take();
    pending_.clear();
    load_into("rax", value, value_kind);
    if (result_kind_ == kinds::kFloat && value_kind == kinds::kInt) {
        emit_instr("cvtsi2sd xmm0, rax");
        emit_instr("movq rax, xmm0");
    }
    emit_return_tail(is_coroutine_);
    return true;
}

}  // namespace kelpa::codegen
