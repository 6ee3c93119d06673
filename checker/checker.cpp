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

namespace {

std::int64_t line_at(const Checker& c, std::size_t position) {
    return c.source.line_of(position);
}

void record(Checker& c, Diagnostic d, std::size_t at) {
    lexer::Location where = c.source.locate(at);
    d.file = std::string(where.file);
    d.line = where.line;
    d.column = where.column;
    d.source_line = std::string(where.text);
    bool syntax = d.kind == DiagnosticKind::Syntax;
    if (syntax) d.message = "syntax error: " + d.message;
    c.found.push_back(std::move(d));
    // Inside an interpolated part the walk runs on the part's own tokens, which the statement
    // around it cannot skip: the part goes on to its end instead.
    if (syntax && c.recover && !c.fixed_position) throw StatementAbort{};
}

// Where a token ends: just past its last character (a text literal's closing quote).
std::size_t end_of_token(const lexer::TokenStream& ts, std::size_t index) {
    std::size_t length = ts.texts[index].size();
    return ts.positions[index] + length + (ts.kinds[index] == Kind::Str ? 2 : 0);
}

// A missing symbol whose statement goes on on a later line (or not at all) is missing at the
// end of the line before: that is where it is to be typed.
void report_missing(Checker& c, std::string_view message) {
    const lexer::TokenStream& ts = c.tokens;
    Report how{DiagnosticKind::Syntax, std::string(message)};
    if (!c.fixed_position && ts.cursor > 1 && ts.cursor - 1 < ts.count) {
        std::size_t end = end_of_token(ts, ts.cursor - 1);
        if (at_end(c) || line_at(c, ts.positions[ts.cursor]) > line_at(c, end)) {
            how.at = end;
            how.shown += at_end(c) ? " at the end of the file" : " at the end of the line";
        }
    }
    report(c, message, std::move(how));
}

}  // namespace

void report(Checker& c, std::string_view message, Report how) {
    if (c.gave_up || c.quiet) return;
    std::size_t token = c.fixed_position.value_or(c.tokens.current_position());
    Diagnostic d;
    d.kind = how.kind;
    d.listing = c.source.position_label(token);
    d.listing += ": ";
    d.listing += message;
    d.listing += " near ";
    d.listing += c.tokens.peek_text();
    d.message = how.shown.empty() ? std::string(message) : std::move(how.shown);
    d.hint = std::move(how.hint);
    record(c, std::move(d), c.fixed_position ? token : how.at.value_or(token));
    ++c.error_count;
}

void explain(Checker& c, std::size_t position, std::string message, std::string hint) {
    if (c.gave_up || c.quiet || !c.recover) return;
    Diagnostic d;
    d.kind = DiagnosticKind::Syntax;
    d.message = std::move(message);
    d.hint = std::move(hint);
    record(c, std::move(d), position);
}

void report_unexpected(Checker& c) {
    std::string_view text = c.tokens.peek_text();
    Kind kind = c.tokens.peek_kind();
    std::string shown;
    if (kind == Kind::Eof) {
        shown = "the file ends in the middle of a statement";
    } else if (kind == Kind::Kw) {
        shown = "unexpected keyword " + quoted(text);
    } else {
        shown = "unexpected " + quoted(text);
    }
    report(c, "unexpected token '" + std::string(text) + "' (kind=" +
                  std::string(lexer::kind_name(kind)) + ")",
           {DiagnosticKind::Syntax, shown});
    c.tokens.advance();
}

std::size_t statement_end(const lexer::TokenStream& ts, const lexer::Source& source,
                          std::size_t start) {
    auto continues = [&](std::size_t i) {
        return i < ts.count && ts.kinds[i] == Kind::Kw &&
               (ts.texts[i] == "or" || ts.texts[i] == "else" || ts.texts[i] == "catch");
    };
    int depth = 0;
    for (std::size_t i = start; i < ts.count; ++i) {
        std::string_view t = ts.texts[i];
        bool sym = ts.kinds[i] == Kind::Sym;
        if (i > start && depth == 0 && !continues(i) &&
            source.line_of(ts.positions[i]) > source.line_of(ts.positions[i - 1])) {
            return i;
        }
        if (sym && (t == "(" || t == "{" || t == "[")) {
            ++depth;
        } else if (sym && (t == ")" || t == "}" || t == "]")) {
            if (depth == 0) return i > start ? i : i + 1;
            --depth;
            // A block's "]" ends its statement; brackets misused for an item ("xs[0] + 1")
            // are followed by more of the expression on their line.
            bool expression_goes_on = i + 1 < ts.count && ts.kinds[i + 1] == Kind::Sym &&
                                      ts.texts[i + 1] != "[" &&
                                      source.line_of(ts.positions[i + 1]) ==
                                          source.line_of(ts.positions[i]);
            if (depth == 0 && t == "]" && !continues(i + 1) && !expression_goes_on) return i + 1;
        } else if (sym && t == ":" && depth == 0) {
            return i + 1;
        }
    }
    return ts.count;
}

