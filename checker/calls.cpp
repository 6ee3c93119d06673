// Built-in result types and the checking of calls: the number of arguments of every call (a
// function of the program, a record constructor or a built-in, whose counts come from the
// table the code generator uses too), the argument types of functions declared in Kelpa
// source, and the key of the map built-ins, which must be a text.
#include <optional>
#include <string>

#include "checker/checker.h"
#include "checker/context.h"
#include "ir/builtins.h"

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

// The built-ins added after the table above: the readiness wait of servers that serve many
// connections at once, and the end of standard input.
const std::array<Builtin, 4> kAddedBuiltins = {{
    {"sock_wait", "list"},
    {"sock_nonblocking", "int"},
    {"sock_error", "int"},
    {"eof", "int"},
}};

void register_builtins(Checker& c) {
    for (const Builtin& b : kBuiltins) declare_function(c, b.name, b.result);
    for (const Builtin& b : kAddedBuiltins) declare_function(c, b.name, b.result);
}

// Every name with a registered result type is found before this is asked, so what is left
// (built-ins of the shared table without a result type here) is of unknown type.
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

namespace {

// How many arguments a call of `callee` must have; nothing when any number will do.
std::optional<std::size_t> expected_count(const Checker& c, std::string_view callee,
                                          bool constructor) {
    if (constructor) {
        auto it = c.field_counts.find(callee);
        if (it == c.field_counts.end()) return std::nullopt;
        return it->second;
    }
    if (c.params.count(callee)) return param_count(c, callee);
    const ir::BuiltinArity* builtin = ir::find_builtin(callee);
    if (builtin == nullptr || builtin->arity == ir::kAnyCount) return std::nullopt;
    return static_cast<std::size_t>(builtin->arity);
}

// The map built-ins take the key as their second argument; keys are texts.
bool is_map_key(const Checker& c, std::string_view callee, std::size_t index) {
    if (index != 1 || c.params.count(callee)) return false;
    return callee == "map_set" || callee == "map_get_text" || callee == "map_get_int" ||
           callee == "map_get_float" || callee == "map_has";
}

void report_count(Checker& c, std::string_view callee, std::size_t expected, std::size_t got) {
    report(c, "call to " + std::string(callee) + "(): expects " + std::to_string(expected) +
                  (expected == 1 ? " argument" : " arguments") + " but got " + std::to_string(got));
}

}  // namespace

// arguments = [expression {"," expression}] ")"
void check_call_arguments(Checker& c, std::string_view callee, bool constructor) {
    std::string_view checked = constructor ? std::string_view() : callee;
    std::size_t index = 0;
    if (!at_symbol(c, ")")) {
        // Each argument is checked as soon as it is typed, so the diagnostic names the ","
        // or ")" after it.
        check_argument(c, checked, index++, type_of_expression(c));
        while (at_symbol(c, ",")) {
            c.tokens.advance();
            check_argument(c, checked, index++, type_of_expression(c));
        }
    }
    if (!callee.empty()) {
        std::optional<std::size_t> expected = expected_count(c, callee, constructor);
        if (expected && *expected != index) report_count(c, callee, *expected, index);
    }
    expect_symbol(c, ")");
}

void check_argument(Checker& c, std::string_view callee, std::size_t index, Type actual) {
    if (callee.empty()) return;
    Type expected = is_map_key(c, callee, index) ? kText : param_type(c, callee, index);
    if (index >= param_count(c, callee) && !is_map_key(c, callee, index)) return;
    if (types_compatible(expected, actual)) return;
    report(c, "call to " + std::string(callee) + "(): argument " + std::to_string(index + 1) +
                  " expects " + std::string(expected) + " but got " + std::string(actual));
}

}  // namespace kelpa::checker
