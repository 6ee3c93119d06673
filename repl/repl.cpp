// The read-evaluate-print loop. Each entry (a line, or several while a bracket stays open)
// becomes a whole program, built quietly with the ordinary pipeline and run once. The session
// lives in three things: the `use` lines and the declarations (functions, records, enums)
// typed so far, written in front of every program; the variables declared so far, declared
// again (without a value) in front of its `start` block; and the state file, into which each
// program writes the values of its variables when it ends and from which the next program
// starts (kpemit --session). A line that fails leaves all three as they were.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <vector>

#include "checker/checker.h"
#include "driver/paths.h"
#include "platform/files.h"
#include "platform/interrupts.h"
#include "platform/line_editor.h"
#include "repl/kelpa.h"

namespace kelpa::repl {
namespace {

constexpr std::string_view kEmDash = "\xE2\x80\x94";  // U+2014 in UTF-8
constexpr int kEmptyLinesToEnd = 3;

constexpr std::string_view kHelp[] = {
    "End a line with ':' to run it as a statement, e.g.:",
    "    let text m = \"hello world\": kplog(m):",
    "Leave off the trailing ':' to evaluate and print an expression, e.g.:",
    "    m",
    "",
    "Commands:",
    "  .clear    forget all variables/state from this session",
    "  .exit     quit the REPL",
};

// The state of one REPL session.
struct Session {
    const driver::Toolchain& chain;  // the tools every line is built with
    std::string dir;                 // the session's own folder
    std::string source;              // dir + "/session.kp"
    std::string state;               // dir + "/session.state": the values of the variables
    std::vector<std::string> uses;   // accepted `use` directives
    std::vector<std::vector<std::string>> declarations;  // accepted fn, rec and enum entries
    std::vector<checker::Global> globals;  // the variables the session has declared
    std::vector<std::string> entry;  // the lines of an entry still open at a bracket
    int depth = 0;                   // brackets the open entry has left open
    InputLines input;                // lines read but not handled yet
    int empty_lines = 0;             // empty lines in a row; the third ends the session
    // Typed lines at a terminal: editing and history; none when the input is piped.
    std::unique_ptr<platform::LineEditor> editor;
};

void say(std::string_view line) {
    std::cout << line << "\r\n" << std::flush;
}

// What the next input gave.
struct Input {
    enum class Kind { Line, Interrupted, End } kind = Kind::Line;
    std::string line;
};

// The next input line, prompting first when none is waiting: the continuation prompt while
// an entry waits for its closing brackets. Piped input comes as it is read, and its end as
// empty lines; typed input comes through the line editor.
Input next_line(Session& s) {
    std::string_view prompt = s.entry.empty() ? "kelpa> " : "  ...> ";
    if (s.editor) {
        platform::LineEditor::Read read = s.editor->read_line(std::string(prompt));
        if (platform::must_end()) return {Input::Kind::End, {}};
        switch (read.status) {
            case platform::LineEditor::Status::Interrupted:
                return {Input::Kind::Interrupted, {}};
            case platform::LineEditor::Status::End:
                return {Input::Kind::End, {}};
            case platform::LineEditor::Status::Line:
                break;
        }
        std::string line(driver::trim(read.line));
        if (!line.empty()) s.editor->remember(read.line);
        return {Input::Kind::Line, std::move(line)};
    }
    if (s.input.pending.empty()) {
        std::cout << prompt << std::flush;
        while (s.input.pending.empty() && !platform::must_end()) {
            take_read(s.input, platform::read_stdin_once(255));
        }
        if (platform::must_end()) return {Input::Kind::End, {}};
    }
    std::string line = std::move(s.input.pending.front());
    s.input.pending.pop_front();
    return {Input::Kind::Line, std::move(line)};
}

// Wine shuts its server down about 3 s after its last program and a cold start costs about
// a second per line; a helper that waits on input we never send keeps it warm for the whole
// session. The helper ends when its input pipe closes: at the end of the session, or when
// we die.
std::optional<platform::Process> keep_runner_warm(const driver::ToolConfig& tools) {
    if (!driver::runner_is_wine(tools)) return std::nullopt;
    platform::Command c = driver::program_command(tools, "cmd", {"/c", "pause"});
    c.in = platform::Stream::held();
    c.out = platform::Stream::null();
    c.err = platform::Stream::null();
    c.shielded = true;  // a Ctrl-C that stops a line leaves it running
    std::string ignored;  // without the helper lines are only slower
    return platform::Process::start(c, &ignored);
}

// A `use "file":` line, kept in front of every later program.
bool is_use_directive(const std::vector<std::string>& entry) {
    return entry.size() == 1 && entry[0].starts_with("use \"") && entry[0].ends_with(":");
}

// The first word of a line: the letters, digits and underscores it starts with.
std::string_view first_word(std::string_view line) {
    std::size_t end = 0;
    while (end < line.size() &&
           (std::isalnum(static_cast<unsigned char>(line[end])) || line[end] == '_')) {
        ++end;
    }
    return line.substr(0, end);
}

// A function, record or enum: kept in front of every later program.
bool is_declaration(const std::vector<std::string>& entry) {
    std::string_view word = first_word(entry.front());
    return word == "fn" || word == "rec" || word == "enum";
}

// The program for one entry: the session's `use` lines, declarations and variables, then the
// entry (a declaration in front of the block, anything else inside it), each line as typed so
// that columns count as the user counts them. `labels[n]` names line n as the user knows it:
// the entry's own lines count from 1, lines of the session are quoted.
struct Program {
    std::string text;
    std::vector<std::string> labels;
};

// An expression's code has a line before and after the typed ones (`wrapped`); they count as
// the first and the last of those.
Program program_for(const Session& s, const std::vector<std::string>& code, bool in_front,
                    std::size_t wrapped) {
    Program p;
    p.labels = {""};
    auto session_line = [&p](const std::string& line) {
        p.text += line + "\n";
        p.labels.push_back("earlier line \"" + line + "\"");
    };
    for (const std::string& use : s.uses) session_line(use);
    for (const auto& declaration : s.declarations) {
        for (const std::string& line : declaration) session_line(line);
    }
    for (const checker::Global& g : s.globals) session_line("let " + g.type + " " + g.name + ":");
    auto entry = [&] {
        for (std::size_t i = 0; i < code.size(); ++i) {
            p.text += code[i] + "\n";
            std::size_t typed = std::clamp<std::size_t>(i + 1 - wrapped, 1, code.size() - 2 * wrapped);
            p.labels.push_back("line " + std::to_string(typed));
        }
    };
    if (in_front) entry();
    p.text += "start [\n";
    p.labels.push_back(in_front ? p.labels.back() : "line 1");
    if (!in_front) entry();
    p.text += "]\n";
    p.labels.push_back(p.labels.back());  // the closing bracket: an error there is the entry's
    return p;
}

// How far a line opens (positive) or closes brackets of any kind, outside text literals and
// comments: a block's "[", a list's or map's "{" and a call's "(".
int bracket_balance(std::string_view line) {
    int balance = 0;
    bool in_text = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (in_text) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                in_text = false;
            }
        } else if (c == '"') {
            in_text = true;
        } else if (c == '/' && i + 1 < line.size() && line[i + 1] == '/') {
            break;
        } else if (c == '[' || c == '{' || c == '(') {
            ++balance;
        } else if (c == ']' || c == '}' || c == ')') {
            --balance;
        }
    }
    return balance;
}

