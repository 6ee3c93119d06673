// Built-in calls and printing: one table row per built-in with its parameters, its lines and
// its result code; the few whose lines depend on the argument codes have their own shape.
#include "ir/builtins.h"

#include <algorithm>
#include <iterator>

#include "codegen/emitter.h"

namespace kelpa::codegen {
namespace {

// How a built-in's lines are chosen. Fixed rows write their lines as they stand; the others
// look at the codes of their arguments.
enum class Shape { Fixed, Len, Push, Pop, ToText, Abs, Min, Max, PrintOut, Sort };

struct Builtin {
    std::string_view name;
    // One letter per argument, saying what a missing one is replaced by: 's' the empty text,
    // 'l' a new empty list, 'm' a new empty map, 'i' the int 0, 'f' the float 0.0 (an int
    // given there becomes a float). "*" takes any number. How
    // many arguments a built-in takes is ir::kBuiltinArities' to say; the letters must agree.
    std::string_view params;
    Shape shape;
    std::string_view lines;   // Fixed rows: instruction lines separated by '|'
    std::string_view result;  // Fixed rows: the result code
};

constexpr Builtin kBuiltins[] = {
    {"len", "s", Shape::Len, "", ""},
    {"push", "li", Shape::Push, "", ""},
    {"pop", "l", Shape::Pop, "", ""},
    {"totext", "i", Shape::ToText, "", ""},
    {"toint", "s", Shape::Fixed, "pop rcx|call kp_str_to_int", "i"},
    {"tofloat", "s", Shape::Fixed, "pop rcx|call kp_str_to_float", "f"},
    {"int_to_float", "i", Shape::Fixed, "pop rax|cvtsi2sd xmm0, rax|movq rax, xmm0", "f"},
    {"float_to_int", "i", Shape::Fixed, "pop rax|movq xmm0, rax|cvttsd2si rax, xmm0", "i"},
    {"ask", "s", Shape::Fixed, "pop rcx|call kp_print_str|call kp_readline", "s"},
    {"sub", "sii", Shape::Fixed, "pop r8|pop rdx|pop rcx|call kp_substr", "s"},
    {"readfile", "s", Shape::Fixed, "pop rcx|call kp_readfile", "s"},
    {"writefile", "ss", Shape::Fixed, "pop rdx|pop rcx|call kp_writefile", "i"},
    {"file_open", "s", Shape::Fixed, "pop rcx|call kp_file_open", "i"},
    {"file_read_chunk", "ii", Shape::Fixed, "pop rdx|pop rcx|call kp_file_read_chunk", "s"},
    {"file_eof", "i", Shape::Fixed, "pop rcx|call kp_file_eof", "i"},
    {"file_close", "i", Shape::Fixed, "pop rcx|call kp_file_close", "i"},
    {"quit", "i", Shape::Fixed, "pop rcx|and rsp, -16|sub rsp, 32|call ExitProcess", "i"},
    {"abs", "i", Shape::Abs, "", ""},
    {"min", "ii", Shape::Min, "", ""},
    {"max", "ii", Shape::Max, "", ""},
    {"ord", "s", Shape::Fixed, "pop rcx|movzx rax, byte [rcx]", "i"},
    {"chr", "i", Shape::Fixed, "pop rcx|call kp_chr", "s"},
    {"clock", "", Shape::Fixed, "call kp_clock", "i"},
    {"argc", "", Shape::Fixed, "mov rcx, [g_argv]|mov rax, [rcx]", "i"},
    {"argv", "i", Shape::Fixed, "pop rdx|mov rcx, [g_argv]|call kp_list_get", "s"},
    {"lasterror", "", Shape::Fixed, "mov rax, [g_last_error]", "s"},
    {"getenv", "s", Shape::Fixed, "pop rcx|call kp_getenv", "s"},
    {"exedir", "", Shape::Fixed, "call kp_exedir", "s"},
    {"eof", "", Shape::Fixed, "mov rax, [rl_ended]", "i"},
    {"sock_listen", "i", Shape::Fixed, "pop rcx|call kp_sock_listen", "i"},
    {"sock_accept", "i", Shape::Fixed, "pop rcx|call kp_sock_accept", "i"},
    {"sock_recv", "i", Shape::Fixed, "pop rcx|call kp_sock_recv", "s"},
    {"sock_send", "is", Shape::Fixed, "pop rdx|pop rcx|call kp_sock_send", "i"},
    {"sock_close", "i", Shape::Fixed, "pop rcx|call kp_sock_close", "i"},
    {"sock_wait", "lli", Shape::Fixed, "pop r8|pop rdx|pop rcx|call kp_sock_wait", "l"},
    {"sock_nonblocking", "i", Shape::Fixed, "pop rcx|call kp_sock_nonblocking", "i"},
    {"sock_error", "", Shape::Fixed, "call kp_sock_error", "i"},
    {"map_new", "", Shape::Fixed, "mov ecx, 8|call kp_map_new", "map"},
    {"map_set", "msi", Shape::Fixed, "pop r8|pop rdx|pop rcx|call kp_map_set", "map"},
    {"map_get_text", "ms", Shape::Fixed, "pop rdx|pop rcx|call kp_map_get", "s"},
    {"map_get_int", "ms", Shape::Fixed, "pop rdx|pop rcx|call kp_map_get", "i"},
    {"map_get_float", "ms", Shape::Fixed, "pop rdx|pop rcx|call kp_map_get", "f"},
    {"map_has", "ms", Shape::Fixed, "pop rdx|pop rcx|call kp_map_has", "i"},
    {"map_keys", "m", Shape::Fixed, "pop rcx|call kp_map_keys", "ls"},
    {"system", "s", Shape::Fixed, "pop rcx|call kp_system", "i"},
    {"print", "s", Shape::Fixed, "pop rcx|call kp_print_str|xor eax, eax", "i"},
    {"println", "s", Shape::Fixed,
     "pop rcx|call kp_print_str|lea rcx, [str_nl]|call kp_print_str|xor eax, eax", "i"},
    {"printout", "*", Shape::PrintOut, "", ""},
    {"run_coroutines", "", Shape::Fixed, "call kp_run_coroutines|xor eax, eax", "i"},
    {"sqrt", "f", Shape::Fixed, "pop rax|movq xmm0, rax|sqrtsd xmm0, xmm0|movq rax, xmm0", "f"},
    // roundsd's immediate: 8 (no inexact exception) plus the rounding: 1 down, 2 up, 3 to 0
    {"floor", "f", Shape::Fixed, "pop rax|movq xmm0, rax|roundsd xmm0, xmm0, 9|movq rax, xmm0",
     "f"},
    {"ceil", "f", Shape::Fixed, "pop rax|movq xmm0, rax|roundsd xmm0, xmm0, 10|movq rax, xmm0",
     "f"},
    {"round", "f", Shape::Fixed, "pop rax|movq xmm0, rax|call kp_round|movq rax, xmm0", "f"},
    {"trunc", "f", Shape::Fixed, "pop rax|movq xmm0, rax|roundsd xmm0, xmm0, 11|movq rax, xmm0",
     "f"},
    {"pow", "ff", Shape::Fixed,
     "pop rax|movq xmm1, rax|pop rax|movq xmm0, rax|call kp_pow|movq rax, xmm0", "f"},
    {"exp", "f", Shape::Fixed, "pop rax|movq xmm0, rax|call kp_exp|movq rax, xmm0", "f"},
    {"log", "f", Shape::Fixed, "pop rax|movq xmm0, rax|call kp_log|movq rax, xmm0", "f"},
    {"sin", "f", Shape::Fixed, "pop rax|movq xmm0, rax|call kp_sin|movq rax, xmm0", "f"},
    {"cos", "f", Shape::Fixed, "pop rax|movq xmm0, rax|call kp_cos|movq rax, xmm0", "f"},
    {"atan2", "ff", Shape::Fixed,
     "pop rax|movq xmm1, rax|pop rax|movq xmm0, rax|call kp_atan2|movq rax, xmm0", "f"},
    {"pi", "", Shape::Fixed, "mov rax, 0x400921FB54442D18", "f"},
    {"is_nan", "f", Shape::Fixed, "pop rax|movq xmm0, rax|xor eax, eax|ucomisd xmm0, xmm0|setp al",
     "i"},
    {"format_float", "fi", Shape::Fixed,
     "pop rdx|pop rax|movq xmm0, rax|call kp_format_float", "s"},
    {"bit_and", "ii", Shape::Fixed, "pop rcx|pop rax|and rax, rcx", "i"},
    {"bit_or", "ii", Shape::Fixed, "pop rcx|pop rax|or rax, rcx", "i"},
    {"bit_xor", "ii", Shape::Fixed, "pop rcx|pop rax|xor rax, rcx", "i"},
    {"bit_not", "i", Shape::Fixed, "pop rax|not rax", "i"},
    // A count outside 0..63 (negative ones too) shifts every bit out: 0, or for the arithmetic
    // right shift the sign in every bit.
    {"shift_left", "ii", Shape::Fixed,
     "pop rcx|pop rax|xor edx, edx|cmp rcx, 64|cmovae rax, rdx|shl rax, cl", "i"},
    {"shift_right", "ii", Shape::Fixed,
     "pop rcx|pop rax|mov edx, 63|cmp rcx, 64|cmovae rcx, rdx|sar rax, cl", "i"},
    {"shift_right_unsigned", "ii", Shape::Fixed,
     "pop rcx|pop rax|xor edx, edx|cmp rcx, 64|cmovae rax, rdx|shr rax, cl", "i"},
    // never returns: the call leaves where it was raised on the stack
    {"fail", "s", Shape::Fixed, "pop rcx|call kp_fail", "i"},
    // the value of whatever kind the map's values have
    {"map_get", "ms", Shape::Fixed, "pop rdx|pop rcx|call kp_map_get", "i"},
    {"map_remove", "ms", Shape::Fixed, "pop rdx|pop rcx|call kp_map_remove", "i"},
    {"file_exists", "s", Shape::Fixed, "pop rcx|call kp_file_exists", "i"},
    {"is_folder", "s", Shape::Fixed, "pop rcx|call kp_is_folder", "i"},
    {"remove_file", "s", Shape::Fixed, "pop rcx|call kp_remove_file", "i"},
    {"rename_file", "ss", Shape::Fixed, "pop rdx|pop rcx|call kp_rename_file", "i"},
    {"list_folder", "s", Shape::Fixed, "pop rcx|call kp_list_folder", "ls"},
    {"make_folder", "s", Shape::Fixed, "pop rcx|call kp_make_folder", "i"},
    {"run", "l", Shape::Fixed, "pop rcx|call kp_run", "i"},
    {"run_output", "l", Shape::Fixed, "pop rcx|call kp_run_output", "s"},
    // a new list of the same items, so of the argument's kind
    {"sort_floats", "l", Shape::Sort, "", ""},
    {"sort_by_field", "ls", Shape::Sort, "", ""},
};

// Every built-in here is one of the shared table, with one letter per argument it counts.
constexpr bool agrees_with_arities(const Builtin& b) {
    const ir::BuiltinArity* shared = ir::find_builtin(b.name);
    if (shared == nullptr) return false;
    if (shared->arity == ir::kAnyCount) return b.params == "*";
    return b.params.size() == static_cast<std::size_t>(shared->arity);
}
static_assert(std::all_of(std::begin(kBuiltins), std::end(kBuiltins), agrees_with_arities));
static_assert(std::size(kBuiltins) == std::size(ir::kBuiltinArities));

bool numeric_shape(Shape shape) {
    return shape == Shape::Abs || shape == Shape::Min || shape == Shape::Max;
}

const Builtin* find_builtin(std::string_view name) {
    for (const Builtin& b : kBuiltins) {
        if (b.name == name) return &b;
    }
    return nullptr;
}

}  // namespace

BuiltinResult builtin_result(std::string_view name) {
    const Builtin* b = find_builtin(name);
    if (b == nullptr) return BuiltinResult::NotBuiltin;
    switch (b->shape) {
        case Shape::Push:
        case Shape::Sort:
            return BuiltinResult::FirstArgument;
        case Shape::Pop:
            return BuiltinResult::ItemOfFirst;
        case Shape::ToText:
            return BuiltinResult::Text;
        case Shape::Abs:
        case Shape::Min:
        case Shape::Max:
            return BuiltinResult::FloatIfAnyFloat;
        case Shape::Len:
        case Shape::PrintOut:
            return BuiltinResult::Int;
        case Shape::Fixed:
            break;
    }
    if (b->result == "s") return BuiltinResult::Text;
    if (b->result == "f") return BuiltinResult::Float;
    if (b->result == "ls") return BuiltinResult::TextList;
    if (b->result == "l") return BuiltinResult::IntList;
    if (b->result == "map") {
        return b->params.starts_with('m') ? BuiltinResult::FirstArgument : BuiltinResult::NewMap;
    }
    return BuiltinResult::Int;
}

bool Emitter::translate_builtin(std::string_view name, std::vector<KindId> args) {
    const Builtin* b = find_builtin(name);
    if (b == nullptr) return false;
    // A call with the wrong number of arguments must leave the stack balanced: the template
    // pops exactly the built-in's own count.
    if (ir::find_builtin(name)->arity != ir::kAnyCount) {
        std::vector<KindId> kinds;
        for (char c : b->params) {
            kinds.push_back(c == 's'   ? kinds::kText
                            : c == 'l' ? kinds::kIntList
                            : c == 'm' ? kinds_.table().intern({Base::Map, kinds::kInt, ""})
                            : c == 'f' ? kinds::kFloat
                                       : kinds::kInt);
        }
        fit_arguments(args, kinds);
        // Boxes reach a built-in as the words they hold, except where the built-in looks at
        // kinds itself; map keys must be texts.
        std::size_t n = args.size();
        for (std::size_t i = 0; i < n; ++i) {
            bool key = b->params.starts_with('m') && i == 1;
            bool stored = (name == "push" && i == 1) || (name == "map_set" && i == 2);
            // sock_wait reads the sockets of its lists as plain words, run the texts of its list.
            bool plain_items =
                (name == "sock_wait" && i < 2) || name == "run" || name == "run_output";
            if (key) {
                check_key_at(n - 1 - i, args[i]);
            } else if (b->params[i] == 'f') {
                number_to_float_at(n - 1 - i, args[i]);
                args[i] = kinds::kFloat;
            } else if (plain_items && (args[i] == kinds::kMixed ||
                                       (base(args[i]) == Base::List &&
                                        element(args[i]) == kinds::kMixed))) {
                std::string slot = cat("[rsp+", 8 * (n - 1 - i), "]");
                emit_instr(cat("mov rcx, ", slot));
                emit_instr(args[i] == kinds::kMixed ? "call kp_plain_list" : "call kp_plain_items");
                emit_instr(cat("mov ", slot, ", rax"));
                needs_values_runtime_ = true;
                args[i] = kinds::kIntList;
            } else if (stored) {
                fit_value(args[i], kinds_.target(line_index_), n - 1 - i);
            } else if (args[i] == kinds::kMixed && b->shape != Shape::ToText &&
                       b->shape != Shape::Len && !numeric_shape(b->shape) &&
                       !(b->shape == Shape::Sort && i == 0)) {
                unbox_at(n - 1 - i);
                args[i] = kinds::kInt;
            }
        }
    }
    auto arg = [&](std::size_t i) { return args[i]; };
    if (numeric_shape(b->shape) &&
        std::find(args.begin(), args.end(), kinds::kMixed) != args.end()) {
        mixed_numeric(b->shape == Shape::Abs ? "abs" : b->shape == Shape::Min ? "min" : "max",
                      args);
        push_result();
        return true;
    }
    switch (b->shape) {
        case Shape::Fixed: {
            std::string_view rest = b->lines;
            while (!rest.empty()) {
                std::size_t bar = rest.find('|');
                emit_instr(rest.substr(0, bar));
                rest = bar == std::string_view::npos ? std::string_view() : rest.substr(bar + 1);
            }
            break;
        }
        case Shape::Len:
            emit_instr("pop rcx");
            if (arg(0) == kinds::kMixed) {
                emit_instr("call kp_mixed_len");
                needs_values_runtime_ = true;
            } else {
                emit_instr(base(arg(0)) == Base::List || base(arg(0)) == Base::Map
                               ? "mov rax, [rcx]"
                               : "call kp_strlen");
            }
            break;
        case Shape::Push:
            emit_instr("pop rdx");
            emit_instr("pop rcx");
            emit_instr("call kp_list_push");
            break;
        case Shape::Pop:
            emit_instr("pop rcx");
            emit_instr("call kp_list_pop");
            break;
        case Shape::ToText:
            if (arg(0) == kinds::kFloat) {
                emit_instr("pop rax");
                emit_instr("movq xmm0, rax");
                emit_instr("call kp_dbl_to_str");
            } else if (arg(0) == kinds::kInt) {
                emit_instr("pop rcx");
                emit_instr("call kp_int_to_str");
            } else if (arg(0) == kinds::kText) {
                emit_instr("pop rax");  // a text is its own text form
            } else {
                to_text_top(arg(0));
                emit_instr("pop rax");
            }
            break;
        case Shape::Abs:
            if (arg(0) == kinds::kFloat) {
                emit_instr("pop rax");
                emit_instr("btr rax, 63");
            } else {
                std::string a = fresh_label();
                emit_instr("pop rax");
                emit_instr("test rax, rax");
                emit_instr(cat("jns ", a));
                emit_instr("neg rax");
                emit_line(cat(a, ":"));
            }
            break;
        case Shape::Min:
        case Shape::Max: {
            bool is_min = b->shape == Shape::Min;
            emit_instr("pop rbx");
            emit_instr("pop rax");
            if (arg(0) == kinds::kFloat || arg(1) == kinds::kFloat) {
                emit_instr(arg(0) == kinds::kFloat ? "movq xmm0, rax" : "cvtsi2sd xmm0, rax");
                emit_instr(arg(1) == kinds::kFloat ? "movq xmm1, rbx" : "cvtsi2sd xmm1, rbx");
                emit_instr("comisd xmm0, xmm1");
                emit_instr("movq rax, xmm0");
                emit_instr("movq rbx, xmm1");
                emit_instr(is_min ? "cmova rax, rbx" : "cmovb rax, rbx");
            } else {
                emit_instr("cmp rax, rbx");
                emit_instr(is_min ? "cmovg rax, rbx" : "cmovl rax, rbx");
            }
            break;
        }
        case Shape::PrintOut:
            translate_print("", args, false);
            return true;  // printout pushes its own result
        case Shape::Sort:
            if (arg(0) == kinds::kMixed) {
                // A list in a box: its descriptor tells the items' kinds, and the sorted list
                // goes into a new box of that kind, as the result is one.
                if (name == "sort_by_field") {
                    emit_instr("pop rdx");
                } else {
                    emit_instr("xor edx, edx");
                }
                emit_instr("pop rcx");
                emit_instr("call kp_sort_box");
                needs_values_runtime_ = true;
            } else if (name == "sort_by_field") {
                // The list's descriptor tells the runtime the records' fields and their kinds.
                emit_instr("pop rdx");
                emit_instr("pop rcx");
                emit_instr(cat("lea r8, [", descriptor(arg(0)), "]"));
                emit_instr("call kp_sort_by_field");
            } else {
                // Items compare as the list's kind holds them: floats, ints, texts, or boxes
                // by the words they hold.
                KindId item = base(arg(0)) == Base::List ? element(arg(0)) : kinds::kInt;
                emit_instr("pop rcx");
                emit_instr(item == kinds::kFloat   ? "mov edx, 1"
                           : item == kinds::kText  ? "mov edx, 2"
                           : item == kinds::kMixed ? "mov edx, 3"
                                                   : "xor edx, edx");
                emit_instr("mov r8, -1");
                emit_instr("call kp_sort_items");
            }
            break;
    }
    box_made_items(b->result);
    emit_instr("push rax");
    push_result();
    return true;
}

// abs, min and max of a value of several kinds: the boxes decide when the program runs, as
// "<" and "-" on them do, and the result is the box chosen (or made, for a negated abs).
void Emitter::mixed_numeric(std::string_view name, const std::vector<KindId>& args) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] != kinds::kMixed) box_at(args.size() - 1 - i, args[i]);
    }
    needs_values_runtime_ = true;
    if (name == "abs") {
        std::string keep = fresh_label();
        emit_instr("xor ecx, ecx");
        emit_instr(cat("lea rdx, [", descriptor(kinds::kInt), "]"));
        emit_instr("call kp_box");
        emit_instr("push rax");
        emit_instr("mov rcx, [rsp+8]");
        emit_instr("mov rdx, [rsp]");
        emit_instr("mov r8d, 7");  // x < 0
        emit_instr("call kp_mixed_bin");
        emit_instr("test rax, rax");
        emit_instr(cat("jz ", keep));
        emit_instr("mov rcx, [rsp]");
        emit_instr("mov rdx, [rsp+8]");
        emit_instr("mov r8d, 1");  // 0 - x
        emit_instr("call kp_mixed_bin");
        emit_instr("mov [rsp+8], rax");
        emit_line(cat(keep, ":"));
        emit_instr("add rsp, 8");
        emit_instr("pop rax");
        emit_instr("push rax");
        return;
    }
    // min takes b when b < a, max when b > a.
    emit_instr("mov rcx, [rsp]");
    emit_instr("mov rdx, [rsp+8]");
    emit_instr(cat("mov r8d, ", name == "min" ? 7 : 8));
    emit_instr("call kp_mixed_bin");
    emit_instr("mov rcx, [rsp+8]");
    emit_instr("mov rdx, [rsp]");
    emit_instr("test rax, rax");
    emit_instr("cmovnz rcx, rdx");
    // As with plain values, the result is a float when either argument is one: an int taken
    // beside a float is boxed again as a float.
    std::string as_float = fresh_label();
    std::string done = fresh_label();
    for (std::string_view slot : {"[rsp+8]", "[rsp]"}) {
        emit_instr(cat("mov rax, ", slot));
        emit_instr("mov rax, [rax]");
        emit_instr("cmp byte [rax], 'f'");
        emit_instr(cat("je ", as_float));
    }
    emit_instr(cat("jmp ", done));
    emit_line(cat(as_float, ":"));
    emit_instr("mov rax, [rcx]");
    emit_instr("cmp byte [rax], 'i'");
    emit_instr(cat("jne ", done));
    emit_instr("cvtsi2sd xmm0, qword [rcx+8]");
    emit_instr("movq rcx, xmm0");
    emit_instr(cat("lea rdx, [", descriptor(kinds::kFloat), "]"));
    emit_instr("call kp_box");
    emit_instr("mov rcx, rax");
    emit_line(cat(done, ":"));
    emit_instr("add rsp, 16");
    emit_instr("push rcx");
}

