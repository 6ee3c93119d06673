// Top-level items (functions, the main block, records, enums), blocks, the statement
// dispatcher and the simple statements, plus the output, label and diagnostic helpers.
//
// Design: there is no syntax tree. Each parse_* function consumes the tokens of one construct
// and writes that construct's IR lines as it recognises them, in source order. Syntax errors
// are reported on the error stream and parsing goes on; rejecting bad programs is the checker's
// job. Every loop stops at the end of the token stream, so truncated input cannot hang.
#include <string>

#include "ir/ir.h"
#include "irgen/context.h"
#include "irgen/irgen.h"

namespace kelpa::irgen {

using lexer::Kind;

// ---- Output, labels, tokens and diagnostics ----------------------------------------------

void emit(Context& ctx, std::string_view line) {
    ir::write_line(ctx.out, line);
}

std::int64_t new_label(Context& ctx) {
    return ctx.next_label++;
}

std::string label_ref(std::int64_t label) {
    return ".L" + std::to_string(label);
}

void place_label(Context& ctx, std::int64_t label) {
    emit(ctx, label_ref(label));
}

void emit_trypops(Context& ctx, int count) {
    for (int i = 0; i < count; ++i) emit(ctx, "TRYPOP");
}

bool at_symbol(const Context& ctx, std::string_view symbol) {
    return ctx.tokens.peek_kind() == Kind::Sym && ctx.tokens.peek_text() == symbol;
}

bool at_keyword(const Context& ctx, std::string_view keyword) {
    return ctx.tokens.peek_kind() == Kind::Kw && ctx.tokens.peek_text() == keyword;
}

bool at_end(const Context& ctx) {
    return ctx.tokens.cursor >= ctx.tokens.count;
}

std::string take_text(Context& ctx) {
    // Only a text literal can hold a line break; standing where a name belongs it must not
    // split the IR line it is copied into, so CR and LF are written as escapes.
    std::string text;
    for (char c : ctx.tokens.peek_text()) {
        if (c == '\n') {
            text += "\\n";
        } else if (c == '\r') {
            text += "\\r";
        } else {
            text += c;
        }
    }
    ctx.tokens.advance();
    return text;
}

void report(Context& ctx, std::string_view message) {
    // Once the nesting limit has stopped the parse, the unwinding reports nothing more.
    if (ctx.too_deep) return;
    ctx.err << "[err] irgen: " << message << "\r\n";
}

namespace {

// "expected <quote>'<name>' at pos <cursor> got <current text>", where the quote is empty for a
// symbol and "kw " for a keyword.
void report_expected(Context& ctx, std::string_view quote, std::string_view name) {
    std::string message = "expected ";
    message.append(quote).append("'").append(name).append("' at pos ");
    message.append(std::to_string(ctx.tokens.cursor)).append(" got ");
    message.append(ctx.tokens.peek_text());
    report(ctx, message);
}

}  // namespace

void expect_symbol(Context& ctx, std::string_view symbol) {
    if (at_symbol(ctx, symbol)) {
        ctx.tokens.advance();
    } else {
        report_expected(ctx, "", symbol);
    }
}

void expect_keyword(Context& ctx, std::string_view keyword) {
    if (at_keyword(ctx, keyword)) {
        ctx.tokens.advance();
    } else {
        report_expected(ctx, "kw ", keyword);
    }
}

std::string_view var_type(const Context& ctx, const std::string& name) {
    auto found = ctx.var_types.find(name);
    return found == ctx.var_types.end() ? std::string_view("~") : found->second;
}

Nesting::Nesting(Context& ctx) : ctx_(ctx) {
    if (++ctx.nesting > kMaxNesting && !ctx.too_deep) {
        ctx.too_deep = true;
        ctx.too_deep_at = ctx.tokens.cursor;
    }
    if (ctx.too_deep) ctx.tokens.cursor = ctx.tokens.count;
}

namespace {

void declare_var(Context& ctx, const std::string& name, const std::string& type) {
    ctx.var_types.insert_or_assign(name, type);
}

// ---- Top-level items -----------------------------------------------------------------------

// function = "fn" name "(" [type name ("," type name)*] ")" ["->" type] block
void parse_function(Context& ctx) {
    expect_keyword(ctx, "fn");
    std::string name = take_text(ctx);
    expect_symbol(ctx, "(");
    std::vector<std::pair<std::string, std::string>> params;  // (type, name)
    if (!at_symbol(ctx, ")")) {
        while (true) {
            std::string type = take_text(ctx);
            std::string param = take_text(ctx);
            declare_var(ctx, param, type);
            params.emplace_back(std::move(type), std::move(param));
            if (!at_symbol(ctx, ",")) break;
            ctx.tokens.advance();
        }
    }
    expect_symbol(ctx, ")");
    std::string result = "int";
    if (at_symbol(ctx, "->")) {
        ctx.tokens.advance();
        result = take_text(ctx);
    }
    emit(ctx, "fn " + name + " " + result);
    for (const auto& [type, param] : params) emit(ctx, "param " + type + " " + param);
    ctx.try_depth = 0;
    parse_block(ctx);
    emit(ctx, "RETN");
    emit(ctx, "end");
}

// main_block = "start" block
void parse_main_block(Context& ctx) {
    ctx.tokens.advance();
    emit(ctx, "main");
    ctx.try_depth = 0;
    parse_block(ctx);
    emit(ctx, "HALT");
    emit(ctx, "end");
}

// record = "rec" name "[" (["private"] type name ":")* "]"
void parse_record(Context& ctx) {
    ctx.tokens.advance();
    std::string name = take_text(ctx);
    ctx.record_names.insert(name);  // before the body, as later uses see it
    expect_symbol(ctx, "[");
    std::vector<std::string> fields;  // "type name"
    while (!at_symbol(ctx, "]") && !at_end(ctx)) {
        if (at_keyword(ctx, "private")) ctx.tokens.advance();  // leaves no trace in the IR
        std::string type = take_text(ctx);
        fields.push_back(type + " " + take_text(ctx));
        expect_symbol(ctx, ":");
    }
    expect_symbol(ctx, "]");
    emit(ctx, "REC " + name + " " + std::to_string(fields.size()));
    for (const auto& field : fields) emit(ctx, "RFIELD " + field);
}

// enum = "enum" name "[" (variant ":")* "]"
void parse_enum(Context& ctx) {
    ctx.tokens.advance();
    std::string name = take_text(ctx);
    // A name declared twice numbers the variants of both declarations in one sequence.
    EnumVariants& known = ctx.enums[name];
    expect_symbol(ctx, "[");
    std::vector<std::string> variants;
    while (!at_symbol(ctx, "]") && !at_end(ctx)) {
        std::string variant = take_text(ctx);
        known.indexes.try_emplace(variant, known.count++);  // the first entry of a name counts
        variants.push_back(std::move(variant));
        expect_symbol(ctx, ":");
    }
    expect_symbol(ctx, "]");
    emit(ctx, "ENUM " + name + " " + std::to_string(variants.size()));
    for (const auto& variant : variants) emit(ctx, "EVARIANT " + variant);
}

// A `use` that preprocessing did not replace (no double quote after "use "): skipped.
// leftover_use = "use" any ":"
void parse_leftover_use(Context& ctx) {
    ctx.tokens.advance();
    ctx.tokens.advance();
    expect_symbol(ctx, ":");
}

// ---- Simple statements ---------------------------------------------------------------------

// let = "let" type name ["=" expression] ":"
void parse_let(Context& ctx) {
    ctx.tokens.advance();
    std::string type = take_text(ctx);
    std::string name = take_text(ctx);
    declare_var(ctx, name, type);  // before the initializer, which may already use the name
    std::string_view flag = "1";
    if (at_symbol(ctx, "=")) {
        ctx.tokens.advance();
        parse_expression(ctx);
    } else {
        flag = "0";
        emit(ctx, type == "list"   ? "LIST 0"
                  : type == "map"  ? "MAP 0"
                  : type == "text" ? "STR "
                                   : "CONST 0");
    }
    emit(ctx, "DECL " + type + " " + name + " " + std::string(flag));
    expect_symbol(ctx, ":");
}

// fix = "fix" name "=" expression ":"
void parse_fix(Context& ctx) {
    ctx.tokens.advance();
    std::string name = take_text(ctx);
    expect_symbol(ctx, "=");
    parse_expression(ctx);
    emit(ctx, "FIX " + name);
    expect_symbol(ctx, ":");
}

// give = "give" expression ":"
void parse_give(Context& ctx) {
    ctx.tokens.advance();
    parse_expression(ctx);
    emit_trypops(ctx, ctx.try_depth);  // leave every try opened in this function
    emit(ctx, "RET");
    expect_symbol(ctx, ":");
}

// log_statement = "kplog" ["." level] "(" arguments ")" ":"
void parse_log_statement(Context& ctx) {
    parse_log_call(ctx);
    expect_symbol(ctx, ":");
}

// spawn = "spawn" name "(" ")" ":"
void parse_spawn(Context& ctx) {
    ctx.tokens.advance();
    std::string name = take_text(ctx);
    expect_symbol(ctx, "(");
    expect_symbol(ctx, ")");
    emit(ctx, "SPAWN " + name);
    expect_symbol(ctx, ":");
}

// yield = "yield" ":"
void parse_yield(Context& ctx) {
    ctx.tokens.advance();
    emit(ctx, "YIELD");
    expect_symbol(ctx, ":");
}

// field_statement = name "." field ["=" expression] ":"
void parse_field_statement(Context& ctx) {
    std::string name = take_text(ctx);
    ctx.tokens.advance();  // "."
    std::string field = take_text(ctx);
    std::string record(var_type(ctx, name));
    emit(ctx, "LOAD " + name);
    if (at_symbol(ctx, "=")) {
        ctx.tokens.advance();
        parse_expression(ctx);
        emit(ctx, "FSET " + record + " " + field);
    } else {
        emit(ctx, "FGET " + record + " " + field);
        emit(ctx, "POP");
    }
    expect_symbol(ctx, ":");
}

// assignment = name "=" expression ":"
void parse_assignment(Context& ctx) {
    std::string name = take_text(ctx);
    ctx.tokens.advance();  // "="
    parse_expression(ctx);
    emit(ctx, "STORE " + name);
    expect_symbol(ctx, ":");
}

// element_statement = name "{" expression "}" ["=" expression] ":"
void parse_element_statement(Context& ctx) {
    std::string name = take_text(ctx);
    emit(ctx, "LOAD " + name);
    expect_symbol(ctx, "{");
    parse_expression(ctx);
    expect_symbol(ctx, "}");
    if (at_symbol(ctx, "=")) {
        ctx.tokens.advance();
        parse_expression(ctx);
        emit(ctx, "SETIDX");
    } else {
        emit(ctx, "INDEX");
        emit(ctx, "POP");
    }
    expect_symbol(ctx, ":");
}

// expression_statement = expression ":"
void parse_expression_statement(Context& ctx) {
    parse_expression(ctx);
    emit(ctx, "POP");
    expect_symbol(ctx, ":");
}

// The statements that start with a keyword, in the order they are tried.
struct KeywordStatement {
    std::string_view keyword;
    void (*parse)(Context&);
};
constexpr KeywordStatement kKeywordStatements[] = {
    {"let", parse_let},           {"fix", parse_fix},           {"give", parse_give},
    {"stop", parse_stop_or_skip}, {"skip", parse_stop_or_skip}, {"kplog", parse_log_statement},
    {"loop", parse_loop},         {"try", parse_try},           {"spawn", parse_spawn},
    {"yield", parse_yield},       {"when", parse_when},         {"match", parse_match},
};

}  // namespace

// block = "[" statement* "]"
void parse_block(Context& ctx) {
    Nesting nesting(ctx);
    if (!nesting.ok()) return;
    expect_symbol(ctx, "[");
    while (!at_end(ctx) && !at_symbol(ctx, "]")) parse_statement(ctx);
    expect_symbol(ctx, "]");
}

// statement = keyword_statement | field_statement | assignment | element_statement
//           | expression_statement
void parse_statement(Context& ctx) {
    if (ctx.tokens.peek_kind() == Kind::Kw) {
        for (const auto& statement : kKeywordStatements) {
            if (ctx.tokens.peek_text() == statement.keyword) return statement.parse(ctx);
        }
    }
    if (ctx.tokens.peek_kind() == Kind::Id) {
        // Only the next token's text decides, whatever its kind.
        std::string_view next = ctx.tokens.peek_next_text();
        if (next == ".") return parse_field_statement(ctx);
        if (next == "=") return parse_assignment(ctx);
        if (next == "{") return parse_element_statement(ctx);
    }
    parse_expression_statement(ctx);
}

// program = (function | main_block | record | enum | leftover_use | statement)*
std::optional<std::string> lower_program(lexer::TokenStream tokens, std::ostream& out,
                                         std::ostream& err) {
    Context ctx(std::move(tokens), out, err);
    while (!at_end(ctx)) {
        if (at_keyword(ctx, "fn")) {
            parse_function(ctx);
        } else if (at_keyword(ctx, "start")) {
            parse_main_block(ctx);
        } else if (at_keyword(ctx, "rec")) {
            parse_record(ctx);
        } else if (at_keyword(ctx, "use")) {
            parse_leftover_use(ctx);
        } else if (at_keyword(ctx, "enum")) {
            parse_enum(ctx);
        } else {
            parse_statement(ctx);
        }
    }
    if (ctx.too_deep) {
        return "irgen: nesting deeper than " + std::to_string(kMaxNesting) + " levels at pos " +
               std::to_string(ctx.too_deep_at);
    }
    return std::nullopt;
}

}  // namespace kelpa::irgen
