// kpverify's library: the two-pass type checker over the token stream of one combined source
// text. Pass 1 collects every record, enum and function signature; pass 2 walks every
// declaration and statement, computes a type for each expression and reports what breaks the
// type rules, one diagnostic line each, without ever stopping at an error.
#pragma once

#include <array>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "checker/diagnostics.h"
#include "lexer/lexer.h"

namespace kelpa::checker {

// Checks the program in `tokens` (whose positions are offsets into `source.text`) from its
// first token and writes one "[err] [type error] ..." line, ending with CR LF, per problem to
// `diagnostics`. Returns the number of diagnostics written.
int check(const lexer::Source& source, lexer::TokenStream& tokens, std::ostream& diagnostics);

// Checks the program in `tokens` and gives what it found, in order. Without `recover` the
// walk is `check`'s, which lists every consequence of a mistake (write_listing); with it, a
// syntax error ends its statement, the walk goes on after the statement's end in the text,
// and common mistakes are explained with a hint: one error per mistake (write_carets).
std::vector<Diagnostic> diagnose(const lexer::Source& source, lexer::TokenStream& tokens,
                                 bool recover);

// A variable that the main file of a program declares outside every function.
struct Global {
    std::string name;
    std::string type;  // its declared type word: "int", "list", a record's name, ...
};

// The variables that the main file (not a file it uses) declares outside every function: by
// let and fix, as loop variables, at the top level and in `start`. Each comes once, in the
// order of its first declaration, with the type of its last one. The program is checked as
// `check` does, without writing diagnostics.
std::vector<Global> main_file_globals(const lexer::Source& source, lexer::TokenStream& tokens);

// Whether a value of type `actual` may stand where `expected` is declared: "any" and "var"
// match everything, equal types match, an int may widen to float, int and bool mix freely.
bool types_compatible(std::string_view expected, std::string_view actual);

// The result type of a built-in function. How many arguments each built-in takes is said by
// ir::kBuiltinArities, the table the code generator fits arguments to; a built-in of that table
// without a row here has a result of unknown type ("any").
struct Builtin {
    std::string_view name;
    std::string_view result;
    std::string_view params;  // what each argument must be (see calls.cpp)
};

// The built-ins in the order they are entered into the symbol table, before any declaration
// of the program (so a function of the same name declared in the source replaces them).
extern const std::array<Builtin, 41> kBuiltins;
extern const std::array<Builtin, 8> kAddedBuiltins;
extern const std::array<Builtin, 34> kLibraryBuiltins;

}  // namespace kelpa::checker
