// The runtime library that kpemit writes into every program: its routine block as NASM source,
// the table of runtime error entries, and the routines for boxes and printing by kind.
// The tools use the same messages for their own stops.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelpa::runtime {

// One error entry point: its label and the message it reports.
struct ErrorEntry {
    std::string_view label;
    std::string_view message;
};

// In the order the entries are written, which is also the order their messages are pooled.
inline constexpr std::array<ErrorEntry, 9> kErrors = {{
    {"kp_div0", "runtime error: division by zero"},
    {"kp_oob", "runtime error: index out of bounds"},
    {"kp_empty", "runtime error: pop() on empty list"},
    {"kp_badnum", "runtime error: text is not a number"},
    {"kp_oom", "runtime error: out of memory"},
    {"kp_nofile", "runtime error: cannot open file"},
    {"kp_nokey", "runtime error: map key not found"},
    {"kp_norecord", "runtime error: field of none"},
    {"kp_stackover", "runtime error: stack overflow"},
}};

inline constexpr std::string_view kIndexOutOfBounds = kErrors[1].message;
inline constexpr std::string_view kNotANumber = kErrors[3].message;
inline constexpr std::string_view kCannotOpenFile = kErrors[5].message;

// The runtime's NASM source. Conventions: arguments in rcx, rdx, r8 (xmm0 for a double), result
// in rax; rbx, rbp, rsi, rdi and r12-r15 are kept; rax, rcx, rdx, r8-r11 and xmm0-xmm5 may change
// ("volatile" in a routine's comment). A routine that calls the operating system saves rbp,
// aligns the stack itself and reserves the shadow area. `text` in backquotes stands for the pool
// label of that text; ';' starts a comment, and comments and blank lines are not written out.
// Errors jump to the entries that kpemit writes after the routine block (kp_div0 ... kp_nokey).
// Heap blocks start zero-filled; the collector (kp_gc_collect) frees the blocks that nothing
// refers to any more. Every jump to a label says "short" or "near": nasm then knows each jump's
// size at once instead of settling them over many passes, which made assembling a large program
// three times slower; nasm reports "short jump out of range" when an edit moves a target too far.
//
// The routine block lives in one file per concern (heap.asm, text.asm, lists.asm, ...). Each
// routine is a block that opens with its comment line "; kp_name: arguments -> result; what it
// changes"; the lines before a file's first block are the file's own comment.

// One file of the routine block: its name and its text.
struct SourceFile {
    std::string_view name;
    std::string_view text;
};

// One block of a file: the name its opening comment gives, the file, and its lines.
struct Block {
    std::string name;
    std::string_view file;
    std::string_view text;
};

std::vector<SourceFile> runtime_files();
std::vector<Block> runtime_blocks();

// The names of the blocks in the order the routine block writes them; blocks not named here
// follow, file by file.
std::span<const std::string_view> block_order();

// The routine block (every routine but the error entries): the files' blocks joined in order.
std::string_view routines_source();

// The routines for boxes (the values of places that several kinds reach) and for printing
// values by their kind descriptor, as written in values.asm with the same conventions. kpemit
// writes them after the error entries, only into programs that call them.
std::string_view values_source();

// The report of the calls active at an uncaught runtime error (kp_err_trace), with the same
// conventions; kpemit writes it, after the error entries, only into programs whose IR says
// where their statements came from, together with the tables it reads.
std::string_view trace_source();

// The saving of a REPL session's state at the end of one of its programs (kp_state_save), with
// the same conventions; kpemit writes it, after the error entries, only into such programs.
std::string_view state_source();

}  // namespace kelpa::runtime
