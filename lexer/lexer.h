// The front half shared by kpverify and kplower: reading a source file, replacing its `use`
// directives by the files they name, the line map that turns a byte position of the combined
// text back into a file and line, and the tokenizer with its cursor.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace kelpa::lexer {

// ---- Preprocessing ---------------------------------------------------------------------------

// A point of the combined text as the user knows it: the file (main path as typed or `use`
// name), the line in that file, the column (from 1, counting characters, not the bytes of
// their UTF-8 encoding) and the text of the line without its line end.
struct Location {
    std::string_view file;
    std::int64_t line = 0;
    std::int64_t column = 0;
    std::string_view text;
};

// The column (from 1) of byte `offset` of `line`, counting characters: bytes that continue a
// UTF-8 sequence do not count.
std::int64_t column_of(std::string_view line, std::size_t offset);

// Where the lines of the combined text came from. Entry k (from 1) describes the line that
// ends with the k-th line feed; entry 0 is a sentinel. One more entry at the end describes the
// text after the last line feed (an unterminated last line); it always belongs to the main
// file, because every inserted file is followed by a line feed. A used file's last line keeps
// that file's own number even when the file does not end with a line feed.
struct LineMap {
    std::vector<std::string> file_names;  // main path as typed, then each `use` name as written
    std::vector<std::uint32_t> files;     // per line: index into file_names
    std::vector<std::int64_t> lines;      // per line: line number within that file
};

// A file that could not be opened: the main file, or a used file at its resolved path.
// For a used file, also where its directive stands and every path it was looked for at.
struct LoadError {
    std::string path;
    std::string use_name;             // the name as the directive writes it; empty: the main file
    std::string from_file;            // the file whose directive names it
    std::int64_t line = 0;            // the directive's line and column (from 1) in that file
    std::int64_t column = 0;
    std::string line_text;            // that line, without its line end
    std::vector<std::string> looked;  // the paths tried, in order
};

// The combined text of one run and what is needed to label positions in it.
struct Source {
    std::string main_path;                // the main file's path exactly as typed
    std::string text;                     // the combined text after `use` expansion
    LineMap line_map;                     // one entry per line of `text`, see LineMap
    std::vector<std::size_t> line_feeds;  // offsets of every line feed in `text`, ascending

    // 1 + the number of line feeds before `position` (all of them for positions past the end).
    std::int64_t line_of(std::size_t position) const;
    // "line N" for a line of the main file, "name:N" for a line of a used file.
    std::string position_label(std::size_t position) const;
    // The file name of the position's line: the main path as typed or a `use` name.
    std::string_view file_of_position(std::size_t position) const;
    // The file, line, column and line text of a position (past the end: the end).
    Location locate(std::size_t position) const;
};

// Preprocessing state of one run: which names have been inserted and which file is being
// expanded. Kept explicit so that a run can be repeated in one process.
struct Preprocessor {
    LineMap line_map;  // line_map.file_names doubles as the list of included files
    std::unordered_set<std::string> included;  // the same names, for O(1) membership
    std::vector<std::uint32_t> include_stack;  // files being expanded (file_names indices)
    std::string source_dir;  // the main file's folder as typed ("" for the current folder)
};

// A preprocessor whose main file is `main_path`: included, on the stack, and file 0.
Preprocessor start_preprocessor(const std::string& main_path);

// Reads the main file at `main_path` and expands its directives.
std::optional<LoadError> load_source(const std::string& main_path, Source& out);

// Expands the directives of `text`, the contents of the main file named `main_path`.
std::optional<LoadError> expand_source(const std::string& main_path, std::string_view text,
                                       Source& out);

// Replaces every `use "name":` directive of `text` (outside literals and // comments) by the
// expanded text of the named file, each name at most once per run, and appends the result to
// `out`. `text` came from the file on top of the include stack. Appends one line-map entry
// per line feed written.
std::optional<LoadError> expand_uses(Preprocessor& state, std::string_view text, std::string& out);

