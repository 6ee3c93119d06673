// The state of one checker run and the helpers every checking routine shares: the token
// cursor, the declaration tables, diagnostics and expectations. Internal to checker/.
//
// Design note. Types are plain texts. Every type text is either one of the fixed words below
// or the text of a source token (a declared type, a record or enum name), so types are kept
// as string_views into the token stream's text, which outlives the run. The tables behave like
// the append-only lists they model (the most recent declaration of a name wins; the first
// declaration of a record, field or enum counts; parameters keep their declaration order) but
// are hash maps, so a lookup costs the same however long the program is.
#pragma once

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "checker/diagnostics.h"
#include "lexer/lexer.h"

namespace kelpa::checker {

using Type = std::string_view;

inline constexpr Type kInt = "int";
inline constexpr Type kFloat = "float";
inline constexpr Type kText = "text";
inline constexpr Type kBool = "bool";
inline constexpr Type kList = "list";
inline constexpr Type kMap = "map";
inline constexpr Type kAny = "any";
inline constexpr Type kVar = "var";
inline constexpr Type kFn = "fn";
inline constexpr Type kUnknown = "unknown";  // a failed lookup
inline constexpr Type kNone = "none";        // the value of no record

// Deeper nesting than this (brackets, blocks, prefix operators) ends the check with one
// diagnostic instead of overflowing the stack; no real program comes near it.
inline constexpr int kMaxNesting = 256;

struct FieldInfo {
    Type type;      // the declared field type
    bool private_;  // declared with `private`
};

// What a declared name stands for, in "'x' is a keyword and cannot name a <what>".
using NameRole = std::string_view;

struct Checker {
    Checker(const lexer::Source& s, lexer::TokenStream& t, std::vector<Diagnostic>& d)
        : source(s), tokens(t), found(d) {}

    const lexer::Source& source;    // the combined text's line map, for position labels
    lexer::TokenStream& tokens;     // the stream both passes walk
    std::vector<Diagnostic>& found;  // where report() puts what it finds

    // Name -> type of the most recent declaration outside every function (globals: let, fix,
    // loop variables and assignments at the top level and in `start`; functions as "fn").
    std::unordered_map<std::string_view, Type> symbols;
    // When set, every name declared outside every function is appended here (main_file_globals).
    std::vector<std::string_view>* global_names = nullptr;
    // The same for the function being checked (parameters and everything it declares). A
    // function sees its own locals and the globals declared before it, never another
    // function's locals: those do not exist where it runs.
    std::unordered_map<std::string_view, Type> locals;
    bool in_function = false;
    int loop_depth = 0;  // loops open around the current statement in this body
    // The index of a number token that directly follows a unary minus, which may then be the
    // magnitude of the smallest int; 0 for none.
    std::size_t negated_number = 0;
    // Function name -> result type of its most recent declaration (built-ins first). Kept
    // apart from `symbols` because "name(ret)" can never collide with a source identifier.
    std::unordered_map<std::string_view, Type> results;
    // Record name -> file its first declaration's name token stands in.
    std::unordered_map<std::string_view, std::string_view> record_files;
    // "Record.field" -> type and private flag of the first such declaration.
    std::unordered_map<std::string, FieldInfo> fields;
    // Record name -> number of fields its constructor takes.
    std::unordered_map<std::string_view, std::size_t> field_counts;
    // Field name -> the record that declared it first; fields that several records declare.
    // A value of unknown record has no single place for such a field.
    std::unordered_map<std::string_view, std::string_view> field_owners;
    std::unordered_set<std::string_view> ambiguous_fields;
    std::unordered_set<std::string_view> enums;
    // "Enum.variant" for every variant declared.
    std::unordered_set<std::string> variants;
    // Functions, records and enums pass 2 has seen: a second declaration of a name is
    // reported.
    std::unordered_set<std::string_view> defined_functions;
    std::unordered_set<std::string_view> checked_records;
    std::unordered_set<std::string_view> checked_enums;
    // Function name -> types of every parameter declared under that name, in order.
    std::unordered_map<std::string_view, std::vector<Type>> params;

    // Where the first declaration of each function, record and enum stands ("fn f", "rec P",
    // "enum E" -> position), so that a second one can say where the first is.
    std::unordered_map<std::string, std::size_t> first_declarations;
    // The variables that `let` and `fix` declare in the current function, and its parameters:
    // where each name's first declaration stands, in which block and with which type.
    struct Declared {
        std::size_t position;
        int block;
        Type type;
    };
    std::unordered_map<std::string_view, Declared> declared_here;
    int block = 0;         // the block the walk is in (a function's parameters: its body's)
    int block_serial = 0;  // blocks entered so far
    // The functions std.kp declares, read the first time a call of an unknown name needs them.
    std::optional<std::unordered_set<std::string>> std_functions;

