// Whole-file reading and writing and the console line reader shared by every tool.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kelpa::platform {

// The file system's form of a path held as UTF-8 text, as every path in the toolchain is. On
// Windows a narrow text handed to std::filesystem directly is read in a legacy code page, so
// every file system call on a path that came from the user goes through this.
std::filesystem::path native_path(std::string_view utf8);

// The bytes of the file, or nothing when it cannot be opened or is not a regular file.
std::optional<std::string> read_file(const std::string& path);

// Why read_file cannot read the file, in words for a message ("No such file or directory",
// "it is a folder"); nothing when it can be opened.
std::optional<std::string> unreadable(const std::string& path);

// Creates or replaces the file with exactly these bytes; false when it cannot be written.
bool write_file(const std::string& path, std::string_view bytes);

// One line typed on standard input, as the generated programs read it: one read of at most
// 255 bytes, with the trailing run of CR and LF bytes removed.
std::string read_input_line();

}  // namespace kelpa::platform
