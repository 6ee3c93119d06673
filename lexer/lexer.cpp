// Source preprocessing (use directives, start blocks of used files), the line map and the
// tokenizer shared by the checker and the IR generator.
#include "lexer/lexer.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <unordered_set>

#include "platform/files.h"
#include "platform/platform.h"

namespace kelpa::lexer {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_ident_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Index of the next line feed at or after `from`, or the end of the text.
std::size_t line_end(std::string_view text, std::size_t from) {
    std::size_t lf = text.find('\n', from);
    return lf == std::string_view::npos ? text.size() : lf;
}

// Adds `name` as a new file of the run and returns its index.
std::uint32_t add_file(Preprocessor& state, std::string name) {
    state.included.insert(name);
    state.line_map.file_names.push_back(std::move(name));
    return static_cast<std::uint32_t>(state.line_map.file_names.size() - 1);
}

// A file saved as "UTF-8 with BOM" (the default of several Windows editors) starts with
// the bytes EF BB BF. They are a marker of the file, not program text: left in, they would
// become three stray symbols in front of the first token.
// A file saved with CR-only line ends (old Mac style) has no line feed at all: a `//`
// comment would run to the end of the file and swallow the program. A CR that no LF follows
// therefore ends a line just as LF does; it becomes LF, byte for byte, so positions stay.
std::string source_text(std::string_view file) {
    if (file.substr(0, 3) == "\xEF\xBB\xBF") file.remove_prefix(3);
    std::string text(file);
    for (std::size_t cr = text.find('\r'); cr != std::string::npos; cr = text.find('\r', cr + 1)) {
        if (cr + 1 == text.size() || text[cr + 1] != '\n') text[cr] = '\n';
    }
    return text;
}

void add_line(LineMap& map, std::uint32_t file, std::int64_t line) {
    map.files.push_back(file);
    map.lines.push_back(line);
}

// A used file that cannot be read, named with the place of its directive at `directive` of
// `text` (the including file, whose line counter stands at `line` there).
LoadError use_error(const Preprocessor& state, std::string_view text, std::size_t directive,
                    std::int64_t line, const std::string& name, const std::string& path) {
    std::size_t start = text.rfind('\n', directive);
    start = start == std::string_view::npos ? 0 : start + 1;
    std::string_view line_text = text.substr(start, line_end(text, directive) - start);
    return LoadError{path,
                     name,
                     state.line_map.file_names[state.include_stack.back()],
                     line,
                     column_of(line_text, directive - start),
                     std::string(line_text),
                     use_path_candidates(name, state.source_dir)};
}

// expand_uses for the file on top of the include stack; `line` is that file's line counter
// after the text, so that the caller can number the file's unterminated last line.
std::optional<LoadError> expand_file(Preprocessor& state, std::string_view text, std::string& out,
                                     std::int64_t& line) {
    const std::uint32_t file = state.include_stack.back();
    const std::size_t n = text.size();
    std::size_t pos = 0;
    std::size_t segment = 0;
    line = 1;
    while (pos < n) {
        char c = text[pos];
        if (c == '"') {
            // Skip a text literal, so that a directive inside one stays text.
            ++pos;
            while (pos < n) {
                if (text[pos] == '"') {
                    ++pos;
                    break;
                }
                if (text[pos] == '\\') ++pos;
                ++pos;
            }
            continue;
        }
        if (c == '/' && pos + 1 < n && text[pos + 1] == '/') {
            pos = line_end(text, pos);
            continue;
        }
        if (n - pos >= 5 && text.compare(pos, 4, "use ") == 0 && text[pos + 4] == '"') {
            const std::size_t directive = pos;
            std::string_view piece = text.substr(segment, pos - segment);
            line = record_lines(state.line_map, file, piece, line);
            out.append(piece);
            std::size_t name_start = pos + 5;
            std::size_t close = text.find('"', name_start);
            std::string name(text.substr(name_start, close == std::string_view::npos
                                                         ? std::string_view::npos
                                                         : close - name_start));
            std::size_t colon = close == std::string_view::npos ? close : text.find(':', close + 1);
            pos = segment = colon == std::string_view::npos ? n : colon + 1;
            if (state.included.count(name) != 0) continue;

            std::uint32_t used = add_file(state, name);
            std::string path = resolve_use_path(name, state.source_dir);
            auto contents = platform::read_file(path);
            if (!contents) return use_error(state, text, directive, line, name, path);
            state.include_stack.push_back(used);
            std::int64_t used_line = 1;
            auto error =
                expand_file(state, strip_start_block(source_text(*contents)), out, used_line);
            state.include_stack.pop_back();
            if (error) return error;
            // The line feed written after the file ends its last line, which keeps the
            // file's own count (a file without a final line feed still has that line).
            add_line(state.line_map, used, used_line);
            out.push_back('\n');
            continue;
        }
        ++pos;
    }
    std::string_view piece = text.substr(segment);
    line = record_lines(state.line_map, file, piece, line);
    out.append(piece);
    return std::nullopt;
}

const std::unordered_set<std::string_view>& keyword_set() {
    static const std::unordered_set<std::string_view> set(kKeywords.begin(), kKeywords.end());
    return set;
}

}  // namespace

