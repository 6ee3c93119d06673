// build_overhead_bench [runs]: what the drivers cost on top of the tools they cannot avoid,
// measured side by side in one run, the measurements interleaved round by round:
//   kelpac hello.kp             against  nasm + the linker by hand on the same assembly
//   kelpa hello.kp              against  nasm + the linker + running hello.exe by hand
//   one REPL line printing x    against  the line's whole program built and run by hand
// Our four pipeline tools on hello are timed apart too: what a build adds to nasm and the
// linker is mostly their start-up. A REPL line's time is the difference between a session with
// extra lines and one without, divided by their number, so the REPL's start and end do not count.
// Medians of `runs` rounds (default 10) after one warm-up round.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "driver/build.h"
#include "platform/files.h"
#include "platform/platform.h"

namespace {

using namespace kelpa;
using platform::Command;
using platform::Stream;

constexpr const char* kHello = "start [\n    kplog(\"hello, world\"):\n]\n";
// The program the REPL builds for the line "x" after the statement "let int x = 5:".
constexpr const char* kReplProgram =
    "start [\n\n    let int x = 5:\n    printout(\"=> \"): kplog(x):\n]\n";
constexpr int kReplLines = 5;

Command quiet(std::vector<std::string> argv, std::string input = "") {
    Command c;
    c.argv = std::move(argv);
    c.in = Stream::from_text(std::move(input));
    c.out = Stream::null();
    c.err = Stream::null();
    return c;
}

// A pipeline tool reading `input` as its path line, its product going to `output`.
Command tool(const std::string& program, const std::string& input, const std::string& output) {
    Command c = quiet({program}, input + "\n");
    if (!output.empty()) c.out = Stream::file(output);
    return c;
}

// Runs the commands one after another; the time in milliseconds, negative when one failed.
double timed(const std::vector<Command>& commands) {
    auto start = std::chrono::steady_clock::now();
    for (const Command& c : commands) {
        platform::RunResult r = platform::run(c);
        if (r.exit_code != 0) {
            std::fprintf(stderr, "%s exited with %d %s\n", c.argv[0].c_str(), r.exit_code,
                         r.error.c_str());
            return -1;
        }
    }
    auto end = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::milli>(end - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// One thing measured: its commands and its times.
struct Measure {
    const char* name;
    std::vector<Command> commands;
    std::vector<double> ms;
};

}  // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    driver::Toolchain chain = driver::locate_toolchain();
    const driver::ToolConfig& t = chain.tools;
    namespace fs = std::filesystem;
    fs::path dir = fs::path(platform::temp_root()) / "kelpa_overhead_bench";
    fs::remove_all(dir);
    fs::create_directories(dir / "temp");
    auto file = [&](const std::string& name) { return (dir / name).string(); };
    platform::write_file(file("hello.kp"), kHello);
    platform::write_file(file("repl.kp"), kReplProgram);

    // Our tools make each program's assembly once; the hand-made builds start from it.
    for (const char* name : {"hello", "repl"}) {
        std::string base = file(name);
        double ms = timed({tool(chain.checker, base + ".kp", ""),
                           tool(chain.lowerer, base + ".kp", base + ".ir"),
                           tool(chain.folder, base + ".ir", base + "_opt.ir"),
                           tool(chain.emitter, base + "_opt.ir", base + ".asm")});
        if (ms < 0) return 1;
    }
    // nasm and the linker exactly as a build runs them.
    auto assemble_and_link = [&](const std::string& name) {
        std::string base = file(name);
        std::vector<std::string> link = {
            t.link,    "/subsystem:console", "/entry:kp_start", "/nodefaultlib",
            "/Brepro", base + ".obj"};
        if (!chain.manifest.empty()) {
            link.insert(link.end(),
                        {"/manifest:embed", "/manifestinput:" + chain.manifest, "/manifestuac:no"});
        }
        link.insert(link.end(), {t.msvcrt, t.kernel32, t.ws2_32, "/out:" + base + ".exe"});
        return std::vector<Command>{
            quiet({t.nasm, "-f", "win64", std::string(driver::kNasmOptimization), base + ".asm",
                   "-o", base + ".obj"}),
            quiet(link)};
    };
    auto run_exe = [&](const std::string& name) {
        Command c = driver::program_command(t, file(name + ".exe"), {});
        c.in = Stream::null();
        c.out = Stream::null();
        c.err = Stream::null();
        return c;
    };
    auto by_hand = [&](const std::string& name, bool run) {
        std::vector<Command> commands = assemble_and_link(name);
        if (run) commands.push_back(run_exe(name));
        return commands;
    };
    std::vector<Command> repl_by_hand = {
        tool(chain.checker, file("repl.kp"), ""),
        tool(chain.lowerer, file("repl.kp"), file("repl.ir")),
        tool(chain.folder, file("repl.ir"), file("repl_opt.ir")),
        tool(chain.emitter, file("repl_opt.ir"), file("repl.asm")),
    };
    for (Command& c : by_hand("repl", true)) repl_by_hand.push_back(std::move(c));

    std::string bin = platform::executable_dir() + "/";
    std::string suffix(platform::exe_suffix());
    auto driver_command = [&](const std::string& program, std::vector<std::string> args,
                              std::string input) {
        Command c = quiet({bin + program + suffix}, std::move(input));
        c.argv.insert(c.argv.end(), args.begin(), args.end());
        c.env = {{"TEMP", file("temp")}};
        c.cwd = dir.string();
        return c;
    };
    std::string lines;
    for (int i = 0; i < kReplLines; ++i) lines += "x\n";

    std::vector<Measure> measures = {
        {"kelpac hello.kp", {driver_command("kelpac", {}, "hello.kp\n")}, {}},
        {"nasm + link by hand", by_hand("hello", false), {}},
        {"kelpa hello.kp", {driver_command("kelpa", {"hello.kp"}, "")}, {}},
        {"nasm + link + run by hand", by_hand("hello", true), {}},
        {"REPL, session + lines",
         {driver_command("kelpa", {}, "let int x = 5:\n" + lines + ".exit\n")},
         {}},
        {"REPL, session alone", {driver_command("kelpa", {}, "let int x = 5:\n.exit\n")}, {}},
        {"REPL line's program by hand", repl_by_hand, {}},
        {"our four tools on hello by hand",
         {tool(chain.checker, file("hello.kp"), ""),
          tool(chain.lowerer, file("hello.kp"), file("hello.ir")),
          tool(chain.folder, file("hello.ir"), file("hello_opt.ir")),
          tool(chain.emitter, file("hello_opt.ir"), file("hello.asm"))},
         {}},
    };
    for (int round = 0; round <= runs; ++round) {
        for (Measure& m : measures) {
            double ms = timed(m.commands);
            if (ms < 0) return 1;
            if (round > 0) m.ms.push_back(ms);
        }
    }

    std::printf("%-32s %10s\n", "median of runs", "ms");
    for (const Measure& m : measures) std::printf("%-32s %10.1f\n", m.name, median(m.ms));
    double repl_line = (median(measures[4].ms) - median(measures[5].ms)) / kReplLines;
    std::printf("%-32s %10.1f\n\n", "REPL line (difference / lines)", repl_line);
    struct Ratio {
        const char* name;
        double ours, floor, target;
    };
    const Ratio ratios[] = {
        {"kelpac / nasm + link", median(measures[0].ms), median(measures[1].ms), 1.15},
        {"kelpa / nasm + link + run", median(measures[2].ms), median(measures[3].ms), 1.15},
        {"REPL line / by hand", repl_line, median(measures[6].ms), 1.2},
    };
    bool met = true;
    for (const Ratio& r : ratios) {
        double ratio = r.ours / r.floor;
        met &= ratio <= r.target;
        std::printf("%-32s %9.2fx (target %.2fx)%s\n", r.name, ratio, r.target,
                    ratio <= r.target ? "" : "  MISSED");
    }
    fs::remove_all(dir);
    return met ? 0 : 2;
}
