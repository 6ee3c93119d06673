// The built-in functions of the language and how many arguments each takes: the one table the
// checker counts call arguments against and the code generator fits call arguments to.
#pragma once

#include <string_view>

namespace kelpa::ir {

// A built-in that takes any number of arguments.
inline constexpr int kAnyCount = -1;

struct BuiltinArity {
    std::string_view name;
    int arity;  // number of arguments, or kAnyCount
};

inline constexpr BuiltinArity kBuiltinArities[] = {
    {"len", 1},
    {"push", 2},
    {"pop", 1},
    {"totext", 1},
    {"toint", 1},
    {"tofloat", 1},
    {"int_to_float", 1},
    {"float_to_int", 1},
    {"ask", 1},
    {"sub", 3},
    {"readfile", 1},
    {"writefile", 2},
    {"file_open", 1},
    {"file_read_chunk", 2},
    {"file_eof", 1},
    {"file_close", 1},
    {"quit", 1},
    {"abs", 1},
    {"min", 2},
    {"max", 2},
    {"ord", 1},
    {"chr", 1},
    {"clock", 0},
    {"argc", 0},
    {"argv", 1},
    {"lasterror", 0},
    {"getenv", 1},
    {"exedir", 0},
    {"eof", 0},
    {"sock_listen", 1},
    {"sock_accept", 1},
    {"sock_recv", 1},
    {"sock_send", 2},
    {"sock_close", 1},
    {"sock_wait", 3},
    {"sock_nonblocking", 1},
    {"sock_error", 0},
    {"map_new", 0},
    {"map_set", 3},
    {"map_get_text", 2},
    {"map_get_int", 2},
    {"map_get_float", 2},
    {"map_has", 2},
    {"map_keys", 1},
    {"system", 1},
    {"print", 1},
    {"println", 1},
    {"printout", kAnyCount},
    {"run_coroutines", 0},
    {"sqrt", 1},
    {"floor", 1},
    {"ceil", 1},
    {"round", 1},
    {"trunc", 1},
    {"pow", 2},
    {"exp", 1},
    {"log", 1},
    {"sin", 1},
    {"cos", 1},
    {"atan2", 2},
    {"pi", 0},
    {"is_nan", 1},
    {"format_float", 2},
    {"bit_and", 2},
    {"bit_or", 2},
    {"bit_xor", 2},
    {"bit_not", 1},
    {"shift_left", 2},
    {"shift_right", 2},
    {"shift_right_unsigned", 2},
    {"fail", 1},
    {"map_get", 2},
    {"map_remove", 2},
    {"file_exists", 1},
    {"is_folder", 1},
    {"remove_file", 1},
    {"rename_file", 2},
    {"list_folder", 1},
    {"make_folder", 1},
    {"run", 1},
    {"run_output", 1},
    {"sort_floats", 1},
    {"sort_by_field", 2},
};

// The built-in of that name, or nullptr when there is none.
constexpr const BuiltinArity* find_builtin(std::string_view name) {
    for (const BuiltinArity& b : kBuiltinArities) {
        if (b.name == name) return &b;
    }
    return nullptr;
}

}  // namespace kelpa::ir
