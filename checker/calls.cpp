// Built-in result types and the checking of call arguments against the parameter types of
// functions declared in Kelpa source. Built-ins are never argument-checked, and nothing
// counts arguments: surplus ones are typed and accepted, missing ones go unnoticed.
#include <string>

#include "checker/checker.h"
#include "checker/context.h"

namespace kelpa::checker {

const std::array<Builtin, 41> kBuiltins = {{
    {"len", "int"},          {"toint", "int"},
    {"tofloat", "float"},    {"int_to_float", "float"},
    {"float_to_int", "int"}, {"totext", "text"},
    {"ask", "text"},         {"sub", "text"},
    {"readfile", "text"},    {"writefile", "int"},
    {"file_open", "int"},    {"file_read_chunk", "text"},
    {"file_eof", "int"},     {"file_close", "int"},
    {"push", "int"},         {"quit", "int"},
    {"ord", "int"},          {"chr", "text"},
    {"clock", "int"},        {"argc", "int"},
    {"argv", "text"},        {"lasterror", "text"},
    {"sock_listen", "int"},  {"sock_accept", "int"},
    {"sock_recv", "text"},   {"sock_send", "int"},
    {"sock_close", "int"},   {"map_new", "map"},
    {"map_set", "map"},      {"map_get_text", "text"},
    {"map_get_int", "int"},  {"map_get_float", "float"},
    {"map_has", "int"},      {"map_keys", "list"},
    {"print", "int"},        {"println", "int"},
    {"printout", "int"},     {"run_coroutines", "int"},
    {"system", "int"},       {"getenv", "text"},
    {"exedir", "text"},
}};

// The readiness wait of servers that serve many connections at once, after the table above.
const std::array<Builtin, 3> kSocketWaitBuiltins = {{
    {"sock_wait", "list"},
    {"sock_nonblocking", "int"},
    {"sock_error", "int"},
}};

void register_builtins(Checker& c) {
    for (const Builtin& b : kBuiltins) declare_function(c, b.name, b.result);
    for (const Builtin& b : kSocketWaitBuiltins) declare_function(c, b.name, b.result);
}

// Every name with a registered result type is found before this is asked, so what is left
// (names the code generator may know but nothing here declares) is of unknown type.
Type builtin_result_type(std::string_view) {
    return kAny;
}

std::size_t param_count(const Checker& c, std::string_view function) {
    auto it = c.params.find(function);
    return it == c.params.end() ? 0 : it->second.size();
}

Type param_type(const Checker& c, std::string_view function, std::size_t index) {
    auto it = c.params.find(function);
    if (it == c.params.end() || index >= it->second.size()) return kAny;
    return it->second[index];
}

// arguments = [expression {"," expression}] ")"
void check_call_arguments(Checker& c, std::string_view callee) {
    std::size_t index = 0;
    if (!at_symbol(c, ")")) {
        // Each argument is checked as soon as it is typed, so the diagnostic names the ","
        // or ")" after it.
        check_argument(c, callee, index++, type_of_expression(c));
        while (at_symbol(c, ",")) {
            c.tokens.advance();
            check_argument(c, callee, index++, type_of_expression(c));
        }
    }
    expect_symbol(c, ")");
}

void check_argument(Checker& c, std::string_view callee, std::size_t index, Type actual) {
    if (callee.empty() || index >= param_count(c, callee)) return;
    Type expected = param_type(c, callee, index);
    if (types_compatible(expected, actual)) return;
    report(c, "call to " + std::string(callee) + "(): argument " + std::to_string(index + 1) +
                  " expects " + std::string(expected) + " but got " + std::string(actual));
}

}  // namespace kelpa::checker