// Statements end with ':'; the compound statements end with their closing bracket instead.
bool is_statement(const std::vector<std::string>& entry) {
    std::string_view word = first_word(entry.front());
    return entry.back().ends_with(":") || word == "loop" || word == "when" || word == "try" ||
           word == "match";
}

void not_saved() {
    say("  (not saved to session state " + std::string(kEmDash) + " fix and retry)");
}

// A Ctrl-C stopped the entry's build or its program: the session stays as it was.
void stopped(const std::string& build_dir) {
    driver::remove_build_folder(build_dir);
    if (platform::must_end()) return;
    platform::clear_interrupt();
    say("");
    say("  (interrupted " + std::string(kEmDash) + " not saved to session state)");
}

// Whether the file a program wrote at its end is a whole state: its header (seven words, the
// last the count of variables), a row of three words per variable, and the two memory ranges
// whose bounds the header gives. A program stopped while writing leaves less.
bool whole_state(const std::string& path) {
    std::optional<std::string> bytes = platform::read_file(path);
    if (!bytes || bytes->size() < 56 || !bytes->starts_with("KPSTATE1")) return false;
    auto word = [&bytes](std::size_t k) {
        std::uint64_t w = 0;
        for (int i = 7; i >= 0; --i) {
            w = (w << 8) | static_cast<unsigned char>((*bytes)[8 * k + static_cast<std::size_t>(i)]);
        }
        return w;
    };
    std::uint64_t size = 56;
    for (std::uint64_t part : {24 * word(6), word(2) - word(1), word(4) - word(3)}) {
        if (part > bytes->size()) return false;
        size += part;
    }
    return size == bytes->size();
}

