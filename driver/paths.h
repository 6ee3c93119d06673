// Text operations on paths and typed lines shared by kelpac, kelpa and the REPL.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelpa::driver {

// `text` without spaces, tabs, line feeds and carriage returns at either end.
std::string_view trim(std::string_view text);

// `text` without a leading UTF-8 byte-order mark (EF BB BF).
std::string_view drop_bom(std::string_view text);

// The path up to and including its last "/" or backslash; "" when it has none.
std::string directory_of(std::string_view path);

// The file name without folder and extension: from after the last separator up to the last
// ".", or to the end when that "." is the name's first character or there is none.
std::string base_name(std::string_view path);

// The source path kelpac takes from a typed line: trimmed, without a byte-order mark, and
// without one pair of enclosing double quotes. Nothing when no path was typed at all (a
// pair of quotes alone gives an empty path, which has no file name).
std::optional<std::string> source_from_line(std::string_view line);

}  // namespace kelpa::driver
