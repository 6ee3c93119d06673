// The optimization passes of kpfold, one file each. Every pass keeps the program's meaning
// exactly and keeps what kpemit reads from the text (fold.h); each returns whether it changed
// anything, so that `optimize` can run them again until the program stops changing.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "fold/fold.h"

namespace kelpa::fold {

// constants.cpp: rewrites each line together with the lines just before it. Int arithmetic,
// comparisons, NEG, NOT and BOOL on "CONST" operands become one "CONST"; a "JF"/"JT" on a
// constant becomes a "JMP" or nothing; a pushed constant, text, variable or copy that is
// popped at once goes with its "POP".
bool fold_constants(Program& program);

// jumps.cpp: a jump to a label whose next line is "JMP M" jumps to M; "JF A" over a "JMP B"
// that stands just before A becomes "JT B" (and JT likewise); a "JMP" to the label right after
// it goes.
bool thread_jumps(Program& program);

// dead_code.cpp: labels that nothing jumps to go, and so do the lines after "JMP", "RET",
// "RETN" or "HALT" up to the next label, where the code generator can do without them.
bool remove_dead_code(Program& program);

// conditions.cpp: the operands of "and" and "or" whose value a "JF"/"JT" takes at once jump
// by themselves (`a and b` then "JF M" becomes a, "JF M", b, "JF M"); "BOOL" before a "JF"/"JT"
// goes.
bool jump_on_operands(Program& program);

// The int value of a "CONST" line ("true" 1, "false" 0, "none" the largest int, else a
// decimal literal with an optional sign that fits in 64 bits), or nothing.
std::optional<std::int64_t> int_constant(std::string_view line);

}  // namespace kelpa::fold
