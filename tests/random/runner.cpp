/*
 * Generates random programs, builds each with one or more build setups, runs the executables under
 * wine and compares the results with what the generator predicted. Worker threads draw program
 * numbers from a shared counter; each works in its own directory, so only the totals and the
 * console need the lock. For one program the setups are tried in order until one shows a problem,
 * and a differing run is repeated once before it counts. Failures are reported with their seed
 * and, on request, kept on disk.
 */
#include "tests/random/runner.h"

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <thread>

#include "platform/files.h"
#include "platform/platform.h"

namespace kprandom {
namespace fs = std::filesystem;
using kelpa::platform::Command;
using kelpa::platform::Stream;

namespace {

// When built is false only build_log is filled; the output fields keep their empty defaults.
struct Outcome {
    bool built = false;
    std::string build_log;
    std::string out, err;
    int exit_code = 0;
};

// A file that cannot be read counts as empty, so a missing log or output file shows up as a
// difference in the comparison and does not stop the worker.
std::string read(const fs::path& p) {
    return kelpa::platform::read_file(p.string()).value_or("");
}

// Builds `source` (already written) with one setup; the executable lies beside it.
Outcome build(const BuildSetup& setup, const fs::path& dir, const fs::path& source) {
    Outcome o;
    fs::path exe = source;
    exe.replace_extension(".exe");
    std::error_code ec;
    // Every setup builds to the same path, so the previous executable must go first. Otherwise the
    // exists() check below could accept a stale one and the wrong build would be tested.
    fs::remove(exe, ec);
    Command build;
    build.argv = setup.command;
    // The build command learns what to build from its standard input: one line with the source
    // path.
    build.in = Stream::from_text(source.string() + "\n");
    build.out = Stream::file((dir / "build.log").string());
    build.err = Stream::file((dir / "build.err").string());
    build.env = setup.env;
    // Each job keeps its intermediate files apart from the others'.
    build.env.push_back({"TEMP", dir.string()});
    build.env.push_back({"TMPDIR", dir.string()});
    build.cwd = dir.string();
    auto r = kelpa::platform::run(build);
    // Both conditions count: a command that reports success but leaves no executable is still a
    // failed build.
    if (r.exit_code != 0 || !fs::exists(exe)) {
        o.build_log = "build exit code " + std::to_string(r.exit_code) + " " + r.error + "\n" +
                      read(dir / "build.log") + read(dir / "build.err");
        return o;
    }
    o.built = true;
    return o;
}

// Runs the built executable of `source` under wine.
// The error stream without the report that follows an uncaught runtime error's message (its
// indented lines of details and calls, which the model does not know): only the message
// stays, as the model writes it.
std::string without_report(std::string err) {
    // The message is the first line that starts with it and is followed by report lines
    // only; a detail line may quote a text that holds such a message itself.
    for (std::size_t message = 0; message < err.size();) {
        std::size_t end = err.find('\n', message);
        // A last line without a newline has nothing after it to strip, so the text is returned
        // unchanged.
        if (end == std::string::npos) return err;
        // A candidate is dropped as soon as a later line lacks the two-space indent. With no lines
        // after the message it holds trivially, and the text comes back whole.
        bool report = err.compare(message, 15, "runtime error: ") == 0;
        for (std::size_t at = end + 1; report && at < err.size();) {
            if (err.compare(at, 2, "  ") != 0) report = false;  // not a report's line
            std::size_t next = err.find('\n', at);
            at = next == std::string::npos ? err.size() : next + 1;
        }
        // Keeps everything up to and including the message's own line end: "runtime error: x\n
        // detail\n" becomes "runtime error: x\n".
        if (report) return err.substr(0, end + 1);
        message = end + 1;
    }
    return err;
}

void run(Outcome& o, const fs::path& dir, const fs::path& source, int timeout_seconds) {
    fs::path exe = source;
    exe.replace_extension(".exe");
    Command run;
    // timeout sends TERM after the given seconds and KILL five seconds later, so a hanging program
    // cannot block its worker. A timed-out run returns as an ordinary exit code, 124 if TERM was
    // enough, and is compared like any other.
    run.argv = {"timeout", "-k", "5", std::to_string(timeout_seconds), "wine", exe.string()};
    run.in = Stream::null();
    run.out = Stream::file((dir / "run.out").string());
    run.err = Stream::file((dir / "run.err").string());
    run.env = {{"WINEDEBUG", "-all"}};
    run.cwd = dir.string();
    auto rr = kelpa::platform::run(run);
    o.exit_code = rr.exit_code;
    o.out = read(dir / "run.out");
    // An error from starting the command is added to the program's own error text, so it surfaces
    // in the comparison.
    o.err = without_report(read(dir / "run.err")) + rr.error;
}

// Where two outputs first differ, as a short description.
std::string first_difference(const std::string& expected, const std::string& actual) {
    std::size_t line = 1, start = 0;
    std::size_t k = 0;
    for (; k < expected.size() && k < actual.size() && expected[k] == actual[k]; ++k) {
        if (expected[k] == '\n') {
            ++line;
            start = k + 1;
        }
    }
    auto line_at = [&](const std::string& s) {
        std::size_t end = s.find('\n', start);
        return s.substr(start, end == std::string::npos ? std::string::npos : end - start);
    };
    return "line " + std::to_string(line) + ": expected \"" + line_at(expected) + "\", got \"" +
           line_at(actual) + "\"";
}

// What a run of a built program did differently from the expected output, or "" when nothing.
std::string run_difference(const Generated& g, const Outcome& o, const std::string& which) {
    // The order decides what gets reported: output first, since its first differing line says more
    // than an exit code.
    if (o.out != g.out) {
        return "standard output differs" + which + ": " + first_difference(g.out, o.out);
    }
    if (o.exit_code != g.exit_code) {
        return "exit code " + std::to_string(o.exit_code) + " instead of " +
               std::to_string(g.exit_code) + which;
    }
    if (o.err != g.err) {
        return "standard error differs" + which + ": " + first_difference(g.err, o.err);
    }
    return "";
}

}  // namespace

RunTotals run_programs(const RunOptions& options) {
    RunTotals totals;
    std::mutex lock;
    std::atomic<int> next{0};
    fs::path work = options.work.empty()
                        ? fs::temp_directory_path() / ("kprandom_" + std::to_string(::getpid()))
                        : fs::path(options.work);
    fs::create_directories(work);
    // The main setup comes first as build 0, so the list is never empty and every program has at
    // least one outcome.
    std::vector<BuildSetup> setups = {options.build};
    setups.insert(setups.end(), options.versus.begin(), options.versus.end());

    auto worker = [&](int job) {
        fs::path dir = work / ("job" + std::to_string(job));
        fs::create_directories(dir);
        // The atomic increment hands each number to exactly one worker. Seeds depend on that
        // number alone, so the set of programs is the same for any number of jobs: seed 100 with
        // count 3 gives 100, 101 and 102.
        for (int k = next++; k < options.count; k = next++) {
            std::uint64_t seed = options.seed + static_cast<std::uint64_t>(k);
            Generated g = generate(seed, options.features, options.statements);
            std::string name = "p";
            name += std::to_string(seed);
            name += ".kp";
            fs::path source = dir / name;
            kelpa::platform::write_file(source.string(), g.source);
            std::string problem;
            std::vector<Outcome> outcomes;
            int reruns = 0;
            std::string first_runs;  // what the runs that passed the second time printed first
            // Stops at the first setup with a problem, which leaves the failing outcome last in
            // outcomes.
            for (std::size_t b = 0; b < setups.size() && problem.empty(); ++b) {
                Outcome o = build(setups[b], dir, source);
                std::string which = setups.size() > 1 ? " (build " + std::to_string(b) + ")" : "";
                if (o.built) {
                    run(o, dir, source, options.timeout_seconds);
                    std::string first = run_difference(g, o, which);
                    if (!first.empty()) {
                        // Under heavy load wine very rarely loses a program run: a program
                        // counts as failed when a second run differs too.
                        ++reruns;
                        // Overwrites the first run's results in o, so the verdict below rests on
                        // the second run; the first difference survives in first_runs alone.
                        run(o, dir, source, options.timeout_seconds);
                        if (run_difference(g, o, which).empty()) {
                            first_runs += (first_runs.empty() ? ": " : "; ") + first;
                        }
                    }
                }
                problem = o.built ? run_difference(g, o, which) : "does not build" + which;
                outcomes.push_back(std::move(o));
            }
            std::error_code gone;
            fs::remove(fs::path(source).replace_extension(".exe"), gone);
            // Held to the end of the iteration: it covers the totals and also keeps report lines
            // from mixing on the console.
            std::lock_guard<std::mutex> guard(lock);
            ++totals.programs;
            totals.lines += g.lines;
            // Reruns are counted for programs that passed in the end; a failed one is counted
            // under failures.
            if (problem.empty()) totals.reruns += reruns;
            if (problem.empty()) {
                if (options.verbose) {
                    std::cout << "seed " << seed << ": ok, " << g.lines << " lines";
                    if (!first_runs.empty()) {
                        std::cout << " (passed when run a second time; first run" << first_runs
                                  << ")";
                    }
                    std::cout << std::endl;  // progress shows in a log as it happens
                }
                std::error_code ec;
                fs::remove(source, ec);
                continue;
            }
            ++totals.failures;
            std::string report = "seed " + std::to_string(seed) + ": " + problem;
            if (!options.keep_failures.empty()) {
                fs::path keep = fs::path(options.keep_failures) / ("seed_" + std::to_string(seed));
                fs::create_directories(keep);
                kelpa::platform::write_file((keep / "prog.kp").string(), g.source);
                kelpa::platform::write_file((keep / "expected.out").string(), g.out);
                kelpa::platform::write_file((keep / "expected.err").string(), g.err);
                // The loop ended on this outcome. After a failed build its output is empty and
                // build_log tells the story.
                const Outcome& o = outcomes.back();
                kelpa::platform::write_file((keep / "actual.out").string(), o.out);
                kelpa::platform::write_file((keep / "actual.err").string(), o.err);
                kelpa::platform::write_file((keep / "result.txt").string(),
                                            report + "\nexpected exit code " +
                                                std::to_string(g.exit_code) + ", actual " +
                                                std::to_string(o.exit_code) + "\n" + o.build_log);
                report += " (kept in " + keep.string() + ")";
            }
            std::cout << report << std::endl;
            totals.failed.push_back(report);
            std::error_code ec;
            fs::remove(source, ec);
        }
    };
    std::vector<std::thread> threads;
    // Zero or negative jobs still give one worker.
    for (int j = 0; j < std::max(1, options.jobs); ++j) threads.emplace_back(worker, j);
    // All workers must be done before the work directory is removed and the totals are read
    // without the lock.
    for (auto& t : threads) t.join();
    // Removes just the temporary directory made here; a directory named by the caller stays.
    if (options.work.empty()) {
        std::error_code ec;
        fs::remove_all(work, ec);
    }
    return totals;
}

}  // namespace kprandom
