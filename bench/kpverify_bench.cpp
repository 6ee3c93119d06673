// kpverify_bench: times kpverify on generated programs of growing size (10k, 100k and 1M
// lines by default, or the line counts given as arguments) to show that checking time grows
// linearly with the program. Every generated program declares new names, records, fields and
// functions throughout, so table lookups that scanned linearly would show as quadratic time.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/platform.h"

namespace {

using namespace kelpa;

// One unit of 9 lines: a record, a function whose body uses its parameters, the record's
// fields, a loop, a chain and a call to the next unit's function (declared further down).
void append_unit(std::string& out, long i) {
    std::string n = std::to_string(i);
    std::string next = std::to_string(i + 1);
    out += "rec R" + n + " [ int a: private text b: ]\n";
    out += "fn f" + n + "(int a" + n + ", text b" + n + ") -> int [\n";
    out += "    let int x" + n + " = a" + n + " * 2 + " + n + ":\n";
    out += "    let R" + n + " r" + n + " = R" + n + "(x" + n + ", b" + n + "):\n";
    out += "    when x" + n + " > 3 and not (x" + n + " == 7) [ x" + n + " = x" + n +
           " - 1: ] else [ kplog(r" + n + ".a): ]\n";
    out += "    loop k in 1 to 3 [ let text s" + n + " = b" + n + " + totext(k): ]\n";
    out += "    let list l" + n + " = {x" + n + ", len(b" + n + "), 3}:\n";
    out += "    give f" + next + "(x" + n + " + l" + n + "{0}, \"t\"):\n";
    out += "]\n";
}

std::string program_of(long lines) {
    std::string out;
    long units = lines / 9;
    out.reserve(static_cast<std::size_t>(lines) * 48);
    for (long i = 0; i < units; ++i) append_unit(out, i);
    out += "fn f" + std::to_string(units) + "(int a, text b) -> int [ give a: ]\n";
    out += "start [ kplog(f0(1, \"go\")): ]\n";
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<long> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::stol(argv[i]));
    if (sizes.empty()) sizes = {10'000, 100'000, 1'000'000};

    std::string tool =
        platform::executable_dir() + "/kpverify" + std::string(platform::exe_suffix());
    std::filesystem::path dir = std::filesystem::path(platform::temp_root()) / "kpverify_bench";
    std::filesystem::create_directories(dir);

    std::printf("%10s %12s %10s %14s\n", "lines", "bytes", "seconds", "lines/second");
    int status = 0;
    for (long lines : sizes) {
        std::string path = (dir / ("prog_" + std::to_string(lines) + ".kp")).string();
        std::string source = program_of(lines);
        if (!platform::write_file(path, source)) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
        platform::Command command;
        command.argv = {tool};
        command.in = platform::Stream::from_text(path + "\n");
        command.out = platform::Stream::null();
        command.err = platform::Stream::file((dir / "diagnostics.txt").string());
        auto start = std::chrono::steady_clock::now();
        platform::RunResult r = platform::run(command);
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (r.exit_code != 0) {
            std::fprintf(stderr, "kpverify exited with %d on %s %s\n", r.exit_code, path.c_str(),
                         r.error.c_str());
            status = 1;
        }
        std::printf("%10ld %12zu %10.3f %14.0f\n", lines, source.size(), seconds,
                    static_cast<double>(lines) / seconds);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return status;
}
