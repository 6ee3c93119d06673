// Which variables of a routine may be read before anything was stored into them: a `let` in
// a branch that did not run, a loop variable after a loop that ran no round. The code
// generator gives exactly those their default when the routine starts, so that such a read
// finds a value of the place's own kind instead of what the stack held before.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace kelpa::codegen {

// The names that some path through `body` (indices into `lines`) reads with a "LOAD" before
// a "DECL", "STORE", "FIX" or loop step ("INEXT", on the path into the loop body) wrote them,
// in order of first such read. Names in `set_at_entry` (the parameters) count as written.
// Jumps follow "JMP", "JF", "JT", "INEXT" and "TRYPUSH" (the handler sees at least what was
// written where the try began); "RET", "RETN" and "HALT" end a path.
std::vector<std::string_view> read_before_set(const std::vector<std::string_view>& lines,
                                              const std::vector<std::size_t>& body,
                                              const std::vector<std::string_view>& set_at_entry);

}  // namespace kelpa::codegen
