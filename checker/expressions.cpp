// Expression typing: one routine per precedence level, loosest first. Operand types are never
// checked here; each level computes its result type from its operands' types by a fixed rule,
// and only primaries can report (undeclared names, unexpected tokens, private fields, mixed
// collection literals).
#include <string>

#include "checker/checker.h"
#include "checker/context.h"

namespace kelpa::checker {

using lexer::Kind;

bool types_compatible(std::string_view expected, std::string_view actual) {
    auto is_open = [](std::string_view t) { return t == kAny || t == kVar; };
    auto is_int_like = [](std::string_view t) { return t == kInt || t == kBool; };
    if (is_open(expected) || is_open(actual)) return true;
    if (expected == actual) return true;
    if (expected == kFloat && actual == kInt) return true;  // widening only, never narrowing
    return is_int_like(expected) && is_int_like(actual);
}

namespace {

bool at_any_symbol(const Checker& c, std::initializer_list<std::string_view> symbols) {
    for (std::string_view s : symbols) {
        if (at_symbol(c, s)) return true;
    }
    return false;
}

Type numeric_result(Type left, Type right) {
    return left == kFloat || right == kFloat ? kFloat : kInt;
}

Type type_of_and(Checker& c);
Type type_of_not(Checker& c);
Type type_of_comparison(Checker& c);
Type type_of_sum(Checker& c);
Type type_of_product(Checker& c);
Type type_of_unary(Checker& c);
Type type_of_postfix(Checker& c);

// or = and {"or" and}   (an "or" followed by "[" starts the next arm of a when chain instead)
Type type_of_or(Checker& c) {
    Type type = type_of_and(c);
    while (at_keyword(c, "or") && c.tokens.peek_next_text() != "[") {
        c.tokens.advance();
        type_of_and(c);
        type = kBool;
    }
    return type;
}

// and = not {"and" not}
Type type_of_and(Checker& c) {
    Type type = type_of_not(c);
    while (at_keyword(c, "and")) {
        c.tokens.advance();
        type_of_not(c);
        type = kBool;
    }
    return type;
}

// not = "not" not | comparison
Type type_of_not(Checker& c) {
    if (!at_keyword(c, "not")) return type_of_comparison(c);
    Nesting level(c);
    c.tokens.advance();
    type_of_not(c);
    return kBool;
}

// comparison = sum {("==" | "!=" | "<" | ">" | "<=" | ">=") sum}
Type type_of_comparison(Checker& c) {
    Type type = type_of_sum(c);
    while (at_any_symbol(c, {"==", "!=", "<", ">", "<=", ">="})) {
        c.tokens.advance();
        type_of_sum(c);
        type = kBool;
    }
    return type;
}

// sum = product {("+" | "-") product}   ("+" with a text on either side joins texts)
Type type_of_sum(Checker& c) {
    Type type = type_of_product(c);
    while (at_any_symbol(c, {"+", "-"})) {
        bool plus = c.tokens.peek_text() == "+";
        c.tokens.advance();
        Type right = type_of_product(c);
        type = plus && (type == kText || right == kText) ? kText : numeric_result(type, right);
    }
    return type;
}

// product = unary {("*" | "/" | "%") unary}
Type type_of_product(Checker& c) {
    Type type = type_of_unary(c);
    while (at_any_symbol(c, {"*", "/", "%"})) {
        c.tokens.advance();
        type = numeric_result(type, type_of_unary(c));
    }
    return type;
}

// unary = "-" unary | postfix
Type type_of_unary(Checker& c) {
    if (!at_symbol(c, "-")) return type_of_postfix(c);
    Nesting level(c);
    c.tokens.advance();
    return type_of_unary(c);
}

// postfix = primary {"{" expression "}" | "." field}
Type type_of_postfix(Checker& c) {
    lexer::TokenStream& ts = c.tokens;
    Type type = type_of_primary(c);
    for (;;) {
        if (at_symbol(c, "{")) {
            ts.advance();
            type_of_expression(c);
            expect_symbol(c, "}");
            type = kAny;  // elements are not typed
        } else if (at_symbol(c, ".")) {
            ts.advance();
            std::string_view field = ts.peek_text();
            std::string_view file = c.source.file_of_position(ts.current_position());
            ts.advance();
            // A private field is readable only from the file, main or used, that declares it.
            if (field_is_private(c, type, field) && file != record_file(c, type)) {
                report(c, "field '" + std::string(field) + "' of " + std::string(type) +
                              " is private (declared in " + std::string(record_file(c, type)) +
                              ")");
            }
            type = field_type(c, type, field);
        } else {
            return type;
        }
    }
}

// element = expression ["->" expression]; tells whether it was a key -> value pair.
bool check_element(Checker& c, bool first, bool& is_map, bool& mixed) {
    type_of_expression(c);
    bool pair = at_symbol(c, "->");
    if (!first && pair != is_map && !mixed) {
        report(c, "collection literal mixes list elements and key -> value pairs");
        mixed = true;
    }
    if (first) is_map = pair;
    if (pair) {
        c.tokens.advance();
        type_of_expression(c);
    }
    return pair;
}

// collection = "{" [element {"," element}] "}"
// A list of plain elements or a map of key -> value pairs; the kind is set by the first
// element, and a literal that mixes both is reported once (and typed "any", so that the one
// mistake does not also fail the declaration it initialises).
Type type_of_collection(Checker& c) {
    c.tokens.advance();
    bool is_map = false;
    bool mixed = false;
    if (!at_symbol(c, "}")) {
        check_element(c, true, is_map, mixed);
        while (at_symbol(c, ",")) {
            c.tokens.advance();
            check_element(c, false, is_map, mixed);
        }
    }
    expect_symbol(c, "}");
    if (mixed) return kAny;
    return is_map ? kMap : kList;
}

// kplog [. level] ( arguments ): a print used as a value, whose value is an int.
Type type_of_kplog(Checker& c) {
    lexer::TokenStream& ts = c.tokens;
    ts.advance();
    if (at_symbol(c, ".")) {
        ts.advance();
        ts.advance();
    }
    expect_symbol(c, "(");
    check_call_arguments(c, "");
    return kInt;
}

// name: an enum member, a constructor or function call, or a variable.
Type type_of_name(Checker& c) {
    lexer::TokenStream& ts = c.tokens;
    std::string_view name = ts.peek_text();
    Type declared = lookup_type(c, name);
    ts.advance();
    if (is_enum(c, name)) {
        if (at_symbol(c, ".")) {
            ts.advance();
            ts.advance();
        }
        return name;
    }
    if (at_symbol(c, "(")) {
        ts.advance();
        if (is_record(c, name)) {
            check_call_arguments(c, "");  // constructor arguments are not checked
            return name;
        }
        auto it = c.results.find(name);
        Type result = it != c.results.end() ? it->second : builtin_result_type(name);
        check_call_arguments(c, name);
        return result;
    }
    if (declared == kUnknown) {
        report(c, "undeclared identifier: " + std::string(name));
        return kAny;
    }
    return declared;
}

}  // namespace

Type type_of_expression(Checker& c) {
    Nesting level(c);
    return type_of_or(c);
}

// primary = number | text | "true" | "false" | "(" expression ")" | collection | kplog call
//         | name ...
Type type_of_primary(Checker& c) {
    lexer::TokenStream& ts = c.tokens;
    Kind kind = ts.peek_kind();
    std::string_view text = ts.peek_text();
    if (kind == Kind::Num) {
        ts.advance();
        return text.find('.') == std::string_view::npos ? kInt : kFloat;
    }
    if (kind == Kind::Str) {
        ts.advance();  // interpolated parts are not looked into
        return kText;
    }
    if (at_keyword(c, "true") || at_keyword(c, "false")) {
        ts.advance();
        return kBool;
    }
    if (at_symbol(c, "(")) {
        ts.advance();
        Type type = type_of_expression(c);
        expect_symbol(c, ")");
        return type;
    }
    if (at_symbol(c, "{")) return type_of_collection(c);
    if (at_keyword(c, "kplog")) return type_of_kplog(c);
    if (kind == Kind::Id) return type_of_name(c);
    report(c, "unexpected token '" + std::string(text) +
                  "' (kind=" + std::string(lexer::kind_name(kind)) + ")");
    ts.advance();
    return kAny;
}

}  // namespace kelpa::checker
