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
    std::vector<LoopLabels> loops;  // innermost last; empty outside every loop
    // Variable types by name, most recent `let` or parameter wins, across all functions.
    std::unordered_map<std::string, std::string> var_types;
    std::unordered_set<std::string> record_names;         // records declared so far
    std::unordered_map<std::string, EnumVariants> enums;  // enums declared so far
    int nesting = 0;                                      // blocks and expressions open right now
    bool too_deep = false;        // set once nesting passed kMaxNesting; parsing then winds down
    std::size_t too_deep_at = 0;  // the cursor where that happened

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
void expect_symbol(Context& ctx, std::string_view symbol);
void expect_keyword(Context& ctx, std::string_view keyword);
// "[err] irgen: " + message, CR LF.
void report(Context& ctx, std::string_view message);

// The type of the most recent `let` or parameter with this name; "~" when none.
std::string_view var_type(const Context& ctx, const std::string& name);

// ---- Statements (program.cpp) ----

void parse_block(Context& ctx);
void parse_statement(Context& ctx);

// ---- Expressions (expressions.cpp) ----

void parse_expression(Context& ctx);
void parse_primary(Context& ctx);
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
