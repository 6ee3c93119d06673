// What the checker found, as data, and the two ways it is written out: kpverify's listing, one
// "[err] [type error] ..." line per problem, and the drivers' form for people and editors,
// "file:line:col: error: message" with the source line and a caret under the column.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "lexer/lexer.h"

namespace kelpa::checker {

enum class DiagnosticKind {
    Syntax,  // the text is not a statement or expression: "syntax error: ..."
    Type,    // well formed, but breaks a rule of the language
};

struct Diagnostic {
    DiagnosticKind kind = DiagnosticKind::Type;
    std::string file;          // the main file's path as typed, or a `use` name as written
    std::int64_t line = 0;     // from 1, in that file
    std::int64_t column = 0;   // from 1, in characters
    std::string source_line;   // the text of that line, without its line end
    std::string message;       // what the drivers show after "error: "
    std::string hint;          // a likely fix, or empty
    // kpverify's line for it, without "[err] [type error] " and the line end: the label of
    // the token at the cursor, its message and the token ("line 3: expected ':' near let").
    // Empty for an explanation that only the drivers show.
    std::string listing;
};

// The drivers show at most this many errors, then how many more were found.
inline constexpr std::size_t kShownErrors = 20;

// A file that could not be read, in the drivers' form: a used file at its directive, with
// every path it was looked for at; the main file on its own.
Diagnostic load_diagnostic(const lexer::LoadError& error);

// How many lines kpverify's listing has: its error count.
int listed_count(const std::vector<Diagnostic>& diagnostics);

// kpverify's listing: "[err] [type error] " + listing + CR LF for every listed diagnostic.
void write_listing(const std::vector<Diagnostic>& diagnostics, std::ostream& out);

// One diagnostic in the drivers' form: "file:line:col: error: message", the source line, a
// caret under the column and, when there is one, "hint: ..."; each line ends in CR LF.
std::string caret_form(const Diagnostic& diagnostic);

// The drivers' form of the first kShownErrors diagnostics, then one line saying how many more
// were found. Returns how many there were in all.
std::size_t write_carets(const std::vector<Diagnostic>& diagnostics, std::ostream& out);

}  // namespace kelpa::checker
