// The IR text format shared by kplower, kpfold and kpemit: splitting a file into lines, the
// words of a line, the op table, the escapes of STR operands both ways and the line writer.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace kelpa::ir {

// Cuts the text at every LF, removes one CR from the end of each piece and keeps the pieces
// that are not empty. A last piece without a final LF counts like the others. The views point
// into `text`.
std::vector<std::string_view> split_lines(std::string_view text);

// Calls `line(piece)` for each piece split_lines gives, in order, without collecting them.
template <typename Visit>
void for_each_line(std::string_view text, Visit&& line) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t lf = text.find('\n', start);
        std::size_t end = lf == std::string_view::npos ? text.size() : lf;
        std::string_view piece = text.substr(start, end - start);
        if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
        if (!piece.empty()) line(piece);
        if (lf == std::string_view::npos) break;
        start = lf + 1;
    }
}

// A word of up to eight bytes as one number, so that tables of short words (ops, instruction
// names) are searched by comparing numbers rather than texts; 0 for an empty or longer word.
// The lookups that must tell "a" from "a\0" compare the lengths too.
constexpr std::uint64_t word_key(std::string_view word) {
    if (word.empty() || word.size() > 8) return 0;
    std::uint64_t key = 0;
    for (std::size_t i = 0; i < word.size(); ++i) {
        key |= std::uint64_t{static_cast<unsigned char>(word[i])} << (8 * i);
    }
    return key;
}

// The words of a line, split at single spaces: the op, operand 1 and operand 2. A word that
// does not exist is empty; two spaces in a row make an empty word.
std::string_view first_word(std::string_view line);
std::string_view second_word(std::string_view line);
std::string_view third_word(std::string_view line);
// Everything after the first space (the operand of STR, spaces included).
std::string_view rest_of_line(std::string_view line);

enum class Op : std::uint8_t {
    Const, ConstF, Str, Load, Store, Decl, Fix, Pop, Dup, Neg, Not, Bool, ToStr, Bin,
    Index, SetIdx, List, Map, Jmp, Jf, Jt, Range, Iter, INext, IPop, TryPush, TryPop,
    Rec, RField, Enum, EVariant, New, FGet, FSet, Log, Call, Ret, RetN, Halt, Spawn, Yield,
    // "OPT", the first line of a file the optimizer wrote: every line keeps its meaning, and
    // the code generator may keep values of the evaluation stack in registers between lines.
    Opt,
    // "POS" line file: the source line (from 1) and file (index of a "SOURCE" line) of the
    // lines that follow, up to the next "POS". "SOURCE" index path: names a source file; the
    // path is the rest of the line. Both produce no code; kplower writes them only when asked.
    Pos, Source,
    // Structure lines.
    Fn, Param, End, Main,
    // A line that starts with ".L": a label definition.
    Label,
    // Anything else; readers pass over it.
    Unknown,
};

// One row of the op table: the op word, how many operand words it carries (STR counts its
// whole rest of line as one operand) and which of them, if any, names a label (1 or 2; 0 none).
struct OpInfo {
    Op op;
    std::string_view word;
    int operands;
    int label_operand = 0;
};

// The op of a line: by its first word, or Label for a line that starts with ".L" and is no op.
Op op_of(std::string_view line);
const OpInfo& op_info(Op op);

// What is wrong with a line that a reader cannot translate, or nothing: a jump-like op ("JMP",
// "JF", "JT", "TRYPUSH", "INEXT") whose label operand is missing or is no ".L" label.
std::optional<std::string> line_problem(std::string_view line);

// Decodes a STR operand into the bytes of the text: two backslashes followed by n, r, t or a
// double quote give LF, CR, TAB or '"'; four backslashes give one backslash; two backslashes
// before anything else (or the end) give one backslash. Every other character is itself.
std::string decode_text(std::string_view operand);

// Calls `piece(bytes, escaped)` for each run of the operand in order: a run of ordinary
// characters (escaped == false) or the one byte of an escape (escaped == true). A double quote
// written as itself is an ordinary character.
template <class F>
void scan_text(std::string_view operand, F&& piece);

// The STR operand that decodes back to exactly these bytes (they must not contain NUL).
std::string encode_text(std::string_view bytes);

// Reads a count operand ("LIST", "MAP", "LOG", "CALL") as the runtime reads a number: an
// optional '-', then one or more decimal digits and nothing else. Wraps like the runtime.
std::optional<std::int64_t> parse_count(std::string_view word);

// Writes one IR line followed by CR LF.
void write_line(std::ostream& out, std::string_view line);

// ---------------------------------------------------------------------------------------------

namespace detail {
// Length of the escape that starts at operand[i] (0 when none) and the byte it gives.
int escape_at(std::string_view operand, std::size_t i, char* byte);
}  // namespace detail

template <class F>
void scan_text(std::string_view operand, F&& piece) {
    std::size_t run_start = 0;
    std::size_t i = 0;
    while (i < operand.size()) {
        char byte;
        int length = detail::escape_at(operand, i, &byte);
        if (length == 0) {
            ++i;
            continue;
        }
        if (i > run_start) piece(operand.substr(run_start, i - run_start), false);
        piece(std::string_view(&byte, 1), true);
        i += static_cast<std::size_t>(length);
        run_start = i;
    }
    if (i > run_start) piece(operand.substr(run_start, i - run_start), false);
}

}  // namespace kelpa::ir
