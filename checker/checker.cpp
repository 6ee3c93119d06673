// The checker's run: the declaration tables, diagnostics, pass 1 (collect_declarations) and
// pass 2 (check_program) down to single statements. Expressions are in expressions.cpp, the
// built-ins and argument checks in calls.cpp.
#include "checker/checker.h"

#include <algorithm>
#include <iterator>
#include <sstream>
#include <string>
#include <unordered_set>

#include "checker/context.h"
#include "ir/builtins.h"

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
    if (c.gave_up || c.quiet) return;
    std::string line = "[err] [type error] ";
    line += c.source.position_label(c.fixed_position.value_or(c.tokens.current_position()));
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

namespace {

// The type words of the language; any other name may be a record's or an enum's.
constexpr std::string_view kTypeKeywords[] = {"int",  "float", "text", "bool",
                                              "list", "map",   "any",  "var"};

// Symbols that close or continue the construct around a missing name: they are left for the
// caller's own expectation, so that one mistake gives one diagnostic.
bool at_closing_symbol(const Checker& c) {
    for (std::string_view s : {")", "(", ",", ":", "[", "]", "=", "->"}) {
        if (at_symbol(c, s)) return true;
    }
    return false;
}

void report_not_a_name(Checker& c, std::string_view what) {
    std::string_view text = c.tokens.peek_text();
    if (c.tokens.peek_kind() == Kind::Kw) {
        report(c, quoted(text) + " is a keyword and cannot name a " + std::string(what));
    } else {
        report(c, quoted(text) + " is not a name and cannot name a " + std::string(what));
    }
    if (!at_end(c) && !at_closing_symbol(c)) c.tokens.advance();
}

}  // namespace

std::string_view take_name(Checker& c, NameRole role) {
    std::string_view text = c.tokens.peek_text();
    if (c.tokens.peek_kind() != Kind::Id) {
        report_not_a_name(c, role);
        return text;
    }
    // `none` is the value of no record wherever no variable takes the name; a function, record
    // or enum called so would make `none` mean two things in one place.
    if (text == kNone && (role == "function" || role == "record" || role == "enum")) {
        report(c, quoted(text) + " is the value of no record and cannot name " +
                      (role == "enum" ? "an " : "a ") + std::string(role));
    }
    c.tokens.advance();
    return text;
}

Type take_type(Checker& c) {
    std::string_view text = c.tokens.peek_text();
    bool type_word = c.tokens.peek_kind() == Kind::Kw &&
                     std::find(std::begin(kTypeKeywords), std::end(kTypeKeywords), text) !=
                         std::end(kTypeKeywords);
    if (!type_word && c.tokens.peek_kind() != Kind::Id) {
        report_not_a_name(c, "type");
        return kAny;
    }
    // Reported in pass 2 only, when every record and enum of the program is known.
    if (!type_word && !is_record(c, text) && !is_enum(c, text)) {
        report(c, "unknown type " + quoted(text) + ": no record or enum has this name");
    }
    c.tokens.advance();
    return text;
}

Nesting::Nesting(Checker& c) : c_(c) {
    if (++c.nesting <= kMaxNesting || c.gave_up) return;
    report(c, "nesting deeper than " + std::to_string(kMaxNesting) +
                  " levels; the rest of the program is not checked");
    c.gave_up = true;
    c.tokens.cursor = c.tokens.count;
}

void check_log_level(Checker& c) {
    if (!at_symbol(c, ".")) return;
    c.tokens.advance();
    if (c.tokens.peek_kind() == Kind::Kw) {
        c.tokens.advance();
    } else {
        take_name(c, "log level");
    }
}

// ---- Tables ----------------------------------------------------------------------------------

Type lookup_type(const Checker& c, std::string_view name) {
    if (c.in_function) {
        auto local = c.locals.find(name);
        if (local != c.locals.end()) return local->second;
    }
    auto it = c.symbols.find(name);
    return it == c.symbols.end() ? kUnknown : it->second;
}

