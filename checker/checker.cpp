// The checker's run: the declaration tables, diagnostics, pass 1 (collect_declarations) and
// pass 2 (check_program) down to single statements. Expressions are in expressions.cpp, the
// built-ins and argument checks in calls.cpp.
#include "checker/checker.h"

#include <string>

#include "checker/context.h"

namespace kelpa::checker {

using lexer::Kind;

// ---- Tokens and diagnostics ------------------------------------------------------------------

bool at_symbol(const Checker& c, std::string_view symbol) {
    return c.tokens.peek_kind() == Kind::Sym && c.tokens.peek_text() == symbol;
}

bool at_keyword(const Checker& c, std::string_view keyword) {
    return c.tokens.peek_kind() == Kind::Kw && c.tokens.peek_text() == keyword;
}

bool at_end(const Checker& c) {
    return c.tokens.cursor >= c.tokens.count;
}

void report(Checker& c, std::string_view message) {
    if (c.gave_up) return;
    std::string line = "[err] [type error] ";
    line += c.source.position_label(c.tokens.current_position());
    line += ": ";
    line += message;
    line += " near ";
    line += c.tokens.peek_text();
    line += "\r\n";
    c.diagnostics.write(line.data(), static_cast<std::streamsize>(line.size()));
    ++c.error_count;
}

void expect_symbol(Checker& c, std::string_view symbol) {
    if (at_symbol(c, symbol)) {
        c.tokens.advance();
        return;
    }
    report(c, "expected '" + std::string(symbol) + "'");
}

void expect_keyword(Checker& c, std::string_view keyword) {
    if (at_keyword(c, keyword)) {
        c.tokens.advance();
        return;
    }
    report(c, "expected keyword '" + std::string(keyword) + "'");
}

Nesting::Nesting(Checker& c) : c_(c) {
    if (++c.nesting <= kMaxNesting || c.gave_up) return;
    report(c, "nesting deeper than " + std::to_string(kMaxNesting) +
                  " levels; the rest of the program is not checked");
    c.gave_up = true;
    c.tokens.cursor = c.tokens.count;
}

// ---- Tables ----------------------------------------------------------------------------------

Type lookup_type(const Checker& c, std::string_view name) {
    auto it = c.symbols.find(name);
    return it == c.symbols.end() ? kUnknown : it->second;
}

void declare(Checker& c, std::string_view name, Type type) {
    c.symbols[name] = type;
}

void declare_function(Checker& c, std::string_view name, Type result) {
    declare(c, name, kFn);
    c.results[name] = result;
}

bool is_record(const Checker& c, std::string_view name) {
    return c.record_files.count(name);
}

std::string_view record_file(const Checker& c, std::string_view name) {
    auto it = c.record_files.find(name);
    return it == c.record_files.end() ? std::string_view() : it->second;
}

static std::string field_key(std::string_view record, std::string_view field) {
    std::string key(record);
    key += '.';
    key += field;
    return key;
}

Type field_type(const Checker& c, std::string_view record, std::string_view field) {
    auto it = c.fields.find(field_key(record, field));
    return it == c.fields.end() ? kUnknown : it->second.type;
}

bool field_is_private(const Checker& c, std::string_view record, std::string_view field) {
    auto it = c.fields.find(field_key(record, field));
    return it != c.fields.end() && it->second.private_;
}

bool is_enum(const Checker& c, std::string_view name) {
    return c.enums.count(name);
}

// ---- Pass 1: declarations --------------------------------------------------------------------

namespace {

// rec Name [ {[private] type field sep} ]   (separators are skipped unread)
void collect_record(Checker& c) {
    lexer::TokenStream& ts = c.tokens;
    ts.advance();
    std::string_view name = ts.peek_text();
    c.record_files.try_emplace(name, c.source.file_of_position(ts.current_position()));
    ts.advance();
    ts.advance();
    while (!at_end(c) && !at_symbol(c, "]")) {
        bool private_ = false;
        if (at_keyword(c, "private")) {
            private_ = true;
            ts.advance();
        }
        Type type = ts.peek_text();
        ts.advance();
        std::string_view field = ts.peek_text();
        ts.advance();
        c.fields.try_emplace(field_key(name, field), FieldInfo{type, private_});
        ts.advance();
    }
    ts.advance();
}

// enum Name [ {member sep} ]
void collect_enum(Checker& c) {
    lexer::TokenStream& ts = c.tokens;
    ts.advance();
    c.enums.insert(ts.peek_text());
    ts.advance();
    ts.advance();
    while (!at_end(c) && !at_symbol(c, "]")) {
        ts.advance();
        ts.advance();
    }
    ts.advance();
}

// fn name ( [type param {, type param}] ) [-> result]
void collect_signature(Checker& c) {
    lexer::TokenStream& ts = c.tokens;
    ts.advance();
    std::string_view name = ts.peek_text();
    ts.advance();
    expect_symbol(c, "(");
    std::vector<Type>& types = c.params[name];
    if (!at_symbol(c, ")")) {
        for (;;) {
            types.push_back(ts.peek_text());
            ts.advance();
            ts.advance();
            if (!at_symbol(c, ",")) break;
            ts.advance();
        }
    }
    expect_symbol(c, ")");
    Type result = kInt;
    if (at_symbol(c, "->")) {
        ts.advance();
        result = ts.peek_text();
        ts.advance();
    }
    declare_function(c, name, result);
}

// Looks at every token of the stream, wherever the keywords stand, and restores the cursor.
void collect_declarations(Checker& c) {
    std::size_t saved = c.tokens.cursor;
    c.tokens.cursor = 1;
    while (!at_end(c)) {
        if (at_keyword(c, "rec")) {
            collect_record(c);
        } else if (at_keyword(c, "enum")) {
            collect_enum(c);
        } else if (at_keyword(c, "fn")) {
            collect_signature(c);
        } else {
            c.tokens.advance();
        }
    }
    c.tokens.cursor = saved;
}

// ---- Pass 2: statements ----------------------------------------------------------------------

void check_statement(Checker& c);

// Reports `message(actual)` when a value of type `actual` may not stand where `expected` is
// declared. The message is built only when it is needed.
template <typename Message>
void check_value(Checker& c, Type expected, Type actual, Message message) {
    if (!types_compatible(expected, actual)) report(c, message(actual));
}

// let type name [= expression] :
void check_let(Checker& c) {
    lexer::TokenStream& ts = c.tokens;
    ts.advance();
    Type type = ts.peek_text();
    ts.advance();
    std::string_view name = ts.peek_text();
    ts.advance();
    declare(c, name, type);  // before the initializer: it may mention the name
    if (at_symbol(c, "=")) {
        ts.advance();
        Type value = type_of_expression(c);
        check_value(c, type, value, [&](Type u) {
            return "let " + std::string(name) + ": declared " + std::string(type) +
                   " but initializer is " + std::string(u);
        });
    }
    expect_symbol(c, ":");
}

// fix name = expression :
void check_fix(Checker& c) {
    lexer::TokenStream& ts = c.tokens;
    ts.advance();
    std::string_view name = ts.peek_text();
    ts.advance();
    expect_symbol(c, "=");
    declare(c, name, type_of_expression(c));
    expect_symbol(c, ":");
}

// give expression :
void check_give(Checker& c) {
    c.tokens.advance();
    Type value = type_of_expression(c);
    check_value(c, c.current_return_type, value, [&](Type u) {
        return "give: function returns " + std::string(c.current_return_type) +
               " but expression is " + std::string(u);
    });
    expect_symbol(c, ":");
}

// kplog [. level] ( arguments ) :
void check_kplog(Checker& c) {
    lexer::TokenStream& ts = c.tokens;
    ts.advance();
    if (at_symbol(c, ".")) {
        ts.advance();
        ts.advance();
    }
    expect_symbol(c, "(");
    check_call_arguments(c, "");
    expect_symbol(c, ":");
}

// loop while condition block | loop name in expression [to expression [step expression]]
// block | loop count block
void check_loop(Checker& c) {
    lexer::TokenStream& ts = c.tokens;
    ts.advance();
    if (at_keyword(c, "while")) {
        ts.advance();
        type_of_expression(c);
    } else if (ts.peek_kind() == Kind::Id && ts.peek_next_text() == "in") {
        std::string_view name = ts.peek_text();
        declare(c, name, kInt);
        ts.advance();
        ts.advance();
        Type source = type_of_expression(c);
        if (at_keyword(c, "to")) {
            ts.advance();
            type_of_expression(c);
            if (at_keyword(c, "step")) {
                ts.advance();
                type_of_expression(c);
            }
        }
        // Iterating a container gives elements of unknown type; a range gives ints.
        if (source == kList || source == kMap || source == kAny) declare(c, name, kAny);
    } else {
        type_of_expression(c);
    }
    check_block(c);
}

// try block catch block
void check_try(Checker& c) {
    c.tokens.advance();
    check_block(c);
    expect_keyword(c, "catch");
    check_block(c);
}

// spawn name ( ) :
void check_spawn(Checker& c) {
    lexer::TokenStream& ts = c.tokens;
    ts.advance();
    std::string_view name = ts.peek_text();
    ts.advance();
    expect_symbol(c, "(");
    expect_symbol(c, ")");
    if (lookup_type(c, name) != kFn) {
        report(c, "spawn: '" + std::string(name) + "' is not a declared function");
    }
    if (param_count(c, name) != 0) {
        report(c, "spawn: " + std::string(name) + "() must take zero arguments");
    }
    expect_symbol(c, ":");
}

// when condition block {or condition block} [else block]
void check_when(Checker& c) {
    c.tokens.advance();
    type_of_expression(c);
    check_block(c);
    while (at_keyword(c, "or")) {
        c.tokens.advance();
        type_of_expression(c);
        check_block(c);
    }
    if (at_keyword(c, "else")) {
        c.tokens.advance();
        check_block(c);
    }
}

// match subject [ {pattern block} [else block] ]
void check_match(Checker& c) {
    lexer::TokenStream& ts = c.tokens;
    ts.advance();
    ts.advance();  // the subject: one token, unchecked
    expect_symbol(c, "[");
    // Stops at the end of the stream too: a truncated match must not spin there.
    while (!at_end(c) && !at_keyword(c, "else") && !at_symbol(c, "]")) {
        type_of_primary(c);
        check_block(c);
    }
    if (at_keyword(c, "else")) {
        ts.advance();
        check_block(c);
    }
    expect_symbol(c, "]");
}

// name = expression :   (an undeclared name is declared with the value's type)
void check_assignment(Checker& c) {
    lexer::TokenStream& ts = c.tokens;
    std::string_view name = ts.peek_text();
    Type declared = lookup_type(c, name);
    ts.advance();
    ts.advance();
    Type value = type_of_expression(c);
    if (declared == kUnknown) {
        declare(c, name, value);
    } else {
        check_value(c, declared, value, [&](Type u) {
            return std::string(name) + " = " + std::string(u) + " but variable declared as " +
                   std::string(declared);
        });
    }
    expect_symbol(c, ":");
}

// expression [= expression] :   (element and field assignments are not checked)
void check_expression_statement(Checker& c) {
    type_of_expression(c);
    if (at_symbol(c, "=")) {
        c.tokens.advance();
        type_of_expression(c);
    }
    expect_symbol(c, ":");
}

void check_statement(Checker& c) {
    const lexer::TokenStream& ts = c.tokens;
    if (ts.peek_kind() == Kind::Kw) {
        std::string_view word = ts.peek_text();
        if (word == "let") return check_let(c);
        if (word == "fix") return check_fix(c);
        if (word == "give") return check_give(c);
        if (word == "stop" || word == "skip" || word == "yield") {
            c.tokens.advance();
            return expect_symbol(c, ":");
        }
        if (word == "kplog") return check_kplog(c);
        if (word == "loop") return check_loop(c);
        if (word == "try") return check_try(c);
        if (word == "spawn") return check_spawn(c);
        if (word == "when") return check_when(c);
        if (word == "match") return check_match(c);
    }
    if (ts.peek_kind() == Kind::Id && ts.peek_next_text() == "=") return check_assignment(c);
    check_expression_statement(c);
}

// fn name ( [type param {, type param}] ) [-> result] block
void check_function(Checker& c) {
    lexer::TokenStream& ts = c.tokens;
    expect_keyword(c, "fn");
    ts.advance();  // the name; its signature is already known from pass 1
    expect_symbol(c, "(");
    if (!at_symbol(c, ")")) {
        for (;;) {
            Type type = ts.peek_text();
            ts.advance();
            declare(c, ts.peek_text(), type);
            ts.advance();
            if (!at_symbol(c, ",")) break;
            ts.advance();
        }
    }
    expect_symbol(c, ")");
    Type result = kInt;
    if (at_symbol(c, "->")) {
        ts.advance();
        result = ts.peek_text();
        ts.advance();
    }
    Type saved = c.current_return_type;
    c.current_return_type = result;
    check_block(c);
    c.current_return_type = saved;
}

// Records were collected in pass 1; only their tokens are stepped over here.
void skip_record(Checker& c) {
    lexer::TokenStream& ts = c.tokens;
    for (int i = 0; i < 3; ++i) ts.advance();
    while (!at_end(c) && !at_symbol(c, "]")) {
        if (at_keyword(c, "private")) ts.advance();
        for (int i = 0; i < 3; ++i) ts.advance();
    }
    ts.advance();
}

void skip_enum(Checker& c) {
    lexer::TokenStream& ts = c.tokens;
    for (int i = 0; i < 3; ++i) ts.advance();
    while (!at_end(c) && !at_symbol(c, "]")) {
        ts.advance();
        ts.advance();
    }
    ts.advance();
}

void check_program(Checker& c) {
    lexer::TokenStream& ts = c.tokens;
    while (!at_end(c)) {
        if (at_keyword(c, "fn")) {
            check_function(c);
        } else if (at_keyword(c, "rec")) {
            skip_record(c);
        } else if (at_keyword(c, "use")) {
            // A directive the preprocessor left alone (say, with two spaces before the name).
            for (int i = 0; i < 3; ++i) ts.advance();
        } else if (at_keyword(c, "enum")) {
            skip_enum(c);
        } else if (at_keyword(c, "start")) {
            ts.advance();
            Type saved = c.current_return_type;
            c.current_return_type = kInt;
            check_block(c);
            c.current_return_type = saved;
        } else {
            check_statement(c);  // statements may stand at the top level
        }
    }
}

}  // namespace

// [ {statement} ]
void check_block(Checker& c) {
    Nesting level(c);
    expect_symbol(c, "[");
    while (!at_end(c) && !at_symbol(c, "]")) check_statement(c);
    expect_symbol(c, "]");
}

int check(const lexer::Source& source, lexer::TokenStream& tokens, std::ostream& diagnostics) {
    Checker c{source, tokens, diagnostics};
    tokens.cursor = 1;
    register_builtins(c);
    collect_declarations(c);
    check_program(c);
    return c.error_count;
}

}  // namespace kelpa::checker