std::string_view foreign_word_hint(std::string_view word) {
    static constexpr std::pair<std::string_view, std::string_view> kWords[] = {
        {"for", "loops are written: loop i in 1 to 10 [ ... ] or loop x in xs [ ... ]"},
        {"foreach", "loops are written: loop x in xs [ ... ]"},
        {"while", "write: loop while condition [ ... ]"},
        {"if", "write: when condition [ ... ]"},
        {"elif", "write: or condition [ ... ] after the block of the when"},
        {"elsif", "write: or condition [ ... ] after the block of the when"},
        {"return", "a function gives its result with: give value:"},
        {"break", "write: stop:"},
        {"continue", "write: skip:"},
        {"def", "functions are declared: fn name(int x) -> int [ ... ]"},
        {"func", "functions are declared: fn name(int x) -> int [ ... ]"},
        {"function", "functions are declared: fn name(int x) -> int [ ... ]"},
    };
    for (const auto& [foreign, hint] : kWords) {
        if (foreign == word) return hint;
    }
    return "";
}

void expect_symbol(Checker& c, std::string_view symbol) {
    if (at_symbol(c, symbol)) {
        c.tokens.advance();
        return;
    }
    report_missing(c, "expected '" + std::string(symbol) + "'");
}

void expect_keyword(Checker& c, std::string_view keyword) {
    if (at_keyword(c, keyword)) {
        c.tokens.advance();
        return;
    }
    report_missing(c, "expected keyword '" + std::string(keyword) + "'");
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

// "file:line" of a position, as the drivers name places.
std::string place_of(const Checker& c, std::size_t position) {
    lexer::Location where = c.source.locate(position);
    return std::string(where.file) + ":" + std::to_string(where.line);
}

// A second declaration of a function, record or enum (`what` is "function f()", "record P"...;
// `key` its entry in first_declarations): the drivers say where the first one stands. The
// name has just been taken, so the caret goes to the token before the cursor.
void report_again(Checker& c, const std::string& what, const std::string& key) {
    Report how;
    how.shown = what + " is already declared";
    auto first = c.first_declarations.find(key);
    if (first != c.first_declarations.end()) {
        how.shown += " (first at " + place_of(c, first->second) + ")";
    }
    if (c.tokens.cursor > 1) how.at = c.tokens.positions[c.tokens.cursor - 1];
    report(c, what + " is already declared", std::move(how));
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
    if (collect) c.first_declarations.try_emplace("rec " + std::string(name), position);
    if (!first) report_again(c, "record " + std::string(name), "rec " + std::string(name));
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
    std::size_t position = c.tokens.current_position();
    std::string_view name = take_name(c, "enum");
    bool first = collect ? c.enums.insert(name).second : c.checked_enums.insert(name).second;
    if (collect) c.first_declarations.try_emplace("enum " + std::string(name), position);
    if (!first) report_again(c, "enum " + std::string(name), "enum " + std::string(name));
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
    std::size_t position = c.tokens.current_position();
    std::string_view name = take_name(c, "function");
    c.first_declarations.try_emplace("fn " + std::string(name), position);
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
// The caret goes under the value, which starts at `at`.
template <typename Message>
void check_value(Checker& c, Type expected, Type actual, std::size_t at, Message message) {
    if (!types_compatible(expected, actual)) {
        report(c, message(actual), {DiagnosticKind::Type, "", "", at});
    }
}

// A function's variables live as long as the call, whatever block declares them. A second
// `let` or `fix` of a name in one function is reported when it stands in the same block as
// the first (a parameter counts as the body's): there it can only be a slip. One name declared
// in separate blocks (a loop's body and a later loop's, two branches) is the same variable
// used again, with each value's kind. The top level and `start` may declare a name again
// (the REPL does so for every line typed).
void check_declared_once(Checker& c, std::string_view name, std::size_t index, Type type) {
    const lexer::TokenStream& ts = c.tokens;
    if (!c.in_function || index >= ts.count || ts.kinds[index] != Kind::Id) return;
    std::size_t position = ts.positions[index];
    auto [first, inserted] = c.declared_here.emplace(name, Checker::Declared{position, c.block, type});
    if (inserted) return;
    if (first->second.block != c.block) return;
    std::string message = "variable " + std::string(name) + " is already declared in this function";
    std::string shown = message;
    if (first->second.type != type) shown += " as " + std::string(first->second.type);
    shown += " (first at " + place_of(c, first->second.position) + ")";
    report(c, message,
           {DiagnosticKind::Type, shown,
            "assign a new value with " + std::string(name) + " = value: or choose another name",
            position});
}

// let type name [= expression] :
void check_let(Checker& c) {
    c.tokens.advance();
    if (c.tokens.peek_kind() == Kind::Id && c.tokens.peek_next_text() == "=") {
        std::string_view name = c.tokens.peek_text();
        // Known from here on, so that its uses are not reported too.
        if (c.recover) declare(c, name, kAny);
        explain(c, c.tokens.current_position(), "'let' needs a type before the name",
                "write let int " + std::string(name) + " = ...: (or fix " + std::string(name) +
                    " = ...: for a value that never changes)");
    }
    Type type = take_type(c);
    std::size_t index = c.tokens.cursor;
    std::string_view name = take_name(c, "variable");
    check_declared_once(c, name, index, type);
    declare(c, name, type);  // before the initializer: it may mention the name
    if (at_symbol(c, "=")) {
        c.tokens.advance();
        std::size_t at = c.tokens.current_position();
        Type value = type_of_expression(c);
        check_value(c, type, value, at, [&](Type u) {
            return "let " + std::string(name) + ": declared " + std::string(type) +
                   " but initializer is " + std::string(u);
        });
    }
    expect_symbol(c, ":");
}

// fix name = expression :
void check_fix(Checker& c) {
    c.tokens.advance();
    std::size_t index = c.tokens.cursor;
    std::string_view name = take_name(c, "variable");
    expect_symbol(c, "=");
    Type value = type_of_expression(c);
    check_declared_once(c, name, index, value);
    declare(c, name, value);
    expect_symbol(c, ":");
}

// give expression :
void check_give(Checker& c) {
    c.tokens.advance();
    std::size_t at = c.tokens.current_position();
    Type value = type_of_expression(c);
    check_value(c, c.current_return_type, value, at, [&](Type u) {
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

// A condition, typed; a "=" right after it is a comparison written as an assignment.
void check_condition(Checker& c) {
    type_of_expression(c);
    if (at_symbol(c, "=")) {
        explain(c, c.tokens.current_position(), "'=' in a condition", "did you mean '=='?");
    }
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
        check_condition(c);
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

// spawn name ( arguments ) :
void check_spawn(Checker& c) {
    lexer::TokenStream& ts = c.tokens;
    ts.advance();
    std::string_view name = ts.peek_text();
    ts.advance();
    expect_symbol(c, "(");
    // A built-in is no function of the program: there is no routine to start.
    bool declared = lookup_type(c, name) == kFn && c.params.count(name);
    // The arguments are checked as those of a call: their number and types.
    check_call_arguments(c, declared ? name : std::string_view(), false);
    if (!declared) {
        report(c, "spawn: '" + std::string(name) + "' is not a declared function");
    }
    expect_symbol(c, ":");
}

// when condition block {or condition block} [else block]
void check_when(Checker& c) {
    c.tokens.advance();
    check_condition(c);
    check_block(c);
    while (at_keyword(c, "or")) {
        c.tokens.advance();
        check_condition(c);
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
    std::size_t at = ts.current_position();
    Type value = type_of_expression(c);
    if (declared == kUnknown) {
        declare(c, name, value);  // inside a function, a local of it
    } else if (declared == kFn) {
        report(c, quoted(name) + " is a function and cannot be assigned");
    } else {
        check_value(c, declared, value, at, [&](Type u) {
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

// A statement that starts with a name and goes on with another name, a number or a text on
// its line is no statement of the language: "for i in ...", "return x:", "print \"hi\":".
void explain_two_words(Checker& c) {
    const lexer::TokenStream& ts = c.tokens;
    std::size_t next = ts.cursor + 1;
    if (next >= ts.count) return;
    Kind kind = ts.kinds[next];
    if (kind != Kind::Id && kind != Kind::Num && kind != Kind::Str) return;
    if (c.source.line_of(ts.positions[next]) != c.source.line_of(ts.positions[ts.cursor])) return;
    std::string_view word = ts.peek_text();
    std::string_view hint = foreign_word_hint(word);
    if (!hint.empty()) {
        explain(c, ts.positions[ts.cursor], quoted(word) + " is no statement of Kelpa",
                std::string(hint));
    } else {
        std::string shown = kind == Kind::Str ? "\"" + std::string(ts.texts[next]) + "\""
                                              : quoted(ts.texts[next]);
        explain(c, ts.positions[next], "unexpected " + shown + " after " + quoted(word),
                ts.kinds[next] == Kind::Str || is_callable(c, word)
                    ? "a call puts its arguments in parentheses: " + std::string(word) + "(...)"
                    : "");
    }
}

void check_statement_here(Checker& c) {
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
        explain_two_words(c);
        // Only the next token's text decides, whatever its kind.
        std::string_view next = ts.peek_next_text();
        if (next == "=") return check_assignment(c);
        if (next == "." || next == "{") return check_target_statement(c);
    }
    check_expression_statement(c);
}

// One statement; in the drivers' walk a syntax error in it ends it at its end in the text.
void check_statement(Checker& c) {
    if (!c.recover) return check_statement_here(c);
    std::size_t start = c.tokens.cursor;
    int loops = c.loop_depth;
    try {
        check_statement_here(c);
    } catch (const StatementAbort&) {
        c.loop_depth = loops;
        c.negated_number = 0;
        c.tokens.cursor = statement_end(c.tokens, c.source, start);
    }
}

// fn name ( [type param {, type param}] ) [-> result] block
void check_function(Checker& c) {
    expect_keyword(c, "fn");
    std::string_view name = take_name(c, "function");
    if (!c.defined_functions.insert(name).second) {
        report_again(c, "function " + std::string(name) + "()", "fn " + std::string(name));
    }
    c.in_function = true;
    c.locals.clear();
    c.declared_here.clear();
    Type result = parse_signature(c, nullptr, [&](std::string_view param, Type type) {
        declare(c, param, type);
        // A parameter belongs to the body, the next block to be entered.
        if (c.tokens.cursor > 1) {
            c.declared_here.emplace(param, Checker::Declared{c.tokens.positions[c.tokens.cursor - 1],
                                                             c.block_serial + 1, type});
        }
    });
    Type saved = c.current_return_type;
    int saved_loops = c.loop_depth;
    c.current_return_type = result;
    c.loop_depth = 0;
    check_block(c);
    c.current_return_type = saved;
    c.loop_depth = saved_loops;
    c.in_function = false;
    c.locals.clear();
    c.declared_here.clear();
}

// One top-level item: a function, record, enum, start block or statement.
void check_item(Checker& c) {
    lexer::TokenStream& ts = c.tokens;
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

void check_program(Checker& c) {
    while (!at_end(c)) {
        if (!c.recover) {
            check_item(c);
            continue;
        }
        std::size_t start = c.tokens.cursor;
        try {
            check_item(c);
        } catch (const StatementAbort&) {
            // Back outside every function, as before the item.
            c.in_function = false;
            c.locals.clear();
            c.declared_here.clear();
            c.current_return_type = kInt;
            c.loop_depth = 0;
            c.negated_number = 0;
            c.tokens.cursor = statement_end(c.tokens, c.source, start);
        }
    }
}

}  // namespace

// [ {statement} ]
void check_block(Checker& c) {
    Nesting level(c);
    struct Scope {
        Checker& c;
        int saved;
        ~Scope() { c.block = saved; }
    } scope{c, c.block};
    c.block = ++c.block_serial;
    expect_symbol(c, "[");
    while (!at_end(c) && !at_symbol(c, "]")) check_statement(c);
    expect_symbol(c, "]");
}

std::vector<Diagnostic> diagnose(const lexer::Source& source, lexer::TokenStream& tokens,
                                 bool recover) {
    std::vector<Diagnostic> found;
    Checker c{source, tokens, found};
    c.recover = recover;
    tokens.cursor = 1;
    register_builtins(c);
    collect_declarations(c);
    check_program(c);
    return found;
}

int check(const lexer::Source& source, lexer::TokenStream& tokens, std::ostream& diagnostics) {
    std::vector<Diagnostic> found = diagnose(source, tokens, false);
    write_listing(found, diagnostics);
    return listed_count(found);
}

std::vector<Global> main_file_globals(const lexer::Source& source, lexer::TokenStream& tokens) {
    std::vector<Diagnostic> ignored;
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