    Type current_return_type = kInt;  // what `give` must deliver here
    int error_count = 0;
    bool quiet = false;  // pass 1 collects without reporting: pass 2 reports each problem once
    // The drivers' walk: a syntax error (or an explanation of one) ends its statement at
    // once, and the walk goes on after the statement's end in the text (statement_end), so
    // that one mistake gives one error. kpverify's own listing walks on token by token.
    bool recover = false;
    // Inside an interpolated part of a text literal: the literal's position, which labels the
    // diagnostics of the part's own tokens.
    std::optional<std::size_t> fixed_position;
    // The token streams of interpolated parts: types are views into their texts.
    std::vector<lexer::TokenStream> parts;
    int nesting = 0;       // current depth of recursive constructs
    bool gave_up = false;  // nesting overflowed: the rest of the stream is not checked
};

// The text between single quotes, as diagnostics name tokens.
inline std::string quoted(std::string_view text) {
    std::string q = "'";
    q += text;
    q += '\'';
    return q;
}

// ---- Tokens and diagnostics (checker.cpp) ----------------------------------------------------

bool at_symbol(const Checker& c, std::string_view symbol);
bool at_keyword(const Checker& c, std::string_view keyword);
bool at_end(const Checker& c);

// What report() is told beyond kpverify's message.
struct Report {
    DiagnosticKind kind = DiagnosticKind::Type;
    std::string shown = {};               // the drivers' message, when it differs
    std::string hint = {};                // a likely fix
    std::optional<std::size_t> at = {};   // where the caret goes; default: the current token
};

// Records one diagnostic naming the current token and counts it.
void report(Checker& c, std::string_view message, Report how = {});
// Records an explanation of a syntax error at `position` that only the drivers show (kpverify
// lists what the walk itself finds there); the rest of the statement is then a follow-on.
void explain(Checker& c, std::size_t position, std::string message, std::string hint = "");
// Reports the current token as one that cannot stand here, and consumes it.
void report_unexpected(Checker& c);
// Thrown by a syntax error in the drivers' walk; caught where its statement started.
struct StatementAbort {};
// The index of the first token after the statement or top-level item that starts at token
// `start`, as the text's brackets and lines show it: after its ":" or its closing "]" (with
// any `or`, `else` or `catch` parts, or more of an expression on the line), or before a "]"
// that closes the block around it, or before a token that starts a new line outside every
// bracket of the statement.
std::size_t statement_end(const lexer::TokenStream& ts, const lexer::Source& source,
                          std::size_t start);
// The hint for a word that other languages use where Kelpa has another ("for", "if", ...).
std::string_view foreign_word_hint(std::string_view word);
// Consumes the symbol, or reports "expected '<symbol>'" and stays.
void expect_symbol(Checker& c, std::string_view symbol);
// Consumes the keyword, or reports "expected keyword '<keyword>'" and stays.
void expect_keyword(Checker& c, std::string_view keyword);
// Takes the current token as the name of a declared `role` (parameter, variable, function...)
// and advances. A keyword or any other token that is no name is reported; the token is
// consumed unless it is a symbol that closes or continues the construct around it.
std::string_view take_name(Checker& c, NameRole role);
// The same for a type: a type keyword or a name (a record's or an enum's).
Type take_type(Checker& c);
// The level of `kplog.level(...)` when a "." is current: a word, printed as given.
void check_log_level(Checker& c);

// Counts one level of nesting for as long as it lives. When the limit is passed it reports
// once, moves the cursor to the end so every loop stops, and silences further reports.
class Nesting {
  public:
    explicit Nesting(Checker& c);
    ~Nesting() { --c_.nesting; }
    Nesting(const Nesting&) = delete;
    Nesting& operator=(const Nesting&) = delete;

  private:
    Checker& c_;
};

// ---- Tables (checker.cpp) --------------------------------------------------------------------

// The type of a name as seen from here: the current function's own, else the global one.
Type lookup_type(const Checker& c, std::string_view name);
// Declares in the current function, or globally outside every function.
void declare(Checker& c, std::string_view name, Type type);
void declare_function(Checker& c, std::string_view name, Type result);
bool is_record(const Checker& c, std::string_view name);
std::string_view record_file(const Checker& c, std::string_view name);
Type field_type(const Checker& c, std::string_view record, std::string_view field);
bool field_is_private(const Checker& c, std::string_view record, std::string_view field);
bool is_enum(const Checker& c, std::string_view name);
bool has_variant(const Checker& c, std::string_view enum_name, std::string_view variant);
// Whether a call of `name(...)` reaches something: a function, a record or a built-in.
bool is_callable(const Checker& c, std::string_view name);

// ---- Statements (checker.cpp) ----------------------------------------------------------------

void check_block(Checker& c);

// ---- Expressions (expressions.cpp) -----------------------------------------------------------

Type type_of_expression(Checker& c);
Type type_of_primary(Checker& c);
// One field access after "." with the cursor at the field name: reports a field the value
// cannot have and gives the field's type.
Type type_of_field(Checker& c, Type value);
// A value that a variable name stands for: reports names that are not variables.
Type type_of_variable(Checker& c, std::string_view name, Type declared);

// ---- Built-ins and calls (calls.cpp) ---------------------------------------------------------

void register_builtins(Checker& c);
Type builtin_result_type(std::string_view name);
std::size_t param_count(const Checker& c, std::string_view function);
Type param_type(const Checker& c, std::string_view function, std::size_t index);
// With the cursor just after "(": types every argument up to and including ")", checking each
// against `callee`'s parameters; an empty callee checks nothing. A record constructor has
// its fields counted but not typed.
void check_call_arguments(Checker& c, std::string_view callee, bool constructor = false);
// `at` is where the argument starts, for the caret.
void check_argument(Checker& c, std::string_view callee, std::size_t index, Type actual,
                    std::optional<std::size_t> at = {});

}  // namespace kelpa::checker
