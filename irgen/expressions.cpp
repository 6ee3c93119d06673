// Expressions: the precedence chain, primaries, list and map literals and text literals with
// "${...}" interpolation. Every operand's lines come before its operator's line, and each
// complete expression leaves exactly one value on the code generator's stack.
//
// The precedence chain, loosest first (all infix operators associate to the left):
//   expression     = or
//   or             = and ("or" and)*        an "or" directly followed by "[" ends the expression
//   and            = not ("and" not)*
//   not            = "not" not | comparison
//   comparison     = additive (("==" | "!=" | "<" | ">" | "<=" | ">=") additive)*
//   additive       = multiplicative (("+" | "-") multiplicative)*
//   multiplicative = unary (("*" | "/" | "%") unary)*
//   unary          = "-" unary | postfix
//   postfix        = primary ("{" expression "}")*
#include <algorithm>
#include <array>
#include <span>
#include <string>

#include "irgen/context.h"

namespace kelpa::irgen {

using lexer::Kind;

namespace {

// The symbol operators of the three binary levels.
constexpr std::array<std::string_view, 6> kComparisonOps = {"==", "!=", "<", ">", "<=", ">="};
constexpr std::array<std::string_view, 2> kAdditiveOps = {"+", "-"};
constexpr std::array<std::string_view, 3> kMultiplicativeOps = {"*", "/", "%"};

void parse_unary(Context& ctx);
void report_unexpected(Context& ctx);

// One left-associative level of symbol operators: operand (op operand)*, writing "BIN op".
void parse_binary_level(Context& ctx, std::span<const std::string_view> ops,
                        void (*operand)(Context&)) {
    operand(ctx);
    while (ctx.tokens.peek_kind() == Kind::Sym &&
           std::find(ops.begin(), ops.end(), ctx.tokens.peek_text()) != ops.end()) {
        std::string op = take_text(ctx);
        operand(ctx);
        emit(ctx, "BIN " + op);
    }
}

// The short-circuit form shared by "and" (jump when false) and "or" (jump when true): the left
// value stays when the jump is taken, else the right one replaces it; BOOL makes it 0 or 1.
void emit_short_circuit(Context& ctx, std::string_view jump, void (*operand)(Context&)) {
    ctx.tokens.advance();
    std::int64_t done = new_label(ctx);  // drawn before the right operand's labels
    emit(ctx, "DUP");
    emit(ctx, std::string(jump) + " " + label_ref(done));
    emit(ctx, "POP");
    operand(ctx);
    place_label(ctx, done);
    emit(ctx, "BOOL");
}

// multiplicative = unary (("*" | "/" | "%") unary)*
void parse_multiplicative(Context& ctx) {
    parse_binary_level(ctx, kMultiplicativeOps, parse_unary);
}

// additive = multiplicative (("+" | "-") multiplicative)*
void parse_additive(Context& ctx) {
    parse_binary_level(ctx, kAdditiveOps, parse_multiplicative);
}

// comparison = additive (("==" | "!=" | "<" | ">" | "<=" | ">=") additive)*
void parse_comparison(Context& ctx) {
    parse_binary_level(ctx, kComparisonOps, parse_additive);
}

// not = "not" not | comparison
void parse_not(Context& ctx) {
    if (!at_keyword(ctx, "not")) return parse_comparison(ctx);
    Nesting nesting(ctx);
    if (!nesting.ok()) return;
    ctx.tokens.advance();
    parse_not(ctx);
    emit(ctx, "NOT");
}

// and = not ("and" not)*
void parse_and(Context& ctx) {
    parse_not(ctx);
    while (at_keyword(ctx, "and")) emit_short_circuit(ctx, "JF", parse_not);
}

// or = and ("or" and)*, where an "or" followed by "[" starts the next arm of a `when`
void parse_or(Context& ctx) {
    parse_and(ctx);
    while (at_keyword(ctx, "or") && ctx.tokens.peek_next_text() != "[") {
        emit_short_circuit(ctx, "JT", parse_and);
    }
}

// postfix = primary ("{" expression "}" | "." field)*
// A field read after an element or another field (`items{0}.name`, `a.b.c`) names no record
// type: the value's type is known only to the code generator, which finds the record by the
// field and the value. The checker accepts these forms, so they must not be dropped here.
void parse_postfix(Context& ctx) {
    parse_primary(ctx);
    bool after_element = false;
    while (true) {
        if (at_symbol(ctx, "{")) {
            ctx.tokens.advance();
            parse_expression(ctx);
            expect_symbol(ctx, "}");
            emit(ctx, "INDEX");
            after_element = true;
        } else if (at_symbol(ctx, ".")) {
            ctx.tokens.advance();
            check_field_owner(ctx, after_element, std::string(ctx.tokens.peek_text()));
            after_element = false;
            emit(ctx, "FGET ~ " + take_text(ctx));
        } else {
            return;
        }
    }
}

// unary = "-" unary | postfix
void parse_unary(Context& ctx) {
    if (!at_symbol(ctx, "-")) return parse_postfix(ctx);
    Nesting nesting(ctx);
    if (!nesting.ok()) return;
    ctx.tokens.advance();
    if (ctx.tokens.peek_kind() == Kind::Num) ctx.negated_number = ctx.tokens.cursor;
    parse_unary(ctx);
    emit(ctx, "NEG");
}

// collection = "{" [element ("," element)*] "}"   element = expression ["->" expression]
//
// The first element decides between a list and a map. The IR stays balanced when later
// elements disagree: in a map a plain element gets the value 0, in a list the value after
// a "->" is computed (for its effects) and dropped.
void parse_collection(Context& ctx) {
    ctx.tokens.advance();
    std::size_t count = 0;
    bool is_map = false;
    auto element = [&](bool first) {
        parse_expression(ctx);
        ++count;
        bool arrow = at_symbol(ctx, "->");
        if (arrow) {
            ctx.tokens.advance();
            parse_expression(ctx);
        }
        if (first) {
            is_map = arrow;
        } else if (is_map && !arrow) {
            emit(ctx, "CONST 0");
        } else if (!is_map && arrow) {
            emit(ctx, "POP");
        }
    };
    if (!at_symbol(ctx, "}")) element(true);
    while (at_symbol(ctx, ",")) {
        ctx.tokens.advance();
        element(false);
    }
    expect_symbol(ctx, "}");
    emit(ctx, (is_map ? "MAP " : "LIST ") + std::to_string(count));
}

bool has_interpolation(std::string_view raw) {
    return raw.find("${") != std::string_view::npos;
}

// A text literal with "${expression}" parts: the literal pieces and the text form of each
// part, joined by "BIN +" from left to right. A part's expression is tokenized on its own and
// parsed with its own token stream in place of the current one.
void emit_interpolated(Context& ctx, std::string_view raw) {
    bool first = true;
    auto join = [&] {
        if (!first) emit(ctx, "BIN +");
        first = false;
    };
    std::size_t pos = 0;
    while (true) {
        std::size_t open = raw.find("${", pos);
        std::size_t piece_end = open == std::string_view::npos ? raw.size() : open;
        if (piece_end > pos) {
            emit(ctx, "STR " + escape_text(raw.substr(pos, piece_end - pos)));
            join();
        }
        if (open == std::string_view::npos) return;
        std::size_t close = lexer::interpolation_end(raw, open + 2);
        std::size_t expr_end = close == std::string_view::npos ? raw.size() : close;
        pos = close == std::string_view::npos ? raw.size() : close + 1;

        lexer::TokenStream part =
            lexer::tokenize(std::string(raw.substr(open + 2, expr_end - open - 2)));
        std::swap(ctx.tokens, part);
        parse_expression(ctx);
        // Tokens the expression leaves unused (`${a b}`) would be lost without a word.
        if (ctx.tokens.cursor < ctx.tokens.count) report_unexpected(ctx);
        std::swap(ctx.tokens, part);
        emit(ctx, "TOSTR");
        join();
    }
}

// A text literal: one STR line, or the interpolated form.
void parse_text_literal(Context& ctx) {
    std::string raw(ctx.tokens.peek_text());
    if (raw.find('\0') != std::string::npos) {
        // Texts end at their first NUL byte, and the assembler rejects one inside a string.
        report_unlowerable(ctx, "a text literal cannot hold a NUL byte at pos " +
                                    std::to_string(ctx.tokens.cursor));
    }
    ctx.tokens.advance();
    if (has_interpolation(raw)) {
        emit_interpolated(ctx, raw);
    } else {
        emit(ctx, "STR " + escape_text(raw));
    }
}

void report_unexpected(Context& ctx) {
    report(ctx, "unexpected '" + std::string(ctx.tokens.peek_text()) +
                    "' (kind=" + std::string(lexer::kind_name(ctx.tokens.peek_kind())) +
                    ") at pos " + std::to_string(ctx.tokens.cursor));
    ctx.tokens.advance();
}

// name_primary = enum "." variant | name "(" arguments ")" | name "." field | name
void parse_name(Context& ctx) {
    std::string name = take_text(ctx);
    auto known_enum = ctx.enums.find(name);
    if (known_enum != ctx.enums.end()) {
        expect_symbol(ctx, ".");
        std::string variant = take_text(ctx);
        auto index = known_enum->second.indexes.find(variant);
        emit(ctx, "CONST " + std::to_string(
                                 index == known_enum->second.indexes.end() ? 0 : index->second));
        return;
    }
    if (at_symbol(ctx, "(")) {
        ctx.tokens.advance();
        int count = parse_args(ctx);
        if (ctx.record_names.count(name) != 0) {
            emit(ctx, "NEW " + name);
        } else {
            emit(ctx, "CALL " + name + " " + std::to_string(count));
        }
        return;
    }
    if (at_symbol(ctx, ".")) {
        ctx.tokens.advance();
        std::string_view record = var_type(ctx, name);
        check_field_owner(ctx, record == "~" && ctx.loop_variables.count(name) != 0,
                          std::string(ctx.tokens.peek_text()));
        std::string field = take_text(ctx);
        emit(ctx, "LOAD " + name);
        emit(ctx, "FGET " + std::string(record) + " " + field);
        return;
    }
    // `none`, the value of no record, unless the program named a variable so.
    if (name == "none" && !none_is_variable(ctx)) {
        emit(ctx, "CONST none");
        return;
    }
    emit(ctx, "LOAD " + name);
}

}  // namespace

void parse_number(Context& ctx, bool negative) {
    std::string_view text = ctx.tokens.peek_text();
    // the sign is this call's (a pattern) or a unary minus's, which emits its own NEG
    bool after_minus = negative || ctx.negated_number == ctx.tokens.cursor;
    ctx.negated_number = 0;
    std::size_t points = static_cast<std::size_t>(std::count(text.begin(), text.end(), '.'));
    if (points > 1) {
        // The assembler reads no such float.
        std::string message = "'";
        message.append(text).append("' is not a number at pos ");
        report_unlowerable(ctx, message + std::to_string(ctx.tokens.cursor));
    } else if (!lexer::is_float_literal(text) && !lexer::fits_in_a_word(text, after_minus)) {
        // The assembler would keep only the low 64 bits and the program would run with
        // some other number.
        report_unlowerable(ctx, "integer " + std::string(text) +
                                    " does not fit in 64 bits at pos " +
                                    std::to_string(ctx.tokens.cursor));
    }
    emit(ctx,
         (lexer::is_float_literal(text) ? "CONSTF " : "CONST ") +
             std::string(negative ? "-" : "") + take_text(ctx));
}

// expression = or
void parse_expression(Context& ctx) {
    Nesting nesting(ctx);
    if (!nesting.ok()) return;
    parse_or(ctx);
}

// primary = number | text | "true" | "false" | "(" expression ")" | collection | log_call
//         | name_primary
void parse_primary(Context& ctx) {
    Kind kind = ctx.tokens.peek_kind();
    if (kind == Kind::Num) {
        parse_number(ctx, false);
    } else if (kind == Kind::Str) {
        parse_text_literal(ctx);
    } else if (at_keyword(ctx, "true") || at_keyword(ctx, "false")) {
        emit(ctx, "CONST " + take_text(ctx));
    } else if (at_symbol(ctx, "(")) {
        ctx.tokens.advance();
        parse_expression(ctx);
        expect_symbol(ctx, ")");
    } else if (at_symbol(ctx, "{")) {
        parse_collection(ctx);
    } else if (at_keyword(ctx, "kplog")) {
        // LOG pushes nothing; as a value the call gives 0, so the stack stays balanced.
        parse_log_call(ctx);
        emit(ctx, "CONST 0");
    } else if (kind == Kind::Id) {
        parse_name(ctx);
    } else {
        report_unexpected(ctx);
    }
}

// arguments = [expression ("," expression)*] ")"      (the "(" is already consumed)
int parse_args(Context& ctx) {
    int count = 0;
    if (!at_symbol(ctx, ")")) {
        parse_expression(ctx);
        ++count;
        while (at_symbol(ctx, ",")) {
            ctx.tokens.advance();
            parse_expression(ctx);
            ++count;
        }
    }
    expect_symbol(ctx, ")");
    return count;
}

// log_call = "kplog" ["." level] "(" arguments ")"
void parse_log_call(Context& ctx) {
    ctx.tokens.advance();
    std::string level = "info";
    if (at_symbol(ctx, ".")) {
        ctx.tokens.advance();
        level = take_text(ctx);  // free text; the code generator gives err and warn meaning
    }
    expect_symbol(ctx, "(");
    int count = parse_args(ctx);
    emit(ctx, "LOG " + level + " " + std::to_string(count));
}

// The STR operand for a literal's raw text: backslashes doubled (so that the code generator
// decodes the source's own escapes) and raw line breaks and tabs written as escapes, so that
// an IR line never breaks.
std::string escape_text(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    for (char c : raw) {
        switch (c) {
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\\':
                out += "\\\\";
                break;
            default:
                out += c;
        }
    }
    return out;
}

}  // namespace kelpa::irgen
