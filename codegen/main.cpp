// kpemit: writes the NASM assembly of the IR file named by its argument, or by the path it
// reads on standard input, to standard output.
#include <iostream>
#include <string>

#include "cli/cli.h"
#include "codegen/codegen.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "runtime/runtime.h"

namespace {

// Messages go to standard error, since standard output carries the assembly; the returned 1 lets
// main end with "return fail(...)" as its exit status.
int fail(std::string_view message) {
    std::cerr << message << "\r\n";
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace kelpa;
    platform::set_binary_stdio();
    // This has to come before the first input or output on the standard streams; later its effect
    // is up to the implementation.
    std::ios::sync_with_stdio(false);
    const cli::Usage usage{
        .program = "kpemit",
        .operands = "[FILE.ir]",
        .about =
            "Writes the NASM assembly of an IR program, with the runtime library inside,\n"
            "to standard output. Without FILE.ir, reads the path from standard input.",
        .options = {{"--session", "", "STATE",
                     "the program is a line of a REPL session: it starts from STATE"},
                    {"--session-save", "", "PATH",
                     "where the session's program writes its state (the name it uses)"}},
        .max_operands = 1,
    };
    cli::CommandLine line = cli::parse(usage, {argv + 1, argv + argc});
    // A status here ends the run before any path is read; without one, the run goes on to compile.
    if (auto status = cli::answer(usage, line, std::cout, std::cerr)) return *status;
    std::string path;
    if (line.operands.empty()) {
        // The prompt stays out of standard output, which may be redirected into an assembly file.
        std::cerr << "[err] Kelpa IR file to compile: \r\n" << std::flush;
        path = platform::read_input_line();
    } else {
        path = line.operands[0];
    }
    auto ir = platform::read_file(path);
    if (!ir) return fail(runtime::kCannotOpenFile);
    std::optional<codegen::SessionFiles> session;
    // "--session-save" counts only together with "--session": given "--session a" alone, both
    // names are "a".
    if (auto state = line.value("--session")) {
        session = codegen::SessionFiles{*state, line.value("--session-save").value_or(*state)};
    }
    if (auto error = codegen::emit_program(*ir, std::cout, session)) return fail(*error);
    return 0;
}
