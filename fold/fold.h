// kpfold's optimizer: IR in, IR of the same meaning out (format and invariants of ir/).
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace kelpa::fold {

// The program as the passes see it: its lines in order, without line ends or blank lines.
using Lines = std::vector<std::string>;

// Every pass must keep what kpemit relies on: the structure lines and their order, the "param"
// runs after "fn", loops closed by "IPOP", labels defined once, "YIELD" in coroutines and the
// static types on the stack, as kpemit finds them reading the lines from top to bottom.

// The passes that every build needs, whether it optimizes or not.
void normalize(Lines& program);

// The optimization passes (passes.h), run after `normalize` until the program stops changing.
void optimize(Lines& program);

// The first line of a program the optimization passes wrote. It tells kpemit that the program
// comes from the optimizer, so that it may keep stack values in registers and fuse neighbouring
// lines; every other line means what the IR format says.
inline constexpr std::string_view kOptimizedMark = "OPT";

// Whether the optimization passes run, given the value of the environment variable KELPA_OPT
// (nothing when it is not set): only "0" turns them off.
bool optimizing(const std::optional<std::string>& setting);

// Reads IR text, normalizes it, optimizes it unless `optimize_passes` is false (and then writes
// no "OPT" line) and writes it with CR LF line ends.
void fold_program(std::string_view ir_text, std::ostream& out, bool optimize_passes = true);

}  // namespace kelpa::fold
