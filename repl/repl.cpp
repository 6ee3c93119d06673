// The read-evaluate-print loop. Each line becomes a whole program: the statements accepted so
// far, replayed in order inside a `start` block, followed by the new line. The program is
// built quietly with the ordinary pipeline and run; statements that build join the session.
#include <filesystem>
#include <iostream>
#include <optional>

#include "driver/paths.h"
#include "platform/files.h"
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
    std::string dir;                 // the REPL folder, ending with a separator
    std::string source;              // dir + "session.kp"
    std::string exe;                 // dir + "session.exe"
    std::string text;                // accepted statements, each after "\n    "
    std::string uses;                // accepted `use` directives, each followed by a space
    InputLines input;                // lines read but not handled yet
    int empty_lines = 0;             // empty lines in a row; the third ends the session
};

void say(std::string_view line) {
    std::cout << line << "\r\n" << std::flush;
}

// The next input line, prompting first when none is waiting.
std::string next_line(Session& s) {
    if (s.input.pending.empty()) {
        std::cout << "kelpa> " << std::flush;
        while (s.input.pending.empty()) take_read(s.input, platform::read_stdin_once(255));
    }
    std::string line = std::move(s.input.pending.front());
    s.input.pending.pop_front();
    return line;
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
    std::string ignored;  // without the helper lines are only slower
    return platform::Process::start(c, &ignored);
}

// A `use "file":` line. Inside the `start` block the functions and records of the file would
// stand where none may, so such lines go in front of the block instead, on its first line,
// which keeps the line numbers of the diagnostics as they are.
bool is_use_directive(std::string_view line) {
    return line.starts_with("use \"") && line.ends_with(":");
}

// Builds and runs the program for one line of code; true when it built.
bool evaluate(Session& s, std::string_view code) {
    bool use = is_use_directive(code);
    std::string program = s.uses + (use ? std::string(code) + " " : "") + "start [\n" + s.text +
                          "\n    " + (use ? "" : std::string(code)) + "\n]\n";
    if (!platform::write_file(s.source, program)) {
        say("[kelpa] error: cannot write " + s.source);
        return false;
    }
    driver::BuildRequest request{s.source, s.dir, "session", true};
    if (driver::build_program(s.chain, request, std::cout, std::cerr) != 0) return false;
    platform::RunResult run = platform::run(driver::program_command(s.chain.tools, s.exe, {}));
    if (!run.error.empty()) std::cerr << "[kelpa] " << run.error << "\r\n" << std::flush;
    std::error_code ec;
    std::filesystem::remove(platform::native_path(s.exe), ec);
    return true;
}

// Handles one non-empty line; false when it ends the session.
bool handle(Session& s, const std::string& line) {
    if (line == ".exit" || line == ".quit") return false;
    if (line == ".help") {
        for (std::string_view help : kHelp) say(help);
        return true;
    }
    if (line == ".clear") {
        s.text.clear();
        s.uses.clear();
        say("(session state cleared)");
        return true;
    }
    // A comment line is not code: as an expression it would only fail the build.
    if (line.starts_with("//")) return true;
    bool statement = line.back() == ':';
    std::string code = statement ? line : "printout(\"=> \"): kplog(" + line + "):";
    if (!evaluate(s, code)) {
        say("  (not saved to session state " + std::string(kEmDash) + " fix and retry)");
    } else if (is_use_directive(line)) {
        s.uses += line + " ";
    } else if (statement) {
        s.text += "\n    " + line;
    }
    return true;
}

}  // namespace

int run_repl(const driver::Toolchain& chain) {
    std::string dir = platform::temp_root() + "/kelpa_repl";
    Session s{chain, dir + "/", dir + "/session.kp", dir + "/session.exe", {}, {}, {}, 0};
    say("Kelpa v" + std::string(kVersion) + " " + std::string(kEmDash) + " interactive REPL");
    say("Type \".help\" for more information.");
    say("");
    if (auto problem = driver::prepare_private_dir(dir)) {
        say("[kelpa] error: " + *problem);
        return 1;
    }
    std::optional<platform::Process> warm_runner = keep_runner_warm(chain.tools);
    while (true) {
        std::string line = next_line(s);
        if (line.empty()) {
            if (++s.empty_lines == kEmptyLinesToEnd) break;
            continue;
        }
        s.empty_lines = 0;
        if (!handle(s, line)) break;
    }
    // Ended by its input closing, not killed: wine may still be starting the helper, and a
    // helper whose starter is killed at that moment can be left waiting for ever.
    if (warm_runner) warm_runner->wait();
    std::error_code ec;
    std::filesystem::remove(platform::native_path(s.source), ec);
    say("Goodbye!");
    return 0;
}

}  // namespace kelpa::repl
