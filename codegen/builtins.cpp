// Built-in calls and printing: one table row per built-in with its parameters, its lines and
// its result code; the few whose lines depend on the argument codes have their own shape.
#include "codegen/emitter.h"

namespace kelpa::codegen {
namespace {

// How a built-in's lines are chosen. Fixed rows write their lines as they stand; the others
// look at the codes of their arguments.
enum class Shape { Fixed, Len, Push, Pop, ToText, Abs, Min, Max, PrintOut };

struct Builtin {
    std::string_view name;
    // One letter per argument, saying what a missing one is replaced by: 's' the empty text,
    // 'l' a new empty list, 'm' a new empty map, 'i' the int 0. "*" takes any number.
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
};

const Builtin* find_builtin(std::string_view name) {
    for (const Builtin& b : kBuiltins) {
        if (b.name == name) return &b;
    }
    return nullptr;
}

// The codes of the values a built-in takes, from its parameter letters.
std::vector<std::string> param_kinds(std::string_view letters) {
    std::vector<std::string> kinds;
    for (char c : letters) {
        kinds.emplace_back(c == 's'   ? code::kText
                           : c == 'l' ? code::kList
                           : c == 'm' ? code::kMap
                                      : code::kInt);
    }
    return kinds;
}

}  // namespace

bool Emitter::translate_builtin(std::string_view name, std::vector<std::string> args,
                                std::string_view first_origin) {
    const Builtin* b = find_builtin(name);
    if (b == nullptr) return false;
    // A call with the wrong number of arguments must leave the stack balanced: the template
    // pops exactly the built-in's own count.
    if (b->params != "*") fit_arguments(args, param_kinds(b->params));
    auto arg = [&](std::size_t i) { return std::string_view(args[i]); };
    std::string_view result;
    switch (b->shape) {
        case Shape::Fixed: {
            std::string_view rest = b->lines;
            while (!rest.empty()) {
                std::size_t bar = rest.find('|');
                emit_instr(rest.substr(0, bar));
                rest = bar == std::string_view::npos ? std::string_view() : rest.substr(bar + 1);
            }
            result = b->result;
            break;
        }
        case Shape::Len:
            emit_instr("pop rcx");
            emit_instr(code::is_list(arg(0)) || arg(0) == code::kMap ? "mov rax, [rcx]"
                                                                     : "call kp_strlen");
            result = code::kInt;
            break;
        case Shape::Push:
            emit_instr("pop rdx");
            emit_instr("pop rcx");
            emit_instr("call kp_list_push");
            result = code::list_with_item(arg(0), arg(1));
            // The list is the one the variable holds, so the variable's code follows.
            note_list_item(first_origin, arg(1));
            break;
        case Shape::Pop:
            emit_instr("pop rcx");
            emit_instr("call kp_list_pop");
            result = code::element_of(arg(0));
            break;
        case Shape::ToText:
            if (code::is_float(arg(0))) {
                emit_instr("pop rax");
                emit_instr("movq xmm0, rax");
                emit_instr("call kp_dbl_to_str");
            } else {
                emit_instr("pop rcx");
                emit_instr("call kp_int_to_str");
            }
            result = code::kText;
            break;
        case Shape::Abs:
            if (code::is_float(arg(0))) {
                emit_instr("pop rax");
                emit_instr("btr rax, 63");
                result = code::kFloat;
            } else {
                std::string a = fresh_label();
                emit_instr("pop rax");
                emit_instr("test rax, rax");
                emit_instr(cat("jns ", a));
                emit_instr("neg rax");
                emit_line(cat(a, ":"));
                result = code::kInt;
            }
            break;
        case Shape::Min:
        case Shape::Max: {
            bool is_min = b->shape == Shape::Min;
            emit_instr("pop rbx");
            emit_instr("pop rax");
            if (code::is_float(arg(0)) || code::is_float(arg(1))) {
                emit_instr(code::is_float(arg(0)) ? "movq xmm0, rax" : "cvtsi2sd xmm0, rax");
                emit_instr(code::is_float(arg(1)) ? "movq xmm1, rbx" : "cvtsi2sd xmm1, rbx");
                emit_instr("comisd xmm0, xmm1");
                emit_instr("movq rax, xmm0");
                emit_instr("movq rbx, xmm1");
                emit_instr(is_min ? "cmova rax, rbx" : "cmovb rax, rbx");
                result = code::kFloat;
            } else {
                emit_instr("cmp rax, rbx");
                emit_instr(is_min ? "cmovg rax, rbx" : "cmovl rax, rbx");
                result = code::kInt;
            }
            break;
        }
        case Shape::PrintOut:
            translate_print("", args, false);
            return true;  // printout pushes its own result
    }
    emit_instr("push rax");
    push_code(result);
    return true;
}

void Emitter::translate_print(std::string_view level, const std::vector<std::string>& args,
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
        const std::string& c = args[i];
        if (c == code::kMaybeText) {
            emit_instr(to_err ? "mov edx, 1" : "xor edx, edx");
            emit_instr("call kp_print_mixed");
            needs_mixed_helpers_ = true;
        } else if (code::is_text(c)) {
            emit_instr(cat("call ", writer));
        } else if (c == code::kMixedList) {
            // Items may be texts or not: each is checked before it is printed as a text.
            emit_instr(to_err ? "mov edx, 1" : "xor edx, edx");
            emit_instr("call kp_print_list_mixed");
            needs_mixed_helpers_ = true;
        } else if (code::is_list(c)) {
            emit_instr(code::is_text(code::element_of(c)) ? "mov edx, 1" : "xor edx, edx");
            emit_instr(to_err ? "call kp_print_list_err" : "call kp_print_list");
        } else if (code::is_float(c)) {
            emit_instr("movq xmm0, rcx");
            emit_instr("call kp_dbl_to_str");
            emit_instr("mov rcx, rax");
            emit_instr(cat("call ", writer));
        } else {
            emit_instr(to_err ? "call kp_print_int_err" : "call kp_print_int");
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
        push_code(code::kInt);
    }
}

void Emitter::note_list_item(std::string_view list_origin, std::string_view item_code) {
    if (list_origin.empty()) return;
    set_var_code(list_origin, code::list_with_item(code_of_var(list_origin), item_code));
}

}  // namespace kelpa::codegen
