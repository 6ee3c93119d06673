// Expression typing: one routine per precedence level, loosest first. Each level computes its
// result type from its operands' types by a fixed rule and reports an operator that would
// compute with an address (a list, map, record or text where a number belongs). Primaries
// report undeclared names, calls of nothing, unknown fields and variants, unexpected tokens,
// private fields and literals that cannot be written into a program.
#include <algorithm>
#include <string>

#include "checker/checker.h"
#include "checker/context.h"
#include "ir/builtins.h"

namespace kelpa::checker {

using lexer::Kind;

bool types_compatible(std::string_view expected, std::string_view actual) {
    auto is_open = [](std::string_view t) { return t == kAny || t == kVar; };
    auto is_int_like = [](std::string_view t) { return t == kInt || t == kBool; };
    if (is_open(expected) || is_open(actual)) return true;
    if (expected == actual) return true;
    if (expected == kFloat && actual == kInt) return true;  // widening only, never narrowing
    if (actual == kNone) {
        // none stands for no record: only a record's (or an enum's) name is no type word.
        for (Type word : {kInt, kFloat, kText, kBool, kList, kMap}) {
            if (expected == word) return false;
        }
        return true;
    }
    return is_int_like(expected) && is_int_like(actual);
}

namespace {

bool at_any_symbol(const Checker& c, std::initializer_list<std::string_view> symbols) {
    for (std::string_view s : symbols) {
        if (at_symbol(c, s)) return true;
    }
    return false;
}

bool is_open(Type t) {
    return t == kAny || t == kVar || t == kUnknown;
}

// Arithmetic: a float on either side makes a float; an operand of unknown type (an element,
// a loop variable over a list) may be a float, so the result is unknown too.
Type numeric_result(Type left, Type right) {
    if (left == kFloat || right == kFloat) return kFloat;
    return is_open(left) || is_open(right) ? kAny : kInt;
}

// What a value is, as far as operators care.
enum class Sort { Number, Text, Container, Open };

Sort sort_of(const Checker& c, Type t) {
    if (t == kText) return Sort::Text;
    if (t == kList || t == kMap || is_record(c, t)) return Sort::Container;
    if (t == kInt || t == kFloat || t == kBool || is_enum(c, t)) return Sort::Number;
    return Sort::Open;
}

// Reports an operator whose result would be computed from an address: a list, map or record
// with any operator but "==" and "!=" between two values of one type, a text with anything
// but "+", "==" and "!=" (a text on one side of "+" joins texts, but a container would be
// joined as its address).
void check_operands(Checker& c, std::string_view op, Type left, Type right) {
    Sort l = sort_of(c, left);
    Sort r = sort_of(c, right);
    bool container = l == Sort::Container || r == Sort::Container;
    bool bad;
    if (op == "==" || op == "!=") {
        bad = container && left != right && l != Sort::Open && r != Sort::Open;
    } else if (op == "+") {
        bad = container;
    } else {
        bad = container || l == Sort::Text || r == Sort::Text;
    }
    if (!bad) return;
    report(c, "cannot apply '" + std::string(op) + "' to " + std::string(left) + " and " +
                  std::string(right));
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
        std::string_view op = c.tokens.peek_text();
        c.tokens.advance();
        check_operands(c, op, type, type_of_sum(c));
        type = kBool;
    }
    return type;
}

// sum = product {("+" | "-") product}   ("+" with a text on either side joins texts)
Type type_of_sum(Checker& c) {
    Type type = type_of_product(c);
    while (at_any_symbol(c, {"+", "-"})) {
        std::string_view op = c.tokens.peek_text();
        c.tokens.advance();
        Type right = type_of_product(c);
        check_operands(c, op, type, right);
        // An open operand of `+` may be a text, so even beside a float the sum may be a text.
        if (op == "+" && (type == kText || right == kText)) {
            type = kText;
        } else if (op == "+" && (type == kAny || type == kVar || right == kAny || right == kVar)) {
            type = kAny;
        } else {
            type = numeric_result(type, right);
        }
    }
    return type;
}

// product = unary {("*" | "/" | "%") unary}
Type type_of_product(Checker& c) {
    Type type = type_of_unary(c);
    while (at_any_symbol(c, {"*", "/", "%"})) {
        std::string_view op = c.tokens.peek_text();
        c.tokens.advance();
        Type right = type_of_unary(c);
        check_operands(c, op, type, right);
        type = numeric_result(type, right);
    }
    return type;
}

// unary = "-" unary | postfix
Type type_of_unary(Checker& c) {
    if (!at_symbol(c, "-")) return type_of_postfix(c);
    Nesting level(c);
    c.tokens.advance();
    if (c.tokens.peek_kind() == Kind::Num) c.negated_number = c.tokens.cursor;
    return type_of_unary(c);
}

// A "[" that touches the value before it and closes on its line with no ":" inside reads an
// item the way other languages do: xs[0]. (A block's "[" has a space before it, or holds
// statements.)
void explain_brackets(Checker& c) {
    const lexer::TokenStream& ts = c.tokens;
    std::size_t open = ts.cursor;
    if (c.fixed_position || open < 2) return;
    std::size_t before = open - 1;
    Kind kind = ts.kinds[before];
    std::string_view last = ts.texts[before];
    bool value = kind == Kind::Id || (kind == Kind::Sym && (last == ")" || last == "}"));
    if (!value || ts.positions[before] + last.size() != ts.positions[open]) return;
    std::int64_t line = c.source.line_of(ts.positions[open]);
    int depth = 0;
    for (std::size_t i = open; i < ts.count && c.source.line_of(ts.positions[i]) == line; ++i) {
        if (ts.kinds[i] != Kind::Sym) continue;
        if (ts.texts[i] == ":") return;
        if (ts.texts[i] == "[") ++depth;
        if (ts.texts[i] == "]" && --depth == 0) {
            const std::string& text = *ts.text;
            std::size_t from = ts.positions[open] + 1;
            std::string inside = text.substr(from, ts.positions[i] - from);
            std::string start = kind == Kind::Id ? std::string(last) : "value";
            explain(c, ts.positions[open], "items are read with braces, not brackets",
                    "write " + start + "{" + inside + "}");
            return;
        }
    }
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
            // A text's element is a one-character text; list items are not typed.
            type = type == kText ? kText : kAny;
        } else if (at_symbol(c, ".")) {
            ts.advance();
            type = type_of_field(c, type);
        } else {
            if (at_symbol(c, "[")) explain_brackets(c);
            return type;
        }
    }
}

