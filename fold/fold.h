// kpfold's optimizer: IR in, IR of the same meaning out (format and invariants of ir/).
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace kelpa::fold {

// The program as the passes see it: its lines in order, without line ends or blank lines.
using Lines = std::vector<std::string>;

// Runs every pass over the program, in order. Each pass must keep what kpemit relies on: the
// structure lines and their order, the "param" runs after "fn", loops closed by "IPOP",
// labels defined once, "YIELD" in coroutines and the static types on the stack.
void optimize(Lines& program);

// Reads IR text, optimizes it and writes it with CR LF line ends.
void fold_program(std::string_view ir_text, std::ostream& out);

}  // namespace kelpa::fold