// Removes the first balanced "start [ ... ]" block; used files lose their entry point.
std::string strip_start_block(std::string_view text);

// The path a `use` name is read from: the name itself when it opens from the current folder;
// else, for a relative name, the name in `source_dir` (the main file's folder) when it opens
// there; else the name itself when it contains a slash or backslash, or the same name in the
// running tool's folder.
std::string resolve_use_path(std::string_view name, std::string_view source_dir = "");

// The paths resolve_use_path tries for a name, in order.
std::vector<std::string> use_path_candidates(std::string_view name, std::string_view source_dir);

// Appends one line-map entry (file, line) per line feed of `piece`; returns the next line.
std::int64_t record_lines(LineMap& map, std::uint32_t file, std::string_view piece,
                          std::int64_t line);

// ---- Tokens ----------------------------------------------------------------------------------

enum class Kind : std::uint8_t {
    Sentinel,  // "~": index 0 of the stream
    Num,       // "num": digit, then digits and '.'
    Id,        // "id": identifier that is not a keyword
    Kw,        // "kw": one of kKeywords
    Str,       // "str": text literal, escapes left as written
    Sym,       // "sym": a two-character symbol or any other single byte
    Eof,       // "eof": never stored; what peek_kind reports past the last token
};

// The kind's word as diagnostics print it: "num", "id", "kw", "str", "sym", "eof", "~".
std::string_view kind_name(Kind kind);

inline constexpr std::array<std::string_view, 37> kKeywords = {
    "let",  "fix",   "any", "var",   "int",     "float", "text",  "bool",  "list", "map",
    "true", "false", "fn",  "give",  "start",   "loop",  "in",    "to",    "step", "while",
    "when", "or",    "and", "not",   "else",    "stop",  "skip",  "kplog", "rec",  "enum",
    "use",  "match", "try", "catch", "private", "spawn", "yield",
};

bool is_keyword(std::string_view word);

// The tokens of one combined text as parallel arrays with a sentinel at index 0, and the
// cursor the parsers walk with. Texts are views into the stream's own copy of the text, so
// the stream may be moved or copied freely.
struct TokenStream {
    std::vector<Kind> kinds;                  // kinds[0] is Kind::Sentinel
    std::vector<std::string_view> texts;      // texts[0] is "~"; a literal's text without quotes
    std::vector<std::size_t> positions;       // byte offset of each token (a literal: its quote)
    std::size_t count = 1;                    // kinds.size(): real tokens + 1
    std::size_t cursor = 1;                   // the current token; 1 is the first real token
    std::shared_ptr<const std::string> text;  // owns the bytes the texts point into

    Kind peek_kind() const { return cursor < count ? kinds[cursor] : Kind::Eof; }
    std::string_view peek_text() const { return cursor < count ? texts[cursor] : ""; }
    std::string_view peek_next_text() const { return cursor + 1 < count ? texts[cursor + 1] : ""; }
    // No bound check: the peeks above make running past the end harmless.
    void advance() { ++cursor; }
    // The position of the token at the cursor, or of the last token when past the end.
    std::size_t current_position() const {
        return cursor < count ? positions[cursor] : positions[count - 1];
    }
};

// Splits the combined text into tokens; the cursor starts at 1.
TokenStream tokenize(std::string text);

// The "}" that closes an interpolated part of a literal's raw text whose expression starts at
// `from` (just after "${"), skipping the pairs of braces of the expression's own element
// accesses and collection literals, so that "${xs{0}}" reads xs{0}; npos when not closed.
std::size_t interpolation_end(std::string_view raw, std::size_t from);

// Whether a run of digits is an int: at most 9223372036854775807, the largest int, or, right
// after a minus sign (`negated`), 9223372036854775808, the magnitude of the smallest one, which
// is written as "-" and this literal.
bool fits_in_a_word(std::string_view digits, bool negated);

// Whether a number literal is a float: it has a point or an exponent (2.5, 1e5, 1E+10).
bool is_float_literal(std::string_view number);

}  // namespace kelpa::lexer
