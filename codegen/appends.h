// Texts built piece by piece: `s = s + piece` in a loop extends the text in place instead of
// copying all of it every time.
//
// Design note. A text is the address of its bytes up to a NUL, and it never changes once some
// other place can see it. So a text may grow in place only while the variable it is stored in
// holds it alone. Each text variable that the program appends to (`s = s + ...`) gets an owner
// cell: a word that names the text the variable holds alone, or 0. The runtime's kp_append
// extends the text in place when its left operand is the text the owner cell names and its
// block has room, and otherwise copies both operands into a new block with room to grow (a
// builder) and puts that into the owner cell. The generated code keeps the owner cell true by
// clearing it wherever the variable's value is read for any other use than
//   - the left operand of the append itself (`s = s + piece`, the sum stored back into s),
//   - a use that only reads the bytes and keeps nothing: len, ord, indexing, comparing, joining
//     into another text, printing, dropping;
// and wherever the variable gets another value. Those uses are found in the IR: the lines
// after a "LOAD" are followed, with their stack effects, up to the line that takes the loaded
// value off the evaluation stack; any line on the way whose effect is not plain (a jump, a
// store, a call that could reach the variable) makes the read count as a use of any kind.
// Owner cells lie in the bss section, one per variable (a function's locals share theirs
// between the function's activations, which only costs an occasional copy), so the collector
// sees them and a text named there is never freed and made again at the same address.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "codegen/kinds.h"

namespace kelpa::codegen {

class TextAppends {
  public:
    // Finds the appends of the program and the lines that must clear owner cells.
    void scan(const ProgramShape& shape, const ProgramKinds& kinds);

    // The owner cell that IR line `line` ("LOAD", "STORE", "DECL", "FIX") clears before it
    // runs, or empty.
    std::string_view clears(std::size_t line) const { return find(clears_, line); }
    // The owner cell of the variable that the text "BIN +" at line `line` appends to, or empty.
    std::string_view appends(std::size_t line) const { return find(appends_, line); }
    // Every owner cell's label, in order of first use.
    const std::vector<std::string>& cells() const { return cells_; }

  private:
    std::string_view find(const std::unordered_map<std::size_t, std::size_t>& m,
                          std::size_t line) const;
    std::unordered_map<std::size_t, std::size_t> clears_;   // line -> cell
    std::unordered_map<std::size_t, std::size_t> appends_;  // line -> cell
    std::vector<std::string> cells_;
};

}  // namespace kelpa::codegen
