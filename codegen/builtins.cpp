// Built-in calls and printing: one table row per built-in with its argument count, its lines
// and its result code; the few whose lines depend on the argument codes have their own shape.
#include "codegen/emitter.h"

namespace kelpa::codegen {
namespace {

// How a built-in's lines are chosen. Fixed rows write their lines as they stand; the others
// look at the codes of their arguments.
enum class Shape { Fixed, Len, Push, Pop, ToText, Abs, Min, Max, PrintOut };

struct Builtin {
    std::string_view name;
    int args;
    Shape shape;
    std::string_view lines;   // Fixed rows: instruction lines separated by '|'
    std::string_view result;  // Fixed rows: the result code
};

constexpr Builtin kBuiltins[] = {
    {"len", 1, Shape::Len, "", ""},
    {"push", 2, Shape::Push, "", ""},
    {"pop", 1, Shape::Pop, "", ""},
    {"totext", 1, Shape::ToText, "", ""},
    {"toint", 1, Shape::Fixed, "pop rcx|call kp_str_to_int", "i"},
    {"tofloat", 1, Shape::Fixed, "pop rcx|call kp_str_to_float", "f"},
    {"int_to_float", 1, Shape::Fixed, "pop rax|cvtsi2sd xmm0, rax|movq rax, xmm0", "f"},
    {"float_to_int", 1, Shape::Fixed, "pop rax|movq xmm0, rax|cvttsd2si rax, xmm0", "i"},
    {"ask", 1, Shape::Fixed, "pop rcx|call kp_print_str|call kp_readline", "s"},
    {"sub", 3, Shape::Fixed, "pop r8|pop rdx|pop rcx|call kp_substr", "s"},
    {"readfile", 1, Shape::Fixed, "pop rcx|call kp_readfile", "s"},
    {"writefile", 2, Shape::Fixed, "pop rdx|pop rcx|call kp_writefile", "i"},
    {"file_open", 1, Shape::Fixed, "pop rcx|call kp_file_open", "i"},
    {"file_read_chunk", 2, Shape::Fixed, "pop rdx|pop rcx|call kp_file_read_chunk", "s"},
    {"file_eof", 1, Shape::Fixed, "pop rcx|call kp_file_eof", "i"},
    {"file_close", 1, Shape::Fixed, "pop rcx|call kp_file_close", "i"},
    {"quit", 1, Shape::Fixed, "pop rcx|and rsp, -16|sub rsp, 32|call ExitProcess", "i"},
    {"abs", 1, Shape::Abs, "", ""},
    {"min", 2, Shape::Min, "", ""},
    {"max", 2, Shape::Max, "", ""},
    {"ord", 1, Shape::Fixed, "pop rcx|movzx rax, byte [rcx]", "i"},
    {"chr", 1, Shape::Fixed, "pop rcx|call kp_chr", "s"},
    {"clock", 0, Shape::Fixed, "call kp_clock", "i"},
    {"argc", 0, Shape::Fixed, "mov rcx, [g_argv]|mov rax, [rcx]", "i"},
    {"argv", 1, Shape::Fixed, "pop rdx|mov rcx, [g_argv]|call kp_list_get", "s"},
    {"lasterror", 0, Shape::Fixed, "mov rax, [g_last_error]", "s"},
    {"getenv", 1, Shape::Fixed, "pop rcx|call kp_getenv", "s"},
    {"exedir", 0, Shape::Fixed, "call kp_exedir", "s"},
    {"sock_listen", 1, Shape::Fixed, "pop rcx|call kp_sock_listen", "i"},
    {"sock_accept", 1, Shape::Fixed, "pop rcx|call kp_sock_accept", "i"},
    {"sock_recv", 1, Shape::Fixed, "pop rcx|call kp_sock_recv", "s"},
    {"sock_send", 2, Shape::Fixed, "pop rdx|pop rcx|call kp_sock_send", "i"},
    {"sock_close", 1, Shape::Fixed, "pop rcx|call kp_sock_close", "i"},
    {"map_new", 0, Shape::Fixed, "mov ecx, 8|call kp_map_new", "map"},
    {"map_set", 3, Shape::Fixed, "pop r8|pop rdx|pop rcx|call kp_map_set", "map"},
    {"map_get_text", 2, Shape::Fixed, "pop rdx|pop rcx|call kp_map_get", "s"},
    {"map_get_int", 2, Shape::Fixed, "pop rdx|pop rcx|call kp_map_get", "i"},
    {"map_get_float", 2, Shape::Fixed, "pop rdx|pop rcx|call kp_map_get", "f"},
    {"map_has", 2, Shape::Fixed, "pop rdx|pop rcx|call kp_map_has", "i"},
    {"map_keys", 1, Shape::Fixed, "pop rcx|call kp_map_keys", "ls"},
    {"system", 1, Shape::Fixed, "pop rcx|call kp_system", "i"},
    {"print", 1, Shape::Fixed, "pop rcx|call kp_print_str|xor eax, eax", "i"},
    {"println", 1, Shape::Fixed,
     "pop rcx|call kp_print_str|lea rcx, [str_nl]|call kp_print_str|xor eax, eax", "i"},
    {"printout", -1, Shape::PrintOut, "", ""},
    {"run_coroutines", 0, Shape::Fixed, "call kp_run_coroutines|xor eax, eax", "i"},
};

const Builtin* find_builtin(std::string_view name) {
    for (const Builtin& b : kBuiltins) {
        if (b.name == name) return &b;
    }
    return nullptr;
}

}  // namespace

bool Emitter::translate_builtin(std::string_view name, const std::vector<std::string>& args) {
    const Builtin* b = find_builtin(name);
    if (b == nullptr) return false;
    auto arg = [&](std::size_t i) {
        return i < args.size() ? std::string_view(args[i]) : std::string_view(code::kUnderflow);
    };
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
            result = code::is_text(arg(1)) ? code::kTextList : code::kList;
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
        if (code::is_text(c)) {
            emit_instr(cat("call ", writer));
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

}  // namespace kelpa::codegen