// ---- Preprocessing ---------------------------------------------------------------------------

Preprocessor start_preprocessor(const std::string& main_path) {
    Preprocessor state;
    state.line_map.files.push_back(0);  // sentinel entry ("~", 0) for line 0
    state.line_map.lines.push_back(0);
    state.include_stack.push_back(add_file(state, main_path));
    // The folder part of the path as typed, cut at its last separator.
    std::size_t cut = main_path.find_last_of("/\\");
    state.source_dir = cut == std::string::npos ? "" : main_path.substr(0, cut == 0 ? 1 : cut);
    return state;
}

std::int64_t record_lines(LineMap& map, std::uint32_t file, std::string_view piece,
                          std::int64_t line) {
    for (char c : piece) {
        if (c == '\n') add_line(map, file, line++);
    }
    return line;
}

std::optional<LoadError> expand_uses(Preprocessor& state, std::string_view text, std::string& out) {
    std::int64_t line = 1;
    return expand_file(state, text, out, line);
}

std::optional<LoadError> expand_source(const std::string& main_path, std::string_view text,
                                       Source& out) {
    Preprocessor state = start_preprocessor(main_path);
    std::string combined;
    combined.reserve(text.size());
    std::int64_t line = 1;
    if (auto error = expand_file(state, text, combined, line)) return error;
    // The text after the last line feed is the main file's, since an inserted file is always
    // followed by a line feed: label it with the main file's own count.
    add_line(state.line_map, 0, line);

    out.main_path = main_path;
    out.text = std::move(combined);
    out.line_map = std::move(state.line_map);
    out.line_feeds.clear();
    for (std::size_t i = 0; i < out.text.size(); ++i) {
        if (out.text[i] == '\n') out.line_feeds.push_back(i);
    }
    return std::nullopt;
}

std::optional<LoadError> load_source(const std::string& main_path, Source& out) {
    auto text = platform::read_file(main_path);
    if (!text) {
        LoadError error;
        error.path = main_path;
        return error;
    }
    return expand_source(main_path, source_text(*text), out);
}

std::string strip_start_block(std::string_view text) {
    std::size_t start = text.find("start [");
    if (start == std::string_view::npos) return std::string(text);
    std::string kept(text.substr(0, start));
    int depth = 0;
    for (std::size_t i = start + 6; i < text.size(); ++i) {
        if (text[i] == '[') ++depth;
        if (text[i] == ']' && --depth == 0) return kept.append(text.substr(i + 1));
    }
    return kept;  // never balanced: everything from "start [" on is dropped
}

namespace {

bool opens_as_file(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(platform::native_path(path), ec);
}

}  // namespace

std::vector<std::string> use_path_candidates(std::string_view name, std::string_view source_dir) {
    std::string path(name);
    std::vector<std::string> candidates = {path};
    // Beside the main file: `kelpa games/snake.kp` run from another folder still finds the
    // games/util.kp its program uses. Only for relative names, and only after the name as
    // given, so nothing that was found before is found elsewhere now.
    bool relative = !platform::native_path(path).is_absolute() &&
                    path.find(':') == std::string::npos && path.rfind('\\', 0) != 0;
    if (!source_dir.empty() && relative) candidates.push_back(std::string(source_dir) + "/" + path);
    // The libraries, such as std.kp, lie beside the tools.
    if (name.find_first_of("/\\") == std::string_view::npos) {
        candidates.push_back(platform::executable_dir() + "/" + path);
    }
    return candidates;
}

std::string resolve_use_path(std::string_view name, std::string_view source_dir) {
    std::vector<std::string> candidates = use_path_candidates(name, source_dir);
    for (const std::string& candidate : candidates) {
        if (opens_as_file(candidate)) return candidate;
    }
    // None opens: the name as given when it has a folder, else the one beside the tools.
    return name.find_first_of("/\\") != std::string_view::npos ? candidates.front()
                                                                : candidates.back();
}

// ---- Line labels -----------------------------------------------------------------------------

std::int64_t Source::line_of(std::size_t position) const {
    auto before = std::lower_bound(line_feeds.begin(), line_feeds.end(), position);
    return 1 + static_cast<std::int64_t>(before - line_feeds.begin());
}

std::string Source::position_label(std::size_t position) const {
    std::size_t line = static_cast<std::size_t>(line_of(position));
    if (line >= line_map.lines.size()) return "line " + std::to_string(line);
    std::string number = std::to_string(line_map.lines[line]);
    std::uint32_t file = line_map.files[line];
    if (line_map.file_names[file] == main_path) return "line " + number;
    return line_map.file_names[file] + ":" + number;
}

std::int64_t column_of(std::string_view line, std::size_t offset) {
    std::int64_t column = 1;
    for (std::size_t i = 0; i < offset && i < line.size(); ++i) {
        if ((static_cast<unsigned char>(line[i]) & 0xC0) != 0x80) ++column;
    }
    return column;
}