// The path of a file of the session as the built programs name it: under wine, a path of the
// host's root is one of the drive Z:, which wine maps to it.
std::string program_path(const driver::ToolConfig& tools, const std::string& path) {
    return driver::runner_is_wine(tools) && path.starts_with("/") ? "Z:" + path : path;
}

// Builds and runs the program for one entry, once. When it ends successfully, what it declared
// joins the session and its variables' values become the session's state.
void evaluate(Session& s, const std::vector<std::string>& entry) {
    bool use = is_use_directive(entry);
    bool declaration = is_declaration(entry);
    bool statement = use || declaration || is_statement(entry);
    std::vector<std::string> code = entry;
    if (!statement) {
        // The expression's lines stay as typed, so that a diagnostic's column is the user's.
        code.insert(code.begin(), "printout(\"=> \"): kplog(");
        code.push_back("):");
    }
    Program program = program_for(s, code, use || declaration, statement ? 0 : 1);
    if (!platform::write_file(s.source, program.text)) {
        say("[kelpa] error: cannot write " + s.source);
        return not_saved();
    }
    std::string saved = s.state + ".new";
    driver::BuildRequest request;
    request.source = s.source;
    request.name = "session";
    request.quiet = true;
    request.exe_in_build_dir = true;
    request.line_label = [&program](int n) {
        return n > 0 && static_cast<std::size_t>(n) < program.labels.size()
                   ? program.labels[static_cast<std::size_t>(n)]
                   : "line " + std::to_string(n);
    };
    request.emitter_options = {"--session", s.state, "--session-save",
                               program_path(s.chain.tools, saved)};
    driver::BuildResult built = driver::build_program(s.chain, request, std::cout, std::cerr);
    if (platform::interrupted()) return stopped(built.dir);
    if (built.status != 0) return not_saved();
    platform::RunResult run = platform::run(driver::program_command(s.chain.tools, built.exe, {}));
    driver::remove_build_folder(built.dir);
    // The new state replaces the old in one step, and only when the program ran to its end.
    std::error_code ec;
    bool kept = run.exit_code == 0 && run.error.empty() && !platform::interrupted() &&
                whole_state(saved);
    if (kept) {
        std::filesystem::rename(platform::native_path(saved), platform::native_path(s.state), ec);
        if (ec) {
            // A system that replaces no file by renaming: the old state goes first.
            std::filesystem::remove(platform::native_path(s.state), ec);
            std::filesystem::rename(platform::native_path(saved), platform::native_path(s.state),
                                    ec);
        }
        kept = !ec;
    }
    std::filesystem::remove(platform::native_path(saved), ec);
    if (platform::interrupted()) return stopped("");
    if (!run.error.empty()) std::cerr << "[kelpa] " << run.error << "\r\n" << std::flush;
    // A line that fails when run leaves the session as the last successful line left it.
    if (!kept) return statement ? not_saved() : void();
    if (use) s.uses.push_back(entry[0]);
    if (declaration) s.declarations.push_back(entry);
    lexer::Source source;
    if (!lexer::load_source(s.source, source)) {
        lexer::TokenStream tokens = lexer::tokenize(source.text);
        s.globals = checker::main_file_globals(source, tokens);
    }
}

