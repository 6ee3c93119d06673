// Jump sizes for the generated routines. Every jump to a label says whether it is "short"
// (rel8, 2 bytes) or "near" (rel32, 5 or 6 bytes), so that nasm encodes each one at once in a
// single pass instead of settling them over many passes. A jump is short only when its target
// is provably within reach: every instruction in between counts with the most bytes it can
// take (longest_encoding), so a short jump can never end up out of range.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kelpa::codegen {

// One line of a routine as the emitter writes it: an instruction (indented) or a line at
// column 0 (a label definition, or anything else, which sizing treats as unknown).
struct AsmLine {
    std::string text;
    bool instruction;
    std::size_t size = 0;  // for an instruction, once size_jumps ran: its longest_encoding
};

// An upper bound of the bytes nasm -O1 encodes the instruction `text` in (no leading blanks).
// Jumps to labels count as they are written: short 2, near or unsized 5 ("jmp") or 6. Data
// lines ("db", "times", ...) count as more than any short jump can pass.
std::size_t longest_encoding(std::string_view text);

// Gives every jump to a label of the routine `lines` its size word: "short" where the label is
// defined in these lines and provably within reach, "near" otherwise. Jumps that already carry
// a size word and jumps through a register or memory stay as they are. Linear in the lines.
// Every instruction's `size` is set to the longest encoding of its final text.
void size_jumps(std::vector<AsmLine>& lines);

}  // namespace kelpa::codegen