Location Source::locate(std::size_t position) const {
    position = std::min(position, text.size());
    std::size_t line = static_cast<std::size_t>(line_of(position));
    std::size_t start = line > 1 ? line_feeds[line - 2] + 1 : 0;
    std::size_t end = line - 1 < line_feeds.size() ? line_feeds[line - 1] : text.size();
    std::string_view line_text = std::string_view(text).substr(start, end - start);
    if (!line_text.empty() && line_text.back() == '\r') line_text.remove_suffix(1);
    Location where{main_path, static_cast<std::int64_t>(line), column_of(line_text, position - start),
                   line_text};
    if (line < line_map.lines.size()) {
        where.file = line_map.file_names[line_map.files[line]];
        where.line = line_map.lines[line];
    }
    return where;
}

std::string_view Source::file_of_position(std::size_t position) const {
    std::size_t line = static_cast<std::size_t>(line_of(position));
    if (line >= line_map.lines.size()) return "";
    return line_map.file_names[line_map.files[line]];
}

// ---- Tokens ----------------------------------------------------------------------------------

std::string_view kind_name(Kind kind) {
    switch (kind) {
        case Kind::Sentinel:
            return "~";
        case Kind::Num:
            return "num";
        case Kind::Id:
            return "id";
        case Kind::Kw:
            return "kw";
        case Kind::Str:
            return "str";
        case Kind::Sym:
            return "sym";
        case Kind::Eof:
            return "eof";
    }
    return "~";
}

bool is_keyword(std::string_view word) {
    return keyword_set().count(word) != 0;
}

TokenStream tokenize(std::string source) {
    static constexpr std::array<std::string_view, 5> kPairs = {"==", "!=", "<=", ">=", "->"};
    TokenStream tokens;
    tokens.text = std::make_shared<const std::string>(std::move(source));
    const std::string_view text = *tokens.text;
    const std::size_t n = text.size();
    tokens.kinds.push_back(Kind::Sentinel);
    tokens.texts.push_back("~");
    tokens.positions.push_back(0);
    auto emit = [&](Kind kind, std::size_t start, std::size_t length, std::size_t position) {
        tokens.kinds.push_back(kind);
        tokens.texts.push_back(text.substr(start, length));
        tokens.positions.push_back(position);
    };

    std::size_t p = 0;
    while (p < n) {
        char c = text[p];
        if (is_space(c)) {
            ++p;
        } else if (c == '/' && p + 1 < n && text[p + 1] == '/') {
            p = line_end(text, p);
        } else if (is_digit(c)) {
            std::size_t end = p;
            while (end < n && (is_digit(text[end]) || text[end] == '.')) ++end;
            // an exponent: e or E, a sign maybe, and digits (else the e starts a name)
            std::size_t digits = end + 1;
            if (digits < n && (text[digits] == '+' || text[digits] == '-')) ++digits;
            if (end < n && (text[end] == 'e' || text[end] == 'E') && digits < n &&
                is_digit(text[digits])) {
                end = digits;
                while (end < n && is_digit(text[end])) ++end;
            }
            emit(Kind::Num, p, end - p, p);
            p = end;
        } else if (is_ident_char(c)) {
            std::size_t end = p;
            while (end < n && (is_ident_char(text[end]) || is_digit(text[end]))) ++end;
            std::string_view word = text.substr(p, end - p);
            emit(is_keyword(word) ? Kind::Kw : Kind::Id, p, end - p, p);
            p = end;
        } else if (c == '"') {
            std::size_t end = p + 1;
            while (end < n && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
            end = std::min(end, n);  // a backslash as the last byte steps past the end
            emit(Kind::Str, p + 1, end - p - 1, p);
            p = end + 1;  // past the closing quote (or the end)
        } else if (p + 1 < n &&
                   std::find(kPairs.begin(), kPairs.end(), text.substr(p, 2)) != kPairs.end()) {
            emit(Kind::Sym, p, 2, p);
            p += 2;
        } else {
            emit(Kind::Sym, p, 1, p);
            ++p;
        }
    }
    tokens.count = tokens.kinds.size();
    tokens.cursor = 1;
    return tokens;
}

std::size_t interpolation_end(std::string_view raw, std::size_t from) {
    int depth = 0;
    for (std::size_t i = from; i < raw.size(); ++i) {
        if (raw[i] == '{') {
            ++depth;
        } else if (raw[i] == '}') {
            if (depth == 0) return i;
            --depth;
        }
    }
    return std::string_view::npos;
}

bool is_float_literal(std::string_view number) {
    return number.find_first_of(".eE") != std::string_view::npos;
}

bool fits_in_a_word(std::string_view digits, bool negated) {
    std::string_view limit = negated ? "9223372036854775808" : "9223372036854775807";
    while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
    if (digits.size() != limit.size()) return digits.size() < limit.size();
    return digits <= limit;
}

}  // namespace kelpa::lexer
