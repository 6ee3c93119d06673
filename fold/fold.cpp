// The pass list. It is empty for now: a faithful copy is a correct optimization, and a new
// pass is one function over Lines plus one line in `optimize`.
#include "fold/fold.h"

#include "ir/ir.h"

namespace kelpa::fold {

void optimize(Lines& program) {
    (void)program;  // no passes yet
}

void fold_program(std::string_view ir_text, std::ostream& out) {
    Lines program;
    for (std::string_view line : ir::split_lines(ir_text)) program.emplace_back(line);
    optimize(program);
    for (const std::string& line : program) ir::write_line(out, line);
}

}  // namespace kelpa::fold
