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

namespace {

// Only a text literal can hold a line break; standing where a name belongs it must not split
// the line it is copied into, so CR and LF are written as escapes.
std::string one_line(std::string_view raw) {
    std::string text;
    for (char c : raw) {
        if (c == '\n') {
            text += "\\n";
        } else if (c == '\r') {
            text += "\\r";
        } else {
            text += c;
        }
    }
    return text;
}

}  // namespace

std::string take_text(Context& ctx) {
    std::string text = one_line(ctx.tokens.peek_text());
    ctx.tokens.advance();
    return text;
}

void report(Context& ctx, std::string_view message) {
    // Once the nesting limit has stopped the parse, the unwinding reports nothing more.
    if (ctx.too_deep) return;
    ctx.err << "[err] irgen: " << message << "\r\n";
}

void report_unlowerable(Context& ctx, std::string_view message) {
    report(ctx, message);
    ctx.unlowerable = true;
}

namespace {

bool is_type_keyword(std::string_view word) {
    for (std::string_view type : {"int", "float", "text", "bool", "list", "map", "any", "var"}) {
        if (word == type) return true;
    }
    return false;
}

void report_not_a_name(Context& ctx, std::string_view what) {
    std::string message = "'";
    message.append(one_line(ctx.tokens.peek_text())).append("' cannot name a ").append(what);
    message.append(" at pos ").append(std::to_string(ctx.tokens.cursor));
    report_unlowerable(ctx, message);
}

}  // namespace

std::string take_name(Context& ctx, std::string_view what) {
    if (ctx.tokens.peek_kind() != Kind::Id) report_not_a_name(ctx, what);
    return take_text(ctx);
}

