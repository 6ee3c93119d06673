// kpfold's optimizer: IR in, IR of the same meaning out (format and invariants of ir/).
#pragma once

#include <deque>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "ir/ir.h"

namespace kelpa::fold {

// Program texts line by line, as tests write them.
using Lines = std::vector<std::string>;

// One line of the program: its text and its op, looked up once.
struct Line {
    std::string_view text;
    ir::Op op;
};

// The program as the passes see it: its lines in order, without line ends or blank lines.
// A line's text lies in the IR text the program was read from or in the program's own store,
// which keeps every text a pass writes until the program ends: a text never moves or changes,
// so a pass may keep views of it while it rewrites lines.
class Program {
  public:
    Program() = default;
    // The lines of `ir_text` (split as ir::split_lines does), which must outlive the program.
    static Program of_text(std::string_view ir_text);
    // A program holding copies of the lines.
    explicit Program(const Lines& lines);

    // A line with this text, kept in the store.
    Line make(std::string text);
    Lines texts() const;

    std::vector<Line> lines;

  private:
    std::deque<std::string> store_;
};

// Every pass must keep what kpemit relies on: the structure lines and their order, the "param"
// runs after "fn", loops closed by "IPOP", labels defined once, "YIELD" in coroutines and the
// static types on the stack, as kpemit finds them reading the lines from top to bottom.

// The passes that every build needs, whether it optimizes or not.
void normalize(Program& program);

// The optimization passes (passes.h), run after `normalize` until the program stops changing.
void optimize(Program& program);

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
