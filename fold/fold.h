// kpfold's optimizer: IR in, IR of the same meaning out (format and invariants of ir/).
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ir/ir.h"

namespace kelpa::fold {

// Program texts line by line, as tests write them.
using Lines = std::vector<std::string>;

// No label: the value of Line::label for a line that defines or names none.
inline constexpr std::int32_t kNoLabel = -1;

// One line of the program: its text and its op, looked up once, and its label as a number, so
// that the passes keep their facts about labels in arrays rather than in maps keyed by texts.
struct Line {
    std::string_view text;
    ir::Op op;
    // For a label line, the label it defines; for a line with a label operand ("JMP", "JF",
    // "JT", "INEXT", "TRYPUSH"), the label that operand names, also when it is no proper
    // label; else kNoLabel. Program::label_name gives the label's text.
    std::int32_t label = kNoLabel;
    // Whether the label operand is a proper label (".L" and a number): the code generator
    // refuses the line otherwise, and the passes leave it as it is.
    bool label_ok = false;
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

    // The number of labels the program's lines have defined or named so far: every
    // Line::label is below it.
    std::size_t label_count() const { return label_names_.size(); }
    std::string_view label_name(std::int32_t label) const { return label_names_[label]; }

    std::vector<Line> lines;

    // An empty list with room for the lines and `extra` more, for a pass that writes the
    // program anew; use_new_lines then makes it the program's lines. The two lists swap, so
    // that each pass writes into room the one before it left rather than into new memory.
    std::vector<Line>& new_lines(std::size_t extra = 0);
    void use_new_lines() { lines.swap(new_lines_); }

  private:
    Line line_of(std::string_view text);
    std::int32_t label_of(std::string_view name);

    std::deque<std::string> store_;
    std::vector<Line> new_lines_;
    // Label texts (views of the lines' texts) and their numbers.
    std::unordered_map<std::string_view, std::int32_t> label_numbers_;
    std::vector<std::string_view> label_names_;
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
