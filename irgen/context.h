// The state of one kplower run and the helpers shared by the program, expression and
// control-flow translators. Internal to irgen/.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "lexer/lexer.h"

namespace kelpa::irgen {

// One loop being parsed: where `stop` and `skip` jump, and the try depth at its entry.
struct LoopLabels {
    std::int64_t break_label;     // `stop` jumps here
    std::int64_t continue_label;  // `skip` jumps here
    int try_depth;                // try bodies open around the loop
};

// The numbering of one enum name's variants (a name declared twice continues its numbering).
struct EnumVariants {
    std::int64_t count = 0;                                 // variants declared so far
    std::unordered_map<std::string, std::int64_t> indexes;  // first index of each name
};

// Deepest nesting of blocks and expressions parsed; deeper input would exhaust the stack
// (a Windows thread has 1 MiB), so the run stops with a message instead.
inline constexpr int kMaxNesting = 256;

struct Context {
    lexer::TokenStream tokens;    // the stream being parsed (an interpolated part swaps its own in)
    std::ostream& out;            // IR lines
    std::ostream& err;            // diagnostics
    std::int64_t next_label = 0;  // never reset: labels are unique in the whole output
    int try_depth = 0;            // try bodies open in the current function or main block
    // The index of a number token that directly follows a unary minus, which may then be the
    // magnitude of the smallest int; 0 for none.
    std::size_t negated_number = 0;
    std::vector<LoopLabels> loops;  // innermost last; empty outside every loop
    // Variable types by name, most recent `let` or parameter wins, across all functions.
    std::unordered_map<std::string, std::string> var_types;
    // Every record and enum of the file, collected before the parse: a function above the
    // declaration of the record it builds or the enum it names must see them as the checker
    // does, or `Pt(1, 2)` becomes a call of a function that does not exist.
    std::unordered_set<std::string> record_names;
    std::unordered_map<std::string, EnumVariants> enums;
    // Fields that two records declare. Read from a value whose record the code generator
    // cannot know (a loop variable, a list element), such a field has no single place and
    // would be read at offset 0, silently; kplower reports it instead.
    std::unordered_set<std::string> ambiguous_fields;
    std::unordered_set<std::string> loop_variables;  // names used as `loop v in ...` variables
    // Whether a variable named `none` is in scope, as the checker scopes names: a function sees
    // its own variables and the globals declared above it. Elsewhere `none` is no record.
    bool in_function = false;
    bool none_local = false;   // the function being parsed declared one
    bool none_global = false;  // the top level or the main block declared one so far
    // A problem was reported that leaves IR the assembler would reject or that would compute
    // something else than written (a name that is none, a NUL byte in a text, a number that
    // does not fit): the run ends with exit code 1 after the whole parse.
    bool unlowerable = false;
    int nesting = 0;              // blocks and expressions open right now
    bool too_deep = false;        // set once nesting passed kMaxNesting; parsing then winds down
    std::size_t too_deep_at = 0;  // the cursor where that happened
    // The source whose file and line the "POS" lines give; null when none are written.
    const lexer::Source* positions = nullptr;
    std::int64_t last_pos_line = -1;  // the line entry of the last "POS" written; -1 none

    Context(lexer::TokenStream stream, std::ostream& ir, std::ostream& diagnostics)
        : tokens(std::move(stream)), out(ir), err(diagnostics) {}
};

// Counts one level of nesting for its lifetime; `ok()` is false when the limit is passed, and
// the caller then returns at once. Passing the limit also ends the parse: the cursor jumps to
// the end, so every loop of the parser stops.
class Nesting {
  public:
    explicit Nesting(Context& ctx);
    ~Nesting() { --ctx_.nesting; }
    Nesting(const Nesting&) = delete;
    Nesting& operator=(const Nesting&) = delete;
    bool ok() const { return !ctx_.too_deep; }

  private:
    Context& ctx_;
};

// ---- Output and tokens (program.cpp) ----

void emit(Context& ctx, std::string_view line);
std::int64_t new_label(Context& ctx);
std::string label_ref(std::int64_t label);
void place_label(Context& ctx, std::int64_t label);
void emit_trypops(Context& ctx, int count);

bool at_symbol(const Context& ctx, std::string_view symbol);
bool at_keyword(const Context& ctx, std::string_view keyword);
bool at_end(const Context& ctx);
// The current token's text as a name for an IR line (CR and LF escaped); advances past it.
std::string take_text(Context& ctx);
// The same for a token that declares or names a variable, function, record, field, enum or
// variant (`what`): one that is no name is reported and makes the program unlowerable.
std::string take_name(Context& ctx, std::string_view what);
// The same for a type: a type keyword or a name.
std::string take_type(Context& ctx);
// Reports a problem that makes the program unlowerable.
void report_unlowerable(Context& ctx, std::string_view message);
void expect_symbol(Context& ctx, std::string_view symbol);
void expect_keyword(Context& ctx, std::string_view keyword);
// "[err] irgen: " + message, CR LF.
void report(Context& ctx, std::string_view message);

// The type of the most recent `let` or parameter with this name; "~" when none.
std::string_view var_type(const Context& ctx, const std::string& name);
// A variable of this name is declared here (let, parameter, loop, fix or a first assignment).
void note_declared(Context& ctx, const std::string& name);
// `none` names a variable in scope here rather than the value of no record.
bool none_is_variable(const Context& ctx);

// Reports a field read or written on a value of unknown record type (`untyped`) when records
// place that field differently. The cursor is at the field's name.
void check_field_owner(Context& ctx, bool untyped, const std::string& field);

// ---- Statements (program.cpp) ----

void parse_block(Context& ctx);
void parse_statement(Context& ctx);

// ---- Expressions (expressions.cpp) ----

void parse_expression(Context& ctx);
void parse_primary(Context& ctx);
// A number literal at the cursor as CONST or CONSTF, with a minus sign when `negative`.
void parse_number(Context& ctx, bool negative);
int parse_args(Context& ctx);
// The `kplog` call after the keyword: optional level, arguments, and the LOG line.
void parse_log_call(Context& ctx);
std::string escape_text(std::string_view raw);

// ---- Control flow (control.cpp) ----

void parse_when(Context& ctx);
void parse_loop(Context& ctx);
void parse_stop_or_skip(Context& ctx);
void parse_try(Context& ctx);
void parse_match(Context& ctx);

}  // namespace kelpa::irgen