void declare(Checker& c, std::string_view name, Type type) {
    (c.in_function ? c.locals : c.symbols)[name] = type;
    if (!c.in_function && c.global_names != nullptr) c.global_names->push_back(name);
}

void declare_function(Checker& c, std::string_view name, Type result) {
    c.symbols[name] = kFn;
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

bool has_variant(const Checker& c, std::string_view enum_name, std::string_view variant) {
    return c.variants.count(field_key(enum_name, variant));
}

bool is_callable(const Checker& c, std::string_view name) {
    return c.params.count(name) || is_record(c, name) || ir::find_builtin(name) != nullptr;
}

// ---- Declarations of records, enums and function signatures -------------------------------

namespace {

// Parses a record or enum body up to and including its "]": `item` reads one entry. An entry
// that consumes nothing ends the body (the "]" is then reported missing), and so does a
// keyword that starts a top-level item: a broken header must not swallow the program.
template <typename Item>
void parse_body(Checker& c, Item item) {
    expect_symbol(c, "[");
    while (!at_end(c) && !at_symbol(c, "]")) {
        if (at_keyword(c, "fn") || at_keyword(c, "start") || at_keyword(c, "rec") ||
            at_keyword(c, "enum")) {
            break;
        }
        std::size_t before = c.tokens.cursor;
        item();
        if (c.tokens.cursor == before) break;
    }
    expect_symbol(c, "]");
}

// rec Name [ {[private] type field :} ]
// Pass 1 (`collect`) enters the first declaration of each record into the tables; pass 2
// reports what is wrong with each declaration, a repeated one included.
void parse_record(Checker& c, bool collect) {
    lexer::TokenStream& ts = c.tokens;
    ts.advance();
    std::size_t position = ts.current_position();
    std::string_view name = take_name(c, "record");
    bool first = collect
                     ? c.record_files.try_emplace(name, c.source.file_of_position(position)).second
                     : c.checked_records.insert(name).second;
    if (!first) report(c, "record " + std::string(name) + " is already declared");
    std::unordered_set<std::string_view> seen;
    std::size_t count = 0;
    parse_body(c, [&] {
        bool private_ = false;
        if (at_keyword(c, "private")) {
            private_ = true;
            ts.advance();
        }
        Type type = take_type(c);
        std::string_view field = take_name(c, "field");
        if (!seen.insert(field).second) {
            report(c, "field '" + std::string(field) + "' of " + std::string(name) +
                          " is already declared");
        }
        if (collect && first) {
            c.fields.try_emplace(field_key(name, field), FieldInfo{type, private_});
            auto [owner, new_field] = c.field_owners.try_emplace(field, name);
            if (!new_field && owner->second != name) c.ambiguous_fields.insert(field);
        }
        ++count;
        expect_symbol(c, ":");
    });
    if (collect && first) c.field_counts[name] = count;
}

// enum Name [ {variant :} ]
void parse_enum(Checker& c, bool collect) {
    c.tokens.advance();
    std::string_view name = take_name(c, "enum");
    bool first = collect ? c.enums.insert(name).second : c.checked_enums.insert(name).second;
    if (!first) report(c, "enum " + std::string(name) + " is already declared");
    std::unordered_set<std::string_view> seen;
    parse_body(c, [&] {
        std::string_view variant = take_name(c, "variant");
        if (!seen.insert(variant).second) {
            report(c, "variant '" + std::string(variant) + "' of " + std::string(name) +
                          " is already declared");
        }
        if (collect && first) c.variants.insert(field_key(name, variant));
        expect_symbol(c, ":");
    });
}

// The parameters of `fn name ( [type param {, type param}] ) [-> result]`, from "(" on: their
// types in order, each name handed to `param`. Returns the result type.
template <typename Param>
Type parse_signature(Checker& c, std::vector<Type>* types, Param param) {
    lexer::TokenStream& ts = c.tokens;
    expect_symbol(c, "(");
    if (!at_symbol(c, ")") && !at_end(c)) {
        for (;;) {
            Type type = take_type(c);
            if (types != nullptr) types->push_back(type);
            param(take_name(c, "parameter"), type);
            if (!at_symbol(c, ",")) break;
            ts.advance();
        }
    }
    expect_symbol(c, ")");
    Type result = kInt;
    if (at_symbol(c, "->")) {
        ts.advance();
        result = take_type(c);
    }
    return result;
}

// fn name ( parameters ) [-> result]: the first signature of a name counts.
void collect_signature(Checker& c) {
    c.tokens.advance();
    std::string_view name = take_name(c, "function");
    bool first = !c.params.count(name);
    std::vector<Type> types;
    Type result = parse_signature(c, &types, [](std::string_view, Type) {});
    if (!first) return;
    c.params[name] = std::move(types);
    declare_function(c, name, result);
}

// Looks at every token of the stream, wherever the keywords stand, and restores the cursor.
// Nothing is reported here: pass 2 reads the same declarations again and reports.
void collect_declarations(Checker& c) {
    std::size_t saved = c.tokens.cursor;
    c.tokens.cursor = 1;
    c.quiet = true;
    while (!at_end(c)) {
        std::size_t before = c.tokens.cursor;
        if (at_keyword(c, "rec")) {
            parse_record(c, true);
        } else if (at_keyword(c, "enum")) {
            parse_enum(c, true);
        } else if (at_keyword(c, "fn")) {
            collect_signature(c);
        }
        if (c.tokens.cursor == before) c.tokens.advance();
    }
    c.quiet = false;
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
    c.tokens.advance();
    Type type = take_type(c);
    std::string_view name = take_name(c, "variable");
    declare(c, name, type);  // before the initializer: it may mention the name
    if (at_symbol(c, "=")) {
        c.tokens.advance();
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
    c.tokens.advance();
    std::string_view name = take_name(c, "variable");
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

// stop : | skip :   (only inside a loop: elsewhere there is nowhere to go)
void check_stop_or_skip(Checker& c) {
    std::string_view word = c.tokens.peek_text();
    if (c.loop_depth == 0) report(c, quoted(word) + " outside a loop");
    c.tokens.advance();
    expect_symbol(c, ":");
}

// kplog [. level] ( arguments ) :
void check_kplog(Checker& c) {
    c.tokens.advance();
    check_log_level(c);
    expect_symbol(c, "(");
    check_call_arguments(c, "");
    expect_symbol(c, ":");
}

// A loop body: `stop` and `skip` are allowed in it.
void check_loop_body(Checker& c) {
    ++c.loop_depth;
    check_block(c);
    --c.loop_depth;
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
    check_loop_body(c);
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
    // A built-in is no function of the program: there is no routine to start.
    if (lookup_type(c, name) != kFn || !c.params.count(name)) {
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
// The subject is a variable, read again for every arm; a pattern is a primary or a negative
// number.
void check_match(Checker& c) {
    lexer::TokenStream& ts = c.tokens;
    ts.advance();
    std::string_view subject = ts.peek_text();
    if (ts.peek_kind() == Kind::Id) {
        ts.advance();
        type_of_variable(c, subject, lookup_type(c, subject));
    } else {
        report(c, "match: '" + std::string(subject) + "' is not a variable");
        if (!at_symbol(c, "[")) ts.advance();
    }
    expect_symbol(c, "[");
    // Stops at the end of the stream too: a truncated match must not spin there.
    while (!at_end(c) && !at_keyword(c, "else") && !at_symbol(c, "]")) {
        if (at_symbol(c, "-") && ts.cursor + 1 < ts.count && ts.kinds[ts.cursor + 1] == Kind::Num) {
            ts.advance();
            c.negated_number = ts.cursor;
        }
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
        declare(c, name, value);  // inside a function, a local of it
    } else if (declared == kFn) {
        report(c, quoted(name) + " is a function and cannot be assigned");
    } else {
        check_value(c, declared, value, [&](Type u) {
            return std::string(name) + " = " + std::string(u) + " but variable declared as " +
                   std::string(declared);
        });
    }
    expect_symbol(c, ":");
}

// name accessor {accessor} [= expression] :   accessor = "." field | "{" expression "}"
// Every accessor but the last reads; the last one is written when "=" follows.
void check_target_statement(Checker& c) {
    lexer::TokenStream& ts = c.tokens;
    std::string_view name = ts.peek_text();
    ts.advance();
    Type type = type_of_variable(c, name, lookup_type(c, name));
    for (;;) {
        if (at_symbol(c, ".")) {
            ts.advance();
            type = type_of_field(c, type);
        } else {
            expect_symbol(c, "{");
            type_of_expression(c);
            expect_symbol(c, "}");
            type = type == kText ? kText : kAny;
        }
        if (!at_symbol(c, ".") && !at_symbol(c, "{")) break;
    }
    if (at_symbol(c, "=")) {
        ts.advance();
        type_of_expression(c);
    }
    expect_symbol(c, ":");
}

// expression :
void check_expression_statement(Checker& c) {
    type_of_expression(c);
    expect_symbol(c, ":");
}

void check_statement(Checker& c) {
    const lexer::TokenStream& ts = c.tokens;
    if (ts.peek_kind() == Kind::Kw) {
        std::string_view word = ts.peek_text();
        if (word == "let") return check_let(c);
        if (word == "fix") return check_fix(c);
        if (word == "give") return check_give(c);
        if (word == "stop" || word == "skip") return check_stop_or_skip(c);
        if (word == "yield") {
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
    if (ts.peek_kind() == Kind::Id) {
        // Only the next token's text decides, whatever its kind.
        std::string_view next = ts.peek_next_text();
        if (next == "=") return check_assignment(c);
        if (next == "." || next == "{") return check_target_statement(c);
    }
    check_expression_statement(c);
}

// fn name ( [type param {, type param}] ) [-> result] block
void check_function(Checker& c) {
    expect_keyword(c, "fn");
    std::string_view name = take_name(c, "function");
    if (!c.defined_functions.insert(name).second) {
        report(c, "function " + std::string(name) + "() is already declared");
    }
    c.in_function = true;
    c.locals.clear();
    Type result = parse_signature(
        c, nullptr, [&](std::string_view param, Type type) { declare(c, param, type); });
    Type saved = c.current_return_type;
    int saved_loops = c.loop_depth;
    c.current_return_type = result;
    c.loop_depth = 0;
    check_block(c);
    c.current_return_type = saved;
    c.loop_depth = saved_loops;
    c.in_function = false;
    c.locals.clear();
}

void check_program(Checker& c) {
    lexer::TokenStream& ts = c.tokens;
    while (!at_end(c)) {
        if (at_keyword(c, "fn")) {
            check_function(c);
        } else if (at_keyword(c, "rec")) {
            parse_record(c, false);
        } else if (at_keyword(c, "use")) {
            // A directive the preprocessor left alone (say, with two spaces before the name).
            ts.advance();
            ts.advance();
            expect_symbol(c, ":");
        } else if (at_keyword(c, "enum")) {
            parse_enum(c, false);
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

std::vector<Global> main_file_globals(const lexer::Source& source, lexer::TokenStream& tokens) {
    std::ostringstream ignored;
    Checker c{source, tokens, ignored};
    std::vector<std::string_view> names;
    c.global_names = &names;
    tokens.cursor = 1;
    register_builtins(c);
    collect_declarations(c);
    check_program(c);
    std::vector<Global> globals;
    std::unordered_set<std::string_view> listed;
    const std::string& text = *tokens.text;
    for (std::string_view name : names) {
        // A declared name is a token's text, which lies in the token stream's own copy of the
        // source text, at the position of the token.
        if (name.data() < text.data() || name.data() > text.data() + text.size()) continue;
        auto position = static_cast<std::size_t>(name.data() - text.data());
        if (source.file_of_position(position) != source.main_path) continue;
        auto type = c.symbols.find(name);
        if (type == c.symbols.end() || type->second == kFn) continue;
        if (listed.insert(name).second) {
            globals.push_back({std::string(name), std::string(type->second)});
        }
    }
    return globals;
}

}  // namespace kelpa::checker
