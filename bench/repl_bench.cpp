// repl_bench [lines] [probes]: what a REPL line costs late in a session against the same line
// in a fresh session. The REPL is fed through a pipe, as `kelpa < lines.txt` would be. Each
// probe line is the expression `clock()`, which prints the program's clock in milliseconds,
// so the gap between two probes in one session is what one line costs there (its build and
// its run), measured inside that session whatever else the machine does between runs. A
// fresh session runs `probes` probe lines (default 4); a long one runs `lines` statements
// (default 200) that build a list and keep variables, then the probe lines.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/platform.h"

namespace {

using namespace kelpa;

// The gaps in milliseconds between the probes of a session fed `input`; empty on failure.
std::vector<long long> probe_gaps(const std::string& kelpa, const std::string& input) {
    std::string out = (std::filesystem::temp_directory_path() / "repl_bench.out").string();
    platform::Command c;
    c.argv = {kelpa};
    c.in = platform::Stream::from_text(input);
    c.out = platform::Stream::file(out);
    c.err = platform::Stream::null();
    platform::RunResult r = platform::run(c);
    std::string text = platform::read_file(out).value_or("");
    std::filesystem::remove(out);
    if (r.exit_code != 0) {
        std::fprintf(stderr, "kelpa exited with %d %s\n", r.exit_code, r.error.c_str());
        return {};
    }
    std::vector<long long> ticks;
    for (std::size_t at = text.find("=> "); at != std::string::npos; at = text.find("=> ", at)) {
        at += 3;
        ticks.push_back(std::atoll(text.c_str() + at));
    }
    std::vector<long long> gaps;
    for (std::size_t i = 1; i < ticks.size(); ++i) gaps.push_back(ticks[i] - ticks[i - 1]);
    return gaps;
}

void show(const char* what, std::vector<long long> gaps) {
    if (gaps.empty()) {
        std::printf("%s: no probes printed\n", what);
        return;
    }
    std::sort(gaps.begin(), gaps.end());
    std::printf("%s: median %lld ms a line (fastest %lld, slowest %lld, %zu gaps)\n", what,
                gaps[gaps.size() / 2], gaps.front(), gaps.back(), gaps.size());
}

}  // namespace

int main(int argc, char** argv) {
    int lines = argc > 1 ? std::atoi(argv[1]) : 200;
    int probes = argc > 2 ? std::atoi(argv[2]) : 4;
    if (lines < 0 || probes < 2) {
        std::fprintf(stderr, "usage: repl_bench [lines] [probes of at least 2]\n");
        return 2;
    }
    std::string kelpa = platform::executable_dir() + "/kelpa" + std::string(platform::exe_suffix());
    std::string setup = "let list xs = {}:\n";
    for (int i = 1; i < lines; ++i) {
        setup += i % 2 == 0 ? "push(xs, " + std::to_string(i) + "):\n"
                            : "let int v" + std::to_string(i) + " = " + std::to_string(i) + ":\n";
    }
    std::string probe;
    for (int i = 0; i < probes; ++i) probe += "clock()\n";
    show("fresh session", probe_gaps(kelpa, probe + ".exit\n"));
    std::string late = "after " + std::to_string(lines) + " lines";
    show(late.c_str(), probe_gaps(kelpa, setup + probe + ".exit\n"));
    return 0;
}
