// kelpa_startup_bench [runs]: the time from `kelpa hello.kp` to the end of the program, and
// where it goes: our four pipeline tools, nasm, the linker and the run under the runner
// (wine on Linux). Each step is run exactly as build_program runs it, `runs` times (default
// 10), and the medians are shown beside the median of the whole `kelpa hello.kp`.
#include <algorithm>
#include <chrono>
#include <cstdio>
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

struct Step {
    std::string name;
    Command command;
    std::vector<double> ms;  // one time per run
};

Command tool(const std::string& program, const std::string& input, const std::string& output) {
    Command c;
    c.argv = {program};
    c.in = Stream::from_text(input + "\n");
    c.out = output.empty() ? Stream::null() : Stream::file(output);
    c.err = Stream::null();
    return c;
}

Command quiet(Command c) {
    c.in = Stream::null();
    c.out = Stream::null();
    c.err = Stream::null();
    return c;
}

Command external(std::vector<std::string> argv) {
    Command c;
    c.argv = std::move(argv);
    return quiet(std::move(c));
}

// Runs the command once; the time in milliseconds, or a negative value when it failed.
double timed(const Command& command) {
    auto start = std::chrono::steady_clock::now();
    platform::RunResult r = platform::run(command);
    auto end = std::chrono::steady_clock::now();
    if (r.exit_code != 0) {
        std::fprintf(stderr, "%s exited with %d %s\n", command.argv[0].c_str(), r.exit_code,
                     r.error.c_str());
        return -1;
    }
    return std::chrono::duration<double, std::milli>(end - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    driver::Toolchain chain = driver::locate_toolchain();
    const driver::ToolConfig& t = chain.tools;
    std::filesystem::path dir = std::filesystem::path(platform::temp_root()) / "kelpa_bench";
    std::filesystem::create_directories(dir);
    auto file = [&](const char* name) { return (dir / name).string(); };
    std::string source = file("hello.kp");
    platform::write_file(source, kHello);

    std::vector<Step> steps = {
        {"kpverify", tool(chain.checker, source, ""), {}},
        {"kplower", tool(chain.lowerer, source, file("hello.ir")), {}},
        {"kpfold", tool(chain.folder, file("hello.ir"), file("hello_opt.ir")), {}},
        {"kpemit", tool(chain.emitter, file("hello_opt.ir"), file("hello.asm")), {}},
        {"nasm",
         external({t.nasm, "-f", "win64", std::string(driver::kNasmOptimization), file("hello.asm"),
                   "-o", file("hello.obj")}),
         {}},
        {"link",
         external({t.link, "/subsystem:console", "/entry:kp_start", "/nodefaultlib",
                   file("hello.obj"), t.msvcrt, t.kernel32, t.ws2_32, "/out:" + file("hello.exe")}),
         {}},
        {"run", quiet(driver::program_command(t, file("hello.exe"), {})), {}},
    };
    Command kelpa;
    kelpa.argv = {platform::executable_dir() + "/kelpa" + std::string(platform::exe_suffix()),
                  source};
    kelpa.out = Stream::null();
    kelpa.env = {{"TEMP", dir.string()}};
    std::vector<double> total;

    // The first run of a built program may start the runner cold; it is shown apart.
    double first_run = -1;
    for (int i = 0; i <= runs; ++i) {
        for (Step& step : steps) {
            double ms = timed(step.command);
            if (ms < 0) return 1;
            if (i == 0 && step.name == "run") first_run = ms;
            if (i > 0) step.ms.push_back(ms);
        }
        double ms = timed(kelpa);
        if (ms < 0) return 1;
        if (i > 0) total.push_back(ms);
    }

    double whole = median(total);
    double ours = 0;
    std::printf("%-26s %10s %8s\n", "step (median of runs)", "ms", "share");
    for (const Step& step : steps) {
        double ms = median(step.ms);
        if (step.name.rfind("kp", 0) == 0) ours += ms;
        std::printf("%-26s %10.1f %7.1f%%\n", step.name.c_str(), ms, 100 * ms / whole);
    }
    std::printf("%-26s %10.1f %7.1f%%\n", "our four tools together", ours, 100 * ours / whole);
    std::printf("%-26s %10.1f\n", "kelpa hello.kp, end to end", whole);
    std::printf("%-26s %10.1f\n", "first run (runner cold?)", first_run);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return 0;
}