// element = expression ["->" expression]; tells whether it was a key -> value pair.
bool check_element(Checker& c, bool first, bool& is_map, bool& mixed) {
    Type key = type_of_expression(c);
    bool pair = at_symbol(c, "->");
    // Map keys are texts: any other value would be read as the address of one.
    if (pair && !types_compatible(kText, key)) {
        report(c, "map key must be text but got " + std::string(key));
    }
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
    c.tokens.advance();
    check_log_level(c);
    expect_symbol(c, "(");
    check_call_arguments(c, "");
    return kInt;
}

// Whether std.kp, beside the main file or the tools, declares a function of this name. The
// file is read once per run, and only when a call of an unknown name asks.
bool in_std(Checker& c, std::string_view name) {
    if (!c.std_functions) {
        c.std_functions.emplace();
        std::size_t cut = c.source.main_path.find_last_of("/\\");
        std::string dir = cut == std::string::npos ? "" : c.source.main_path.substr(0, cut);
        lexer::Source library;
        if (!lexer::load_source(lexer::resolve_use_path("std.kp", dir), library)) {
            lexer::TokenStream ts = lexer::tokenize(library.text);
            for (std::size_t i = 1; i + 1 < ts.count; ++i) {
                if (ts.kinds[i] == Kind::Kw && ts.texts[i] == "fn") {
                    c.std_functions->emplace(ts.texts[i + 1]);
                }
            }
        }
    }
    return c.std_functions->count(std::string(name)) != 0;
}

// name: an enum member, a constructor or function call, or a variable.
Type type_of_name(Checker& c) {
    lexer::TokenStream& ts = c.tokens;
    std::string_view name = ts.peek_text();
    Type declared = lookup_type(c, name);
    ts.advance();
    if (is_enum(c, name)) {
        if (!at_symbol(c, ".")) {
            expect_symbol(c, ".");
            return name;
        }
        ts.advance();
        std::string_view variant = ts.peek_text();
        if (ts.peek_kind() != Kind::Id || !has_variant(c, name, variant)) {
            report(c, std::string(name) + " has no variant '" + std::string(variant) + "'");
        }
        if (!at_end(c)) ts.advance();
        return name;
    }
    if (at_symbol(c, "(")) {
        if (!is_callable(c, name)) {
            Report how;
            how.at = ts.positions[ts.cursor - 1];
            if (in_std(c, name)) {
                how.hint = std::string(name) + "() is in std.kp: add use \"std.kp\": at the top of the file";
            }
            report(c, "call to " + std::string(name) +
                          "(): no function, record or built-in has this name", std::move(how));
            ts.advance();
            check_call_arguments(c, "");
            return kAny;
        }
        ts.advance();
        if (is_record(c, name)) {
            check_call_arguments(c, name, true);  // counted, not typed
            return name;
        }
        auto it = c.results.find(name);
        Type result = it != c.results.end() ? it->second : builtin_result_type(name);
        check_call_arguments(c, name);
        return result;
    }
    if (name == "none" && declared == kUnknown) return kNone;
    return type_of_variable(c, name, declared);
}

