// kplower's library: a single-pass recursive-descent translator from the tokens of one Kelpa
// source to the stack-machine IR, written line by line while it parses.
#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "lexer/lexer.h"

namespace kelpa::irgen {

// Translates the whole token stream, writing IR lines (CR LF each) to `out` and diagnostics
// ("[err] irgen: ...") to `err`. Syntax errors are reported and skipped, never fatal. Returns
// a message only when translation had to stop early (nesting too deep to parse safely).
// With `positions` (the source the tokens came from), the IR also says where its lines came
// from: one "SOURCE" line per file first, and a "POS" line before each statement whose file
// or line differs from the one before it.
std::optional<std::string> lower_program(lexer::TokenStream tokens, std::ostream& out,
                                         std::ostream& err,
                                         const lexer::Source* positions = nullptr);

}  // namespace kelpa::irgen