// A list a built-in makes holds items of one kind; when the scan found that the list reaches
// places whose items are boxes, every item is boxed before the list goes anywhere.
void Emitter::box_made_items(std::string_view result) {
    KindId made = kinds_.pushed(line_index_);
    KindId item = result == "ls" ? kinds::kText : kinds::kInt;
    if ((result != "ls" && result != "l") || base(made) != Base::List || element(made) == item) {
        return;
    }
    emit_instr("mov rcx, rax");
    emit_instr(cat("lea rdx, [", descriptor(item), "]"));
    emit_instr("call kp_box_items");
    needs_values_runtime_ = true;
}

// A float parameter takes an int converted, and a box by the kind it holds.
void Emitter::number_to_float_at(std::size_t depth, KindId from) {
    if (from == kinds::kInt) {
        int_to_float_at(depth);
        return;
    }
    if (from != kinds::kMixed) return;
    std::string slot = cat("[rsp+", 8 * depth, "]");
    std::string done = fresh_label();
    emit_instr(cat("mov rax, ", slot));
    emit_instr("mov rcx, [rax]");
    emit_instr("mov rax, [rax+8]");
    emit_instr("cmp byte [rcx], 'i'");
    emit_instr(cat("jne ", done));
    emit_instr("cvtsi2sd xmm0, rax");
    emit_instr("movq rax, xmm0");
    emit_line(cat(done, ":"));
    emit_instr(cat("mov ", slot, ", rax"));
}

