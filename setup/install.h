// What the installer `kelpa_setup` and the uninstaller `uninstall` share: their console, the
// text helpers they apply to their inputs (the same as std.kp's `trim` and `replace`), the
// "--from-inno" switch, file copying, and starting PowerShell on a script.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace kelpa::install {

// The rule of 39 "=" above and below the banners.
inline constexpr std::string_view kRule = "=======================================";

// The folder name of an installation inside the per-user data root.
inline constexpr std::string_view kInstallFolder = "/Kelpa";

// The console of one run. Every line ends with CR LF, as every line of every tool does; the
// streams are flushed after each write so that a started program's output (PowerShell's
// messages) shows in the right place.
class Console {
  public:
    Console(std::ostream& out, std::ostream& err) : out_(out), err_(err) {}
    void line(std::string_view text = {});  // standard output
    void prompt(std::string_view text);     // standard output, no line end
    void error(std::string_view text);      // error stream

  private:
    std::ostream& out_;
    std::ostream& err_;
};

// `s` without its leading and trailing spaces, tabs, line feeds and carriage returns.
std::string trim(std::string_view s);

// `s` with every non-overlapping occurrence of `old`, from left to right, replaced by `with`;
// `s` itself when `old` is empty.
std::string replace(std::string_view s, std::string_view old, std::string_view with);

// True when the first argument after the program's name is exactly "--from-inno"; later
// arguments are ignored. `args` is the whole argument vector, program name first.
bool from_inno(const std::vector<std::string>& args);

// The per-user install directory: the data root (LOCALAPPDATA on Windows) and "/Kelpa".
std::string install_dir();

// Runs one PowerShell script file and waits for it; returns why PowerShell could not be
// started, or the empty text. Tests put a stand-in here.
using ScriptRunner = std::function<std::string(const std::string& script_path)>;

// Starts "powershell -NoProfile -ExecutionPolicy Bypass -File <script>" directly, with the
// console's streams.
ScriptRunner powershell_runner();

enum class CopyResult { Copied, Missing, Failed };

// Copies one file, replacing the target as a whole (a new file renamed over it). A missing
// source is not an error (payloads differ); a failure is reported on the console's error
// stream. Copying a file onto itself is a no-op.
CopyResult copy_file(const std::string& from, const std::string& to, Console* console);

// Copies a folder tree into `to` (created when missing), replacing files of the same names
// and keeping other files there.
CopyResult copy_tree(const std::string& from, const std::string& to, Console* console);

// Replaces the contents of an existing or new file without ever leaving it half written: the
// new text goes to a file beside it that is then renamed over it. A symbolic link is followed,
// so the file it names is replaced and the link stays; the file's permissions are kept.
// Returns the empty text, or what failed.
std::string rewrite_file(const std::string& path, std::string_view bytes);

}  // namespace kelpa::install
