// The install directory on PATH for a Linux user: one marked line in ~/.profile that the
// installer adds and the uninstaller removes, and the PATH look-ups both need.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kelpa::install {

// Ends the line the installer adds, so that the uninstaller finds exactly that line.
inline constexpr std::string_view kProfileMarker = "# added by kelpa_setup";

// True when one entry of a colon-separated PATH value is exactly `dir` (ignoring a trailing
// slash on either side).
bool on_path(std::string_view path_value, std::string_view dir);

// The first "<entry>/<name>" along a colon-separated PATH value that is an executable
// regular file; empty when there is none. An empty entry stands for the current folder, as
// for the shell, and is skipped: an installation must not depend on where it was run.
std::string find_program(std::string_view path_value, std::string_view name);

// The shell command that appends `dir` to PATH in the current shell, the folder in single
// quotes (quotes inside it written as '\''). Empty when `dir` holds a line break.
std::string path_command(std::string_view dir);

// The line for a shell start-up file: path_command unless PATH holds `dir` already (so that a
// file sourced by another adds it once), then the marker. Empty when `dir` holds a line break,
// which no line can.
std::string profile_line(std::string_view dir);

// The shell start-up files that carry the PATH line of a user with this HOME: ~/.profile for
// login shells and ~/.bashrc for every new interactive terminal, and ~/.zshrc where there is
// one. None when `home` is empty.
std::vector<std::string> profile_paths(const std::string& home);

// True when the profile text holds a line with the marker.
bool has_profile_line(std::string_view profile);

// The profile text with `line` appended as a line of its own.
std::string with_profile_line(std::string_view profile, std::string_view line);

// The profile text without any line that ends with the marker; `removed` counts them.
std::string without_profile_lines(std::string_view profile, int* removed);

}  // namespace kelpa::install
