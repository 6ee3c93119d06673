// The runtime library that kpemit writes into every program: its routine block as NASM source,
// the table of runtime error entries, and the routines for boxes and printing by kind.
// The tools use the same messages for their own stops.
#pragma once

#include <array>
#include <string_view>

namespace kelpa::runtime {

// One error entry point: its label and the message it reports.
struct ErrorEntry {
    std::string_view label;
    std::string_view message;
};

// In the order the entries are written, which is also the order their messages are pooled.
inline constexpr std::array<ErrorEntry, 7> kErrors = {{
    {"kp_div0", "runtime error: division by zero"},
    {"kp_oob", "runtime error: index out of bounds"},
    {"kp_empty", "runtime error: pop() on empty list"},
    {"kp_badnum", "runtime error: text is not a number"},
    {"kp_oom", "runtime error: out of memory"},
    {"kp_nofile", "runtime error: cannot open file"},
    {"kp_nokey", "runtime error: map key not found"},
}};

inline constexpr std::string_view kIndexOutOfBounds = kErrors[1].message;
inline constexpr std::string_view kNotANumber = kErrors[3].message;
inline constexpr std::string_view kCannotOpenFile = kErrors[5].message;

// The routine block (every routine but the error entries) as written in runtime.asm: NASM
// lines in which `text` in backquotes stands for the pool label of that text, and ';' starts
// a comment.
std::string_view routines_source();

// The routines for boxes (the values of places that several kinds reach) and for printing
// values by their kind descriptor, as written in values.asm with the same conventions. kpemit
// writes them after the error entries, only into programs that call them.
std::string_view values_source();

}  // namespace kelpa::runtime
