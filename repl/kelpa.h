// kelpa, the front end a user runs by hand: build-and-run of a source file and the
// read-evaluate-print loop.
#pragma once

#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli.h"
#include "driver/build.h"

namespace kelpa::repl {

inline constexpr std::string_view kVersion = cli::kVersion;

// Builds the source `args[0]` quietly into the build folder and runs it with the rest of
// `args`; returns the program's exit status, or 1 when there was nothing to run.
int run_file(const driver::Toolchain& chain, const std::vector<std::string>& args);

// The REPL on standard input and output; returns kelpa's exit status.
int run_repl(const driver::Toolchain& chain);

// The REPL's input as lines: the bytes of each read are cut at line feeds and the pieces
// trimmed. A line split across reads (a pipe delivers 255 bytes at a time) is joined again
// rather than handled as two broken lines.
struct InputLines {
    std::deque<std::string> pending;  // complete lines not handled yet, oldest first
    std::string partial;              // the start of a line whose end has not arrived
    bool first_read = true;           // a byte-order mark is dropped from the first read only
};

// Takes the bytes of one read; an empty read is the end of input, which gives the unfinished
// line if there is one and otherwise an empty line.
void take_read(InputLines& input, std::string_view bytes);

}  // namespace kelpa::repl