// A text with no closing quote runs to the end of the file; one whose closing quote is the
// opening quote of a text on a later line is followed there by what was meant to be that
// text's words. Either way the mistake is where the text starts.
void explain_unterminated(Checker& c, std::string_view raw, std::size_t position) {
    const lexer::TokenStream& ts = c.tokens;
    if (c.fixed_position) return;
    bool closed = position + raw.size() + 1 < ts.text->size();
    std::size_t next = ts.cursor + 1;
    bool resumed = raw.find('\n') != std::string_view::npos && next < ts.count &&
                   (ts.kinds[next] == Kind::Id || ts.kinds[next] == Kind::Num ||
                    ts.kinds[next] == Kind::Str);
    if (closed && !resumed) return;
    // Every quote after it pairs with the wrong one, and a text that runs to the end of the
    // file took the rest of the program with it: nothing after it can be checked.
    struct GiveUp {
        Checker& c;
        bool now;
        ~GiveUp() {
            if (now) c.gave_up = true;
        }
    } give_up{c, c.recover};
    explain(c, position, "unterminated text: the closing quote is missing",
            "a text ends at the next \" on its line; write \\\" for a quote inside it");
}

// A text literal's bytes go into the program as they stand, up to its first NUL byte; the
// parts between "${" and "}" are expressions, checked like any other.
Type type_of_text(Checker& c) {
    lexer::TokenStream& ts = c.tokens;
    std::string_view raw = ts.peek_text();
    if (raw.find('\0') != std::string_view::npos) {
        report(c, "a text literal cannot hold a NUL byte");
    }
    std::size_t position = ts.current_position();
    explain_unterminated(c, raw, position);
    ts.advance();
    for (std::size_t open = raw.find("${"); open != std::string_view::npos;) {
        std::size_t close = lexer::interpolation_end(raw, open + 2);
        std::size_t end = close == std::string_view::npos ? raw.size() : close;
        c.parts.push_back(lexer::tokenize(std::string(raw.substr(open + 2, end - open - 2))));
        std::optional<std::size_t> saved_position = c.fixed_position;
        if (!saved_position) c.fixed_position = position;
        std::swap(c.tokens, c.parts.back());
        type_of_expression(c);
        // Tokens the one expression leaves unused would be dropped without a word.
        if (!at_end(c)) report_unexpected(c);
        std::swap(c.tokens, c.parts.back());
        c.fixed_position = saved_position;
        if (close == std::string_view::npos) break;
        open = raw.find("${", close + 1);
    }
    return kText;
}

// An integer literal must fit in a word (the largest negative one is written as "-" and the
// magnitude 9223372036854775808); a number with a point has exactly one.
void check_number(Checker& c, std::string_view text) {
    std::size_t points = static_cast<std::size_t>(std::count(text.begin(), text.end(), '.'));
    if (points > 1) {
        report(c, quoted(text) + " is not a number");
        return;
    }
    bool negated = c.negated_number == c.tokens.cursor;
    c.negated_number = 0;
    if (!lexer::is_float_literal(text) && !lexer::fits_in_a_word(text, negated)) {
        report(c, "integer " + std::string(text) + " does not fit in 64 bits");
    }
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
        check_number(c, text);
        ts.advance();
        return lexer::is_float_literal(text) ? kFloat : kInt;
    }
    if (kind == Kind::Str) return type_of_text(c);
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
    report_unexpected(c);
    return kAny;
}

Type type_of_field(Checker& c, Type value) {
    lexer::TokenStream& ts = c.tokens;
    if (ts.peek_kind() != Kind::Id) {
        take_name(c, "field");  // reported: no record has such a field
        return kAny;
    }
    std::string_view field = ts.peek_text();
    std::string_view file = c.source.file_of_position(ts.current_position());
    if (sort_of(c, value) == Sort::Open) {
        // A value whose record is not known here (an element, a loop variable, a value of an
        // undeclared type): a field that several records place differently has no place.
        if (c.ambiguous_fields.count(field)) {
            report(c, "more than one record declares field '" + std::string(field) +
                          "'; declare the value with its record type to read it");
        }
        ts.advance();
        return kAny;
    }
    Type type = field_type(c, value, field);
    if (type == kUnknown) {
        report(c, std::string(value) + " has no field '" + std::string(field) + "'");
        ts.advance();
        return kAny;
    }
    ts.advance();
    // A private field is readable only from the file, main or used, that declares it.
    if (field_is_private(c, value, field) && file != record_file(c, value)) {
        report(c, "field '" + std::string(field) + "' of " + std::string(value) +
                      " is private (declared in " + std::string(record_file(c, value)) + ")");
    }
    return type;
}

Type type_of_variable(Checker& c, std::string_view name, Type declared) {
    // The name has just been read: the caret goes under it.
    std::optional<std::size_t> at;
    const lexer::TokenStream& ts = c.tokens;
    if (ts.cursor > 1 && ts.cursor - 1 < ts.count && ts.texts[ts.cursor - 1] == name) {
        at = ts.positions[ts.cursor - 1];
    }
    if (declared == kUnknown) {
        report(c, "undeclared identifier: " + std::string(name),
               {DiagnosticKind::Type, "", std::string(foreign_word_hint(name)), at});
        return kAny;
    }
    if (declared == kFn) {
        report(c, quoted(name) + " is a function: call it as " + std::string(name) + "(...)",
               {DiagnosticKind::Type, "", "", at});
        return kAny;
    }
    return declared;
}

}  // namespace kelpa::checker
