// repl_bench [lines] [probes]: what a REPL line costs late in a session against the same line
// in a fresh session. The REPL is fed through a pipe, as `kelpa < lines.txt` would be: once
// with `lines` statements (default 200) that build a list and keep variables, once with those
// statements followed by `probes` probe lines (default 3), and once with the probe lines alone.
// A probe line late in the session costs the difference of the first two runs divided by the
// probes; in a fresh session, the third run's time divided by the probes (the session's own
// start, small beside a line, counted in).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/files.h"
#include "platform/platform.h"

namespace {

using namespace kelpa;

// Runs the REPL on `input`; the time in seconds, or a negative value when it failed.
double session_seconds(const std::string& kelpa, const std::string& input, const std::string& out) {
    platform::Command c;
    c.argv = {kelpa};
    c.in = platform::Stream::from_text(input);
    c.out = platform::Stream::file(out);
    c.err = platform::Stream::file(out + ".err");
    auto start = std::chrono::steady_clock::now();
    platform::RunResult r = platform::run(c);
    auto end = std::chrono::steady_clock::now();
    if (r.exit_code != 0) {
        std::fprintf(stderr, "kelpa exited with %d %s\n", r.exit_code, r.error.c_str());
        return -1;
    }
    return std::chrono::duration<double>(end - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    int lines = argc > 1 ? std::atoi(argv[1]) : 200;
    int probes = argc > 2 ? std::atoi(argv[2]) : 3;
    if (lines < 0 || probes < 1) {
        std::fprintf(stderr, "usage: repl_bench [lines] [probes]\n");
        return 2;
    }
    std::string kelpa = platform::executable_dir() + "/kelpa" + std::string(platform::exe_suffix());
    std::string setup = "let list xs = {}:\n";
    for (int i = 1; i < lines; ++i) {
        setup += i % 2 == 0 ? "push(xs, " + std::to_string(i) + "):\n"
                            : "let int v" + std::to_string(i) + " = " + std::to_string(i) + ":\n";
    }
    std::string probe;
    for (int i = 0; i < probes; ++i) probe += "let list ys = {1, 2, 3}: kplog(len(ys)):\n";
    std::string out = (std::filesystem::temp_directory_path() / "repl_bench.out").string();

    double setup_only = session_seconds(kelpa, setup + ".exit\n", out);
    double late = session_seconds(kelpa, setup + probe + ".exit\n", out);
    double fresh = session_seconds(kelpa, probe + ".exit\n", out);
    std::filesystem::remove(out);
    std::filesystem::remove(out + ".err");
    if (setup_only < 0 || late < 0 || fresh < 0) return 1;
    std::printf("session of %d lines: %.2f s (%.3f s a line)\n", lines, setup_only,
                lines > 0 ? setup_only / lines : 0.0);
    std::printf("a line after %d lines: %.3f s\n", lines, (late - setup_only) / probes);
    std::printf("a line in a fresh session: %.3f s\n", fresh / probes);
    return 0;
}
