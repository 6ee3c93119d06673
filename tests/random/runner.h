// Builds generated programs with the toolchain, runs them under wine and compares what they
// did with what the model expects.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/random/generate.h"

namespace kprandom {

// How a program is built: the command gets the source path as one line on its standard input
// (as kelpac asks for it) and must leave the executable beside the source, named like it
// with ".exe". `env` is added to its environment; a second build (`versus`) makes the run
// differential: both executables must agree with the model and so with each other.
struct BuildSetup {
    std::vector<std::string> command;
    std::vector<std::pair<std::string, std::string>> env;
};

struct RunOptions {
    std::uint64_t seed = 1;
    int count = 100;
    int statements = 100;
    int jobs = 2;
    int timeout_seconds = 60;
    Features features;
    BuildSetup build;
    std::vector<BuildSetup> versus;  // further builds of the same programs
    std::string keep_failures;       // folder for failing programs; empty: do not keep
    std::string work;                // scratch folder
    bool verbose = false;
};

struct RunTotals {
    int programs = 0;
    long long lines = 0;  // expected output lines compared
    int failures = 0;
    int reruns = 0;                   // programs that behaved only when run a second time
    std::vector<std::string> failed;  // one line per failing program
};

RunTotals run_programs(const RunOptions& options);

}  // namespace kprandom