std::string take_type(Context& ctx) {
    bool type_word = ctx.tokens.peek_kind() == Kind::Kw && is_type_keyword(ctx.tokens.peek_text());
    if (!type_word && ctx.tokens.peek_kind() != Kind::Id) report_not_a_name(ctx, "type");
    return take_text(ctx);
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

void check_field_owner(Context& ctx, bool untyped, const std::string& field) {
    if (!untyped || ctx.ambiguous_fields.count(field) == 0) return;
    report(ctx, "more than one record declares field '" + field +
                    "'; declare the value with its record type to read it, at pos " +
                    std::to_string(ctx.tokens.cursor));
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

void note_declared(Context& ctx, const std::string& name) {
    if (name != "none") return;
    (ctx.in_function ? ctx.none_local : ctx.none_global) = true;
}

bool none_is_variable(const Context& ctx) {
    return ctx.none_global || (ctx.in_function && ctx.none_local);
}

namespace {

void declare_var(Context& ctx, const std::string& name, const std::string& type) {
    ctx.var_types.insert_or_assign(name, type);
    note_declared(ctx, name);
}

// ---- Top-level items -----------------------------------------------------------------------

// function = "fn" name "(" [type name ("," type name)*] ")" ["->" type] block
void parse_function(Context& ctx) {
    expect_keyword(ctx, "fn");
    std::string name = take_name(ctx, "function");
    ctx.in_function = true;
    ctx.none_local = false;
    expect_symbol(ctx, "(");
    std::vector<std::pair<std::string, std::string>> params;  // (type, name)
    if (!at_symbol(ctx, ")")) {
        while (true) {
            std::string type = take_type(ctx);
            std::string param = take_name(ctx, "parameter");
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
        result = take_type(ctx);
    }
    emit(ctx, "fn " + name + " " + result);
    for (const auto& [type, param] : params) emit(ctx, "param " + type + " " + param);
    ctx.try_depth = 0;
    ctx.last_pos_line = -1;
    parse_block(ctx);
    emit(ctx, "RETN");
    emit(ctx, "end");
    ctx.in_function = false;
}

// main_block = "start" block
void parse_main_block(Context& ctx) {
    ctx.tokens.advance();
    emit(ctx, "main");
    ctx.try_depth = 0;
    ctx.last_pos_line = -1;
    parse_block(ctx);
    emit(ctx, "HALT");
    emit(ctx, "end");
}

// record = "rec" name "[" (["private"] type name ":")* "]"
void parse_record(Context& ctx) {
    ctx.tokens.advance();
    std::string name = take_name(ctx, "record");  // already known from collect_declarations
    expect_symbol(ctx, "[");
    std::vector<std::string> fields;  // "type name"
    while (!at_symbol(ctx, "]") && !at_end(ctx)) {
        if (at_keyword(ctx, "private")) ctx.tokens.advance();  // leaves no trace in the IR
        std::string type = take_type(ctx);
        fields.push_back(type + " " + take_name(ctx, "field"));
        expect_symbol(ctx, ":");
    }
    expect_symbol(ctx, "]");
    emit(ctx, "REC " + name + " " + std::to_string(fields.size()));
    for (const auto& field : fields) emit(ctx, "RFIELD " + field);
}

// enum = "enum" name "[" (variant ":")* "]"
void parse_enum(Context& ctx) {
    ctx.tokens.advance();
    std::string name = take_name(ctx, "enum");  // numbered already by collect_declarations
    expect_symbol(ctx, "[");
    std::vector<std::string> variants;
    while (!at_symbol(ctx, "]") && !at_end(ctx)) {
        variants.push_back(take_name(ctx, "variant"));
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
    std::string type = take_type(ctx);
    std::string name = take_name(ctx, "variable");
    declare_var(ctx, name, type);  // before the initializer, which may already use the name
    std::string_view flag = "1";
    if (at_symbol(ctx, "=")) {
        ctx.tokens.advance();
        parse_expression(ctx);
    } else {
        flag = "0";
        emit(ctx, type == "list"                         ? "LIST 0"
                  : type == "map"                        ? "MAP 0"
                  : type == "text"                       ? "STR "
                  : ctx.record_names.count(type) != 0 ? "CONST none"
                                                         : "CONST 0");
    }
    emit(ctx, "DECL " + type + " " + name + " " + std::string(flag));
    expect_symbol(ctx, ":");
}

// fix = "fix" name "=" expression ":"
void parse_fix(Context& ctx) {
    ctx.tokens.advance();
    std::string name = take_name(ctx, "variable");
    expect_symbol(ctx, "=");
    parse_expression(ctx);
    note_declared(ctx, name);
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

// spawn = "spawn" name "(" arguments ")" ":"
// The arguments are evaluated now, in the spawning code, and handed to the coroutine.
void parse_spawn(Context& ctx) {
    ctx.tokens.advance();
    std::string name = take_name(ctx, "function");
    ctx.in_function = true;
    ctx.none_local = false;
    expect_symbol(ctx, "(");
    int count = parse_args(ctx);
    emit(ctx, count == 0 ? "SPAWN " + name : "SPAWN " + name + " " + std::to_string(count));
    expect_symbol(ctx, ":");
}

// yield = "yield" ":"
void parse_yield(Context& ctx) {
    ctx.tokens.advance();
    emit(ctx, "YIELD");
    expect_symbol(ctx, ":");
}

// target_statement = name accessor+ ["=" expression] ":"
// accessor = "." field | "{" expression "}"
// Every accessor but the last reads its field or element; the last one is written when "="
// follows, else read and dropped. So `p.x = 1:`, `xs{0} = 1:`, `grid{1}{0} = 9:` and
// `shop.items{0} = it:` all store where they say. Only the first field names the variable's
// record type; deeper fields are found by the code generator from the field and the value.
void parse_target_statement(Context& ctx, bool first_is_field) {
    std::string name = take_text(ctx);
    std::string record(var_type(ctx, name));
    emit(ctx, "LOAD " + name);
    bool field = first_is_field;
    bool first = true;
    bool after_element = false;
    while (true) {
        std::string field_name;
        if (field) {
            ctx.tokens.advance();  // "."
            // Untyped: a loop variable at the first level, an element after an index.
            bool untyped =
                record == "~" && (after_element || (first && ctx.loop_variables.count(name) != 0));
            field_name = std::string(ctx.tokens.peek_text());
            check_field_owner(ctx, untyped, field_name);
            field_name = take_text(ctx);
        } else {
            expect_symbol(ctx, "{");
            parse_expression(ctx);
            expect_symbol(ctx, "}");
        }
        bool more = at_symbol(ctx, ".") || at_symbol(ctx, "{");
        if (!more && at_symbol(ctx, "=")) {
            ctx.tokens.advance();
            parse_expression(ctx);
            emit(ctx, field ? "FSET " + record + " " + field_name : "SETIDX");
            break;
        }
        emit(ctx, field ? "FGET " + record + " " + field_name : "INDEX");
        if (!more) {
            emit(ctx, "POP");
            break;
        }
        record.assign(1, '~');  // deeper fields: the code generator finds the record
        after_element = !field;
        first = false;
        field = at_symbol(ctx, ".");
    }
    expect_symbol(ctx, ":");
}

// assignment = name "=" expression ":"
void parse_assignment(Context& ctx) {
    std::string name = take_text(ctx);
    ctx.tokens.advance();  // "="
    parse_expression(ctx);
    note_declared(ctx, name);  // a first assignment declares the name
    emit(ctx, "STORE " + name);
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

// A "POS" line for the statement at the cursor, unless the last one names the same line.
void note_position(Context& ctx) {
    const lexer::Source& source = *ctx.positions;
    // Line k of the combined text is entry k of the line map.
    std::int64_t entry = source.line_of(ctx.tokens.current_position());
    const lexer::LineMap& map = source.line_map;
    if (entry < 0 || static_cast<std::size_t>(entry) >= map.lines.size()) return;
    if (entry == ctx.last_pos_line) return;
    ctx.last_pos_line = entry;
    auto at = static_cast<std::size_t>(entry);
    emit(ctx, "POS " + std::to_string(map.lines[at]) + " " + std::to_string(map.files[at]));
}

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
    if (ctx.positions != nullptr && !at_end(ctx)) note_position(ctx);
    if (ctx.tokens.peek_kind() == Kind::Kw) {
        for (const auto& statement : kKeywordStatements) {
            if (ctx.tokens.peek_text() == statement.keyword) return statement.parse(ctx);
        }
    }
    if (ctx.tokens.peek_kind() == Kind::Id) {
        // Only the next token's text decides, whatever its kind.
        std::string_view next = ctx.tokens.peek_next_text();
        if (next == ".") return parse_target_statement(ctx, true);
        if (next == "=") return parse_assignment(ctx);
        if (next == "{") return parse_target_statement(ctx, false);
    }
    parse_expression_statement(ctx);
}

// program = (function | main_block | record | enum | leftover_use | statement)*
namespace {

// Walks the whole stream once for `rec` and `enum` declarations, taking their tokens as
// parse_record and parse_enum will, and notes the record names and the enum variants. A name
// declared twice numbers the variants of both declarations in one sequence, the first entry
// of a variant name giving its number.
void collect_declarations(Context& ctx) {
    lexer::TokenStream& t = ctx.tokens;
    std::unordered_map<std::string, std::string> owners;  // field -> first record declaring it
    auto at = [&](std::string_view symbol) {
        return t.peek_kind() == Kind::Sym && t.peek_text() == symbol;
    };
    while (t.cursor < t.count) {
        bool is_rec = at_keyword(ctx, "rec");
        if (!is_rec && !at_keyword(ctx, "enum")) {
            t.advance();
            continue;
        }
        t.advance();
        std::string name(t.peek_text());
        t.advance();
        if (is_rec) {
            ctx.record_names.insert(name);
            // The fields as parse_record takes them: [private] type name ":".
            if (at("[")) t.advance();
            while (!at("]") && t.cursor < t.count) {
                if (at_keyword(ctx, "private")) t.advance();
                t.advance();  // the type
                auto [seen, first] = owners.try_emplace(std::string(t.peek_text()), name);
                if (!first && seen->second != name) ctx.ambiguous_fields.insert(seen->first);
                t.advance();
                if (at(":")) t.advance();
            }
            continue;
        }
        EnumVariants& known = ctx.enums[name];
        if (at("[")) t.advance();
        while (!at("]") && t.cursor < t.count) {
            known.indexes.try_emplace(std::string(t.peek_text()), known.count++);
            t.advance();
            if (at(":")) t.advance();
        }
    }
    t.cursor = 1;
}

}  // namespace

std::optional<std::string> lower_program(lexer::TokenStream tokens, std::ostream& out,
                                         std::ostream& err, const lexer::Source* positions) {
    Context ctx(std::move(tokens), out, err);
    if (positions != nullptr) {
        ctx.positions = positions;
        const std::vector<std::string>& names = positions->line_map.file_names;
        for (std::size_t i = 0; i < names.size(); ++i) {
            // A name with a line break cannot stand on one line; such a file stays unnamed.
            if (names[i].find_first_of("\r\n") != std::string::npos) continue;
            emit(ctx, "SOURCE " + std::to_string(i) + " " + names[i]);
        }
    }
    collect_declarations(ctx);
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
    if (ctx.unlowerable) return "irgen: the program cannot be lowered (see above)";
    return std::nullopt;
}

}  // namespace kelpa::irgen
