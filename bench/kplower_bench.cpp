// kplower_bench: generates Kelpa sources of growing size and times kplower on each, to show
// that translation time grows linearly with the source. Not a test; run it by hand:
//   build/bin/kplower_bench [lines...]        (default: 10000 100000 1000000)
// The sources declare a new record, enum, function and variables every few lines, so that
// every table the translator looks names up in keeps growing with the file.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/platform.h"

namespace {

// One group of 12 lines with names unique to group `n`.
void append_group(std::string& out, long n) {
    std::string id = std::to_string(n);
    out += "rec R" + id + " [ int a: private int b: ]\n";
    out += "enum E" + id + " [ A: B: C" + id + ": ]\n";
    out += "fn f" + id + "(int x, R" + id + " p) -> int [\n";
    out += "  let R" + id + " r" + id + " = R" + id + "(x, E" + id + ".C" + id + "):\n";
    out += "  r" + id + ".a = p.b + r" + id + ".b * 2:\n";
    out += "  when x > 0 and r" + id + ".a != 3 [ give r" + id + ".a: ] or x < 0 [ x = 0: ]\n";
    out += "  loop i in 1 to x step 2 [ when i == 3 [ skip: ] x = x - i: ]\n";
    out += "  let list l" + id + " = {1, 2, x}: l" + id + "{0} = l" + id + "{2}:\n";
    out += "  try [ kplog(\"n=${x} ${r" + id + ".a}\"): ] catch [ x = 0: ]\n";
    out += "  match x [ 1 [ x = 2: ] E" + id + ".B [ x = 3: ] else [ ] ]\n";
    out += "  give f" + id + "(x - 1, r" + id + ") + len(l" + id + "):\n";
    out += "]\n";
}

}  // namespace

int main(int argc, char** argv) {
    using namespace kelpa;
    std::vector<long> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::stol(argv[i]));
    if (sizes.empty()) sizes = {10000, 100000, 1000000};

    std::string tool =
        platform::executable_dir() + "/kplower" + std::string(platform::exe_suffix());
    std::filesystem::path dir =
        std::filesystem::path(platform::temp_root()) / "kelpa_kplower_bench";
    std::filesystem::create_directories(dir);
    std::printf("%10s %12s %12s %10s %14s\n", "lines", "source bytes", "IR bytes", "seconds",
                "lines/second");
    for (long lines : sizes) {
        std::string source;
        for (long n = 0; n * 12 < lines; ++n) append_group(source, n);
        source += "start [ kplog(f0(5, R0(1, 2))): ]\n";
        std::string source_path = (dir / ("bench_" + std::to_string(lines) + ".kp")).string();
        std::string ir_path = (dir / ("bench_" + std::to_string(lines) + ".ir")).string();
        if (!platform::write_file(source_path, source)) {
            std::fprintf(stderr, "cannot write %s\n", source_path.c_str());
            return 1;
        }
        platform::Command command;
        command.argv = {tool};
        command.in = platform::Stream::from_text(source_path + "\n");
        command.out = platform::Stream::file(ir_path);
        command.err = platform::Stream::null();
        auto start = std::chrono::steady_clock::now();
        platform::RunResult result = platform::run(command);
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (result.exit_code != 0) {
            std::fprintf(stderr, "kplower failed (%d) %s\n", result.exit_code,
                         result.error.c_str());
            return 1;
        }
        std::error_code ec;
        auto ir_bytes = std::filesystem::file_size(ir_path, ec);
        std::printf("%10ld %12zu %12ju %10.3f %14.0f\n", lines, source.size(),
                    static_cast<std::uintmax_t>(ir_bytes), seconds, lines / seconds);
        std::filesystem::remove(source_path, ec);
        std::filesystem::remove(ir_path, ec);
    }
    std::filesystem::remove(dir);
    return 0;
}
