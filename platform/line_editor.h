// Reading lines typed at a terminal with editing and history: the arrow keys, Home and End,
// Ctrl-R to search earlier lines, and the lines of earlier sessions kept in a history file.
// On Linux this is the libedit library; on Windows the console's own line editing.
#pragma once

#include <memory>
#include <string>

namespace kelpa::platform {

class LineEditor {
  public:
    // What one read_line gave.
    enum class Status {
        Line,         // a line (without its line end)
        Interrupted,  // Ctrl-C: the line being typed is dropped
        End,          // Ctrl-D on an empty line (Ctrl-Z on Windows), or the input closed
    };
    struct Read {
        Status status = Status::End;
        std::string line;
    };

    // An editor for standard input when it is a terminal (a console), with the history kept in
    // `history_file` (none when empty); nothing when standard input is not a terminal, as when
    // it is a pipe or a file, whose lines the caller reads as they come. Interrupts must be
    // caught (catch_interrupts) for Ctrl-C to drop a line instead of ending the program.
    static std::unique_ptr<LineEditor> open(const std::string& history_file);

    virtual ~LineEditor() = default;

    // Shows the prompt and reads one line.
    virtual Read read_line(const std::string& prompt) = 0;

    // Adds a line to the history; the history file is written at once, so that a session that
    // is ended abruptly keeps the lines typed so far.
    virtual void remember(const std::string& line) = 0;
};

// The history file of the REPL: ".kelpa_history" in the user's home folder on Linux; the
// Windows console keeps its own history, for the session only (empty there).
std::string history_file();

}  // namespace kelpa::platform
