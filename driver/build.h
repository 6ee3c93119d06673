// The build pipeline shared by kelpac and kelpa: six stages, each a program started directly
// with an argument vector, exchanging files in a private per-user build folder.
#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "driver/config.h"
#include "platform/platform.h"

namespace kelpa::driver {

// The programs a build runs: the four pipeline tools beside the driver and the external tools.
struct Toolchain {
    std::string checker;  // kpverify: stage 1
    std::string lowerer;  // kplower: stage 2
    std::string folder;   // kpfold: stage 3
    std::string emitter;  // kpemit: stage 4
    ToolConfig tools;     // NASM, linker, libraries, resource compiler, runner
    bool windows_host = false;
    std::string manifest;  // the UTF-8 code page manifest beside the tools; empty if missing
};

// The file name of the manifest that the toolchain ships beside its tools and the linker
// embeds into every program that brings no manifest of its own.
inline constexpr std::string_view kManifestFile = "kelpa_utf8.manifest";

// What the build tells nasm besides the format and the files. kpemit and the runtime give
// every jump to a label its size ("short" or "near"), so nasm's optimization has no jump sizes
// left to search for: its passes settle at once and take no more time than one pass (-O1),
// and it still picks the shortest form of every other instruction (a 64-bit register loaded
// with a small number, for one), which -O1 leaves at full length.
inline constexpr std::string_view kNasmOptimization = "-Ox";

// The toolchain of the running driver: its own folder and the configuration beside it.
Toolchain locate_toolchain();

// One program to build.
struct BuildRequest {
    std::string source;      // the source path as given
    std::string out_prefix;  // folder of the executable: "" or ending with a separator
    std::string name;        // the program's name: the executable is out_prefix + name + ".exe"
    std::string exe;         // when not empty, the executable's path instead; an icon and a
                             // manifest are looked for beside it, named as it is
    bool quiet = false;      // no progress lines (failures are still reported)
    bool exe_in_build_dir = false;  // the executable goes into the build's own folder instead
                                    // (out_prefix is not used); the caller runs it and then
                                    // removes that folder with remove_build_folder
    // When set, the source is a program made from what a user typed: the checker's and the
    // IR generator's diagnostics name a line N of the source with line_label(N) instead.
    std::function<std::string(int)> line_label;
    std::vector<std::string> emitter_options;  // given to kpemit before its input
};

// The IR `ir` (with positions) with the position of every line N of the main source named
// label(N) instead: a "SOURCE" line per label, named by it, and "POS 0 index" for "POS N 0",
// so that the report of a runtime error shows the label alone. The other lines stay.
std::string label_positions(std::string_view ir, const std::function<std::string(int)>& label);

// `text` with every line label "line N" that is followed by ":" or ")" (as the checker and
// the IR generator write them) replaced by label(N).
std::string relabel_lines(std::string_view text, const std::function<std::string(int)>& label);

// `text`, a checker's report in caret form, with every location "SOURCE:N:C:" of the source
// `source` that starts a line replaced by "label(N):C:". The quoted source lines and the
// carets stay as they are.
std::string relabel_carets(std::string_view text, std::string_view source,
                           const std::function<std::string(int)>& label);

// What a build left behind.
struct BuildResult {
    int status = 1;   // 0 on success, 1 on failure
    std::string dir;  // the build's own folder while it still exists, else empty
    std::string exe;  // the executable (written only on success)
};

// The per-user folder inside which every build gets a private folder of its own.
std::string build_dir();

// Builds the program, printing progress (unless quiet) and any failure on `out` and the
// reasons a program could not be started on `err`. Every build works in a new folder of its
// own inside build_dir(), so builds running at the same time never touch each other's files.
// After success that folder is removed (unless it holds the executable); after a failure it
// is kept for inspection and the failure line names it, unless there was nothing in it.
BuildResult build_program(const Toolchain& chain, const BuildRequest& request, std::ostream& out,
                          std::ostream& err);

// Removes a build's folder and everything in it.
void remove_build_folder(const std::string& dir);

// Creates `path` if needed and makes it private to the user. Refuses (with the reason) a
// path that is a symbolic link, not a folder, or owned by someone else, since a build
// writes and then runs files from it.
std::optional<std::string> prepare_private_dir(const std::string& path);

// Whether built programs run through wine, which the REPL keeps warm.
bool runner_is_wine(const ToolConfig& tools);

// What wine is told not to do in Kelpa's prefix: offer to install its .NET and HTML engines
// (a window asking for a download) and add menu entries and file type links to the user's
// desktop.
inline constexpr std::string_view kWineQuietOverrides = "mscoree,mshtml=;winemenubuilder.exe=d";

// How many minutes wine's server stays in Kelpa's prefix after the last program there has
// ended: KELPA_WINE_MINUTES in the environment (a whole number; 0 leaves wine as it is), else
// kDefaultWineMinutes.
inline constexpr int kDefaultWineMinutes = 10;
int wine_keep_minutes();

// Starts wine's server in the prefix programs run in, to stay wine_keep_minutes() minutes
// after the last program there ends, so that a program started after a pause does not wait
// for wine to start again (seconds, against a tenth of one when the server runs). A server
// that already runs in that prefix, whoever started it, is left alone: wineserver starts no
// second one and exits at once. Returns at once (the server goes into the background with its
// streams closed); does nothing when programs do not run through wine.
void keep_wine_ready(const ToolConfig& tools);

// The command that runs a built executable with its arguments, each one argument of its own:
// directly, or through the configured runner: wine quietly (unless WINEDEBUG is set), in the
// configured prefix (unless WINEPREFIX is set).
platform::Command program_command(const ToolConfig& tools, const std::string& exe,
                                  const std::vector<std::string>& args);

}  // namespace kelpa::driver
