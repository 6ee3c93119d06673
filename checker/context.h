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
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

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

// Deeper nesting than this (brackets, blocks, prefix operators) ends the check with one
// diagnostic instead of overflowing the stack; no real program comes near it.
inline constexpr int kMaxNesting = 256;

struct FieldInfo {
    Type type;      // the declared field type
    bool private_;  // declared with `private`
};

struct Checker {
    Checker(const lexer::Source& s, lexer::TokenStream& t, std::ostream& d)
        : source(s), tokens(t), diagnostics(d) {}

    const lexer::Source& source;  // the combined text's line map, for position labels
    lexer::TokenStream& tokens;   // the stream both passes walk
    std::ostream& diagnostics;    // where report() writes

    // Name -> type of the most recent declaration (parameters, let, fix, loop variables,
    // assignments, functions as "fn"). Never shrinks: there are no scopes.
    std::unordered_map<std::string_view, Type> symbols;
    // Function name -> result type of its most recent declaration (built-ins first). Kept
    // apart from `symbols` because "name(ret)" can never collide with a source identifier.
    std::unordered_map<std::string_view, Type> results;
    // Record name -> file its first declaration's name token stands in.
    std::unordered_map<std::string_view, std::string_view> record_files;
    // "Record.field" -> type and private flag of the first such declaration.
    std::unordered_map<std::string, FieldInfo> fields;
    std::unordered_set<std::string_view> enums;
    // Function name -> types of every parameter declared under that name, in order.
    std::unordered_map<std::string_view, std::vector<Type>> params;

    Type current_return_type = kInt;  // what `give` must deliver here
    int error_count = 0;
    int nesting = 0;       // current depth of recursive constructs
    bool gave_up = false;  // nesting overflowed: the rest of the stream is not checked
};

// ---- Tokens and diagnostics (checker.cpp) ----------------------------------------------------

bool at_symbol(const Checker& c, std::string_view symbol);
bool at_keyword(const Checker& c, std::string_view keyword);
bool at_end(const Checker& c);

// Writes one diagnostic line naming the current token and counts it.
void report(Checker& c, std::string_view message);
// Consumes the symbol, or reports "expected '<symbol>'" and stays.
void expect_symbol(Checker& c, std::string_view symbol);
// Consumes the keyword, or reports "expected keyword '<keyword>'" and stays.
void expect_keyword(Checker& c, std::string_view keyword);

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

Type lookup_type(const Checker& c, std::string_view name);
void declare(Checker& c, std::string_view name, Type type);
void declare_function(Checker& c, std::string_view name, Type result);
bool is_record(const Checker& c, std::string_view name);
std::string_view record_file(const Checker& c, std::string_view name);
Type field_type(const Checker& c, std::string_view record, std::string_view field);
bool field_is_private(const Checker& c, std::string_view record, std::string_view field);
bool is_enum(const Checker& c, std::string_view name);

// ---- Statements (checker.cpp) ----------------------------------------------------------------

void check_block(Checker& c);

// ---- Expressions (expressions.cpp) -----------------------------------------------------------

Type type_of_expression(Checker& c);
Type type_of_primary(Checker& c);

// ---- Built-ins and calls (calls.cpp) ---------------------------------------------------------

void register_builtins(Checker& c);
Type builtin_result_type(std::string_view name);
std::size_t param_count(const Checker& c, std::string_view function);
Type param_type(const Checker& c, std::string_view function, std::size_t index);
// With the cursor just after "(": types every argument up to and including ")", checking each
// against `callee`'s parameters; an empty callee checks nothing.
void check_call_arguments(Checker& c, std::string_view callee);
void check_argument(Checker& c, std::string_view callee, std::size_t index, Type actual);

}  // namespace kelpa::checker
