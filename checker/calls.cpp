// Built-in result and argument types and the checking of calls: the number of arguments of
// every call (a function of the program, a record constructor or a built-in, whose counts come
// from the table the code generator uses too) and the argument types of functions declared in
// Kelpa source and of the built-ins (one row each below).
#include <optional>
#include <string>

#include "checker/checker.h"
#include "checker/context.h"
#include "ir/builtins.h"

namespace kelpa::checker {

// The parameters are type words separated by spaces: a type as declared, "num" an int or a
// float, "sized" a text, a list or a map (whatever len() measures), "*" any number of
// arguments of any type.
const std::array<Builtin, 41> kBuiltins = {{
    {"len", "int", "sized"},
    {"toint", "int", "text"},
    {"tofloat", "float", "text"},
    {"int_to_float", "float", "int"},
    {"float_to_int", "int", "float"},
    {"totext", "text", "any"},
    {"ask", "text", "text"},
    {"sub", "text", "text int int"},
    {"readfile", "text", "text"},
    {"writefile", "int", "text text"},
    {"file_open", "int", "text"},
    {"file_read_chunk", "text", "int int"},
    {"file_eof", "int", "int"},
    {"file_close", "int", "int"},
    {"push", "int", "list any"},
    {"quit", "int", "int"},
    {"ord", "int", "text"},
    {"chr", "text", "int"},
    {"clock", "int", ""},
    {"argc", "int", ""},
    {"argv", "text", "int"},
    {"lasterror", "text", ""},
    {"sock_listen", "int", "int"},
    {"sock_accept", "int", "int"},
    {"sock_recv", "text", "int"},
    {"sock_send", "int", "int text"},
    {"sock_close", "int", "int"},
    {"map_new", "map", ""},
    {"map_set", "map", "map text any"},
    {"map_get_text", "text", "map text"},
    {"map_get_int", "int", "map text"},
    {"map_get_float", "float", "map text"},
    {"map_has", "int", "map text"},
    {"map_keys", "list", "map"},
    {"print", "int", "text"},
    {"println", "int", "text"},
    {"printout", "int", "*"},
    {"run_coroutines", "int", ""},
    {"system", "int", "text"},
    {"getenv", "text", "text"},
    {"exedir", "text", ""},
}};

// The built-ins added after the table above: the readiness wait of servers that serve many
// connections at once, the end of standard input, and the list and number built-ins whose
// result depends on their arguments ("any").
const std::array<Builtin, 8> kAddedBuiltins = {{
    {"sock_wait", "list", "list list int"},
    {"sock_nonblocking", "int", "int"},
    {"sock_error", "int", ""},
    {"eof", "int", ""},
    {"pop", "any", "list"},
    {"abs", "any", "num"},
    {"min", "any", "num num"},
    {"max", "any", "num num"},
}};

// The library built-ins: float math and its decimal form, bits of ints, the program's own
// errors, maps of values of every kind, files and folders, other programs, and sorting.
const std::array<Builtin, 34> kLibraryBuiltins = {{
    {"sqrt", "float", "float"},
    {"floor", "float", "float"},
    {"ceil", "float", "float"},
    {"round", "float", "float"},
    {"trunc", "float", "float"},
    {"pow", "float", "float float"},
    {"exp", "float", "float"},
    {"log", "float", "float"},
    {"sin", "float", "float"},
    {"cos", "float", "float"},
    {"atan2", "float", "float float"},
    {"pi", "float", ""},
    {"is_nan", "bool", "float"},
    {"format_float", "text", "float int"},
    {"bit_and", "int", "int int"},
    {"bit_or", "int", "int int"},
    {"bit_xor", "int", "int int"},
    {"bit_not", "int", "int"},
    {"shift_left", "int", "int int"},
    {"shift_right", "int", "int int"},
    {"shift_right_unsigned", "int", "int int"},
    {"fail", "int", "text"},
    {"map_get", "any", "map text"},
    {"map_remove", "int", "map text"},
    {"file_exists", "bool", "text"},
    {"is_folder", "bool", "text"},
    {"remove_file", "bool", "text"},
    {"rename_file", "bool", "text text"},
    {"list_folder", "list", "text"},
    {"make_folder", "bool", "text"},
    {"run", "int", "list"},
    {"run_output", "text", "list"},
    {"sort_floats", "list", "list"},
    {"sort_by_field", "list", "list text"},
}};

void register_builtins(Checker& c) {
    for (const Builtin& b : kBuiltins) declare_function(c, b.name, b.result);
    for (const Builtin& b : kAddedBuiltins) declare_function(c, b.name, b.result);
    for (const Builtin& b : kLibraryBuiltins) declare_function(c, b.name, b.result);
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

void report_count(Checker& c, std::string_view callee, std::size_t expected, std::size_t got) {
    report(c, "call to " + std::string(callee) + "(): expects " + std::to_string(expected) +
                  (expected == 1 ? " argument" : " arguments") + " but got " + std::to_string(got));
}

// sort_by_field's field named by a text literal: some record must declare it, with a kind that
// sorts. Which records the list holds is known only when the program runs, which checks again.
void check_sort_field(Checker& c) {
    const lexer::TokenStream& ts = c.tokens;
    if (ts.peek_kind() != lexer::Kind::Str || ts.peek_next_text() != ")") return;
    std::string_view field = ts.peek_text();
    if (field.find('{') != std::string_view::npos) return;  // a text made when it runs
    auto owner = c.field_owners.find(field);
    if (owner == c.field_owners.end()) {
        report(c, "sort_by_field: no record has a field '" + std::string(field) + "'");
        return;
    }
    if (c.ambiguous_fields.count(field)) return;
    Type type = field_type(c, owner->second, field);
    if (type == kInt || type == kFloat || type == kText || type == kBool || is_enum(c, type)) {
        return;
    }
    report(c, "sort_by_field: field '" + std::string(field) + "' of " +
                  std::string(owner->second) + " is a " + std::string(type) +
                  "; only int, float, text and bool fields sort");
}

}  // namespace

// arguments = [expression {"," expression}] ")"
void check_call_arguments(Checker& c, std::string_view callee, bool constructor) {
    std::string_view checked = constructor ? std::string_view() : callee;
    std::size_t index = 0;
    if (!at_symbol(c, ")")) {
        // Each argument is checked as soon as it is typed, so the diagnostic names the ","
        // or ")" after it.
        std::size_t at = c.tokens.current_position();
        check_argument(c, checked, index++, type_of_expression(c), at);
        while (at_symbol(c, ",")) {
            c.tokens.advance();
            at = c.tokens.current_position();
            if (index == 1 && checked == "sort_by_field" && !c.params.count(checked)) {
                check_sort_field(c);
            }
            check_argument(c, checked, index++, type_of_expression(c), at);
        }
    }
    if (!callee.empty()) {
        std::optional<std::size_t> expected = expected_count(c, callee, constructor);
        if (expected && *expected != index) report_count(c, callee, *expected, index);
    }
    expect_symbol(c, ")");
}

namespace {

const Builtin* find_row(std::string_view name) {
    for (const Builtin& b : kBuiltins) {
        if (b.name == name) return &b;
    }
    for (const Builtin& b : kAddedBuiltins) {
        if (b.name == name) return &b;
    }
    for (const Builtin& b : kLibraryBuiltins) {
        if (b.name == name) return &b;
    }
    return nullptr;
}

// The type word of parameter `index` of a built-in's row; empty past its last parameter.
std::string_view param_word(const Builtin& b, std::size_t index) {
    std::string_view rest = b.params;
    for (;;) {
        std::size_t space = rest.find(' ');
        std::string_view word = rest.substr(0, space);
        if (word == "*") return "any";
        if (index == 0 || space == std::string_view::npos) return index == 0 ? word : "";
        rest = rest.substr(space + 1);
        --index;
    }
}

bool accepts(std::string_view word, Type actual) {
    if (word == "num") return types_compatible(kFloat, actual);
    if (word == "sized") {
        return actual == kText || actual == kList || actual == kMap || actual == kAny ||
               actual == kVar;
    }
    return types_compatible(word, actual);
}

}  // namespace

// A built-in's argument against its row: the program's own function of the same name has
// replaced the built-in when it declares parameters.
void check_builtin_argument(Checker& c, std::string_view callee, std::size_t index,
                            Type actual, std::optional<std::size_t> at) {
    const Builtin* b = find_row(callee);
    if (b == nullptr) return;
    std::string_view word = param_word(*b, index);
    if (word.empty() || accepts(word, actual)) return;
    std::string expected = word == "num"     ? "int or float"
                           : word == "sized" ? "text, list or map"
                                             : std::string(word);
    report(c, "call to " + std::string(callee) + "(): argument " + std::to_string(index + 1) +
                  " expects " + expected + " but got " + std::string(actual),
           {DiagnosticKind::Type, "", "", at});
}

void check_argument(Checker& c, std::string_view callee, std::size_t index, Type actual,
                    std::optional<std::size_t> at) {
    if (callee.empty()) return;
    if (!c.params.count(callee)) {
        check_builtin_argument(c, callee, index, actual, at);
        return;
    }
    Type expected = param_type(c, callee, index);
    if (index >= param_count(c, callee)) return;
    if (types_compatible(expected, actual)) return;
    report(c, "call to " + std::string(callee) + "(): argument " + std::to_string(index + 1) +
                  " expects " + std::string(expected) + " but got " + std::string(actual),
           {DiagnosticKind::Type, "", "", at});
}

}  // namespace kelpa::checker