void clear_session(Session& s) {
    s.uses.clear();
    s.declarations.clear();
    s.globals.clear();
    std::error_code ec;
    std::filesystem::remove(platform::native_path(s.state), ec);
}

// Handles one non-empty line at the start of an entry; false when it ends the session.
bool handle(Session& s, const std::string& line) {
    if (line == ".exit" || line == ".quit") return false;
    if (line == ".help") {
        for (std::string_view help : kHelp) say(help);
        return true;
    }
    if (line == ".clear") {
        clear_session(s);
        say("(session state cleared)");
        return true;
    }
    // A comment line is not code: as an expression it would only fail the build.
    if (line.starts_with("//")) return true;
    s.entry = {line};
    s.depth = bracket_balance(line);
    return true;
}

// Adds a line to the open entry; true once its brackets balance.
bool continue_entry(Session& s, const std::string& line) {
    s.entry.push_back(line);
    s.depth += bracket_balance(line);
    return s.depth <= 0;
}

}  // namespace

int run_repl(const driver::Toolchain& chain) {
    std::string parent = platform::temp_root() + "/kelpa_repl";
    say("Kelpa v" + std::string(kVersion) + " " + std::string(kEmDash) + " interactive REPL");
    say("Type \".help\" for more information.");
    say("");
    if (auto problem = driver::prepare_private_dir(parent)) {
        say("[kelpa] error: " + *problem);
        return 1;
    }
    std::string error;
    auto dir = platform::make_unique_dir(parent, "session.", &error);
    if (!dir) {
        say("[kelpa] error: cannot make a session folder: " + error);
        return 1;
    }
    Session s{chain, *dir, *dir + "/session.kp", *dir + "/session.state", {}, {}, {}, {}, 0, {}, 0, nullptr};
    platform::catch_interrupts();
    s.editor = platform::LineEditor::open(platform::history_file());
    // wine's server starts now and stays for a while after the session too (the next session
    // or run starts at once); the warm runner keeps wine busy while the session lasts.
    driver::keep_wine_ready(chain.tools);
    std::optional<platform::Process> warm_runner = keep_runner_warm(chain.tools);
    while (!platform::must_end()) {
        Input input = next_line(s);
        if (input.kind == Input::Kind::End) {
            if (s.editor) say("");  // Ctrl-D leaves the cursor after the prompt
            break;
        }
        if (input.kind == Input::Kind::Interrupted) {
            // Ctrl-C while typing drops the line, and an entry left open at a bracket.
            s.entry.clear();
            s.depth = 0;
            s.empty_lines = 0;
            continue;
        }
        const std::string& line = input.line;
        if (line.empty()) {
            if (++s.empty_lines == kEmptyLinesToEnd) break;
            continue;
        }
        s.empty_lines = 0;
        bool complete;
        if (s.entry.empty()) {
            if (!handle(s, line)) break;
            complete = !s.entry.empty() && s.depth <= 0;
        } else {
            complete = continue_entry(s, line);
        }
        if (complete) {
            evaluate(s, s.entry);
            s.entry.clear();
            s.depth = 0;
        }
    }
    // Ended by its input closing, not killed: wine may still be starting the helper, and a
    // helper whose starter is killed at that moment can be left waiting for ever.
    if (warm_runner) warm_runner->wait();
    driver::remove_build_folder(s.dir);
    s.editor.reset();  // the terminal as it was before
    if (platform::must_end()) return platform::kInterruptedStatus;
    say("Goodbye!");
    return 0;
}

}  // namespace kelpa::repl