void Emitter::check_key_at(std::size_t depth, KindId key) {
    if (key == kinds::kText) return;
    if (key != kinds::kMixed) {
        emit_instr("jmp kp_nokey");
        return;
    }
    std::string slot = cat("[rsp+", 8 * depth, "]");
    emit_instr(cat("mov rcx, ", slot));
    emit_instr("call kp_key_text");
    emit_instr(cat("mov ", slot, ", rax"));
    needs_values_runtime_ = true;
}

void Emitter::translate_print(std::string_view level, const std::vector<KindId>& args,
                              bool is_log) {
    bool to_err = is_log && (level == "err" || level == "warn");
    std::string_view writer = to_err ? "kp_print_err" : "kp_print_str";
    if (to_err) {
        emit_instr(cat("lea rcx, [", intern_text(cat("[", level, "] ")), "]"));
        emit_instr(cat("call ", writer));
    }
    std::size_t n = args.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0) {
            emit_instr(cat("lea rcx, [", intern_text(" "), "]"));
            emit_instr(cat("call ", writer));
        }
        emit_instr(cat("mov rcx, [rsp+", 8 * (n - 1 - i), "]"));
        KindId c = args[i];
        if (c == kinds::kText) {
            emit_instr(cat("call ", writer));
        } else if (c == kinds::kIntList || c == kinds::kTextList) {
            emit_instr(c == kinds::kTextList ? "mov edx, 1" : "xor edx, edx");
            emit_instr(to_err ? "call kp_print_list_err" : "call kp_print_list");
        } else if (c == kinds::kFloat) {
            emit_instr("movq xmm0, rcx");
            emit_instr("call kp_dbl_to_str");
            emit_instr("mov rcx, rax");
            emit_instr(cat("call ", writer));
        } else if (c == kinds::kInt) {
            emit_instr(to_err ? "call kp_print_int_err" : "call kp_print_int");
        } else {
            // Lists of other kinds, maps, records and boxes: printed by their descriptor.
            emit_instr(cat("lea rdx, [", descriptor(c), "]"));
            emit_instr(to_err ? "mov r8d, 1" : "xor r8d, r8d");
            emit_instr("call kp_print_value");
        }
    }
    if (is_log) {
        emit_instr("lea rcx, [str_nl]");
        emit_instr(cat("call ", writer));
    }
    if (n > 0) emit_instr(cat("add rsp, ", 8 * n));
    if (!is_log) {
        emit_instr("xor eax, eax");
        emit_instr("push rax");
        push_code(kinds::kInt);
    }
}

}  // namespace kelpa::codegen
