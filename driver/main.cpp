// kelpac: builds the Kelpa source file named by its argument, or by the path it asks for on
// standard input, into an executable beside the source or where -o says.
#include <filesystem>
#include <iostream>
#include <string>

#include "cli/cli.h"
#include "driver/build.h"
#include "driver/paths.h"
#include "platform/files.h"
#include "platform/platform.h"

namespace {

int fail(std::string_view message) {
    std::cout << "[kelpac] error: " << message << "\r\n";
    return 1;
}

// The error_code overload makes a path that is missing or cannot be queried count as no folder
// instead of throwing.
bool is_folder(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_directory(kelpa::platform::native_path(path), ec);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace kelpa;
    // Must come before any output: the messages carry their own CR LF, which a text-mode stream on
    // Windows would turn into CR CR LF.
    platform::set_binary_stdio();
    const cli::Usage usage{
        .program = "kelpac",
        .operands = "[FILE.kp]",
        .about =
            "Builds a Kelpa program into a Windows executable, FILE.exe beside FILE.kp\n"
            "unless -o says otherwise. Without FILE.kp, asks for the path on standard\n"
            "input.",
        .options = {{"--output", "-o", "OUT",
                     "write the executable to OUT (into it when OUT is a "
                     "folder)"}},
        .max_operands = 1,
        .version = cli::compiler_version(),
    };
    cli::CommandLine line = cli::parse(usage, {argv + 1, argv + argc});
    if (auto status = cli::answer(usage, line, std::cout, std::cerr)) return *status;

    driver::Toolchain chain = driver::locate_toolchain();
    // Checked before the prompt, so nobody types a path for a build that cannot run. The message
    // already has its prefixes and line ends, so it bypasses fail().
    if (auto message = driver::missing_tools_message(chain.tools)) {
        std::cout << *message;
        return 1;
    }
    std::optional<std::string> source;
    if (line.operands.empty()) {
        std::cerr << "[err] Source (.kp): \r\n" << std::flush;
        source = driver::source_from_line(platform::read_input_line());
    } else if (!line.operands[0].empty()) {
        source = line.operands[0];
    }
    // Catches both an empty operand and a blank typed line. A typed pair of quotes passes as an
    // empty path and stops at the name check below.
    if (!source) return fail("no source file given");
    driver::BuildRequest request;
    request.source = *source;
    request.out_prefix = driver::directory_of(*source);
    request.name = driver::base_name(*source);
    if (request.name.empty()) return fail("cannot parse filename");
    if (auto why = platform::unreadable(*source))
        return fail("cannot open " + *source + ": " + *why);
    if (auto out = line.value("--output")) {
        if (out->empty()) return fail("-o needs a file name");
        // The empty base name catches "out/" even when no such folder exists, which the folder
        // check below then reports. For hello.kp, both "out" (an existing folder) and "out/" give
        // out/hello.exe.
        if (is_folder(*out) || driver::base_name(*out).empty()) {
            bool separated = out->back() == '/' || out->back() == '\\';
            request.exe = *out + (separated ? "" : "/") + request.name + ".exe";
        } else {
            request.exe = *out;
        }
        std::string folder = driver::directory_of(request.exe);
        // An empty folder means a bare file name, which lands in the current directory and needs
        // no check.
        if (!folder.empty() && !is_folder(folder)) {
            return fail("cannot write " + request.exe + ": there is no folder " + folder);
        }
    }
    return driver::build_program(chain, request, std::cout, std::cerr).status == 0 ? 0 : 1;
}
