// kprandom: generates random Kelpa programs, builds and runs them, and compares their output
// with the model's. Exit code 0 when every program behaved, 1 when one did not, 2 on bad usage.
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

#include "tests/random/runner.h"

namespace {

constexpr const char* kUsage =
    "usage: kprandom [options]\n"
    "  --count N            programs to run (100)\n"
    "  --seed S             seed of the first program; program k uses S + k (1)\n"
    "  --statements N       statements in each main block (100)\n"
    "  --jobs N             programs built and run side by side (2)\n"
    "  --timeout S          seconds a program may run (60)\n"
    "  --keep-failures DIR  keep each failing program, its expected and actual output\n"
    "  --work DIR           scratch folder (default: a fresh one under the temp folder)\n"
    "  --with F,G  --without F,G   switch language areas on or off (see --features)\n"
    "  --all                every area on\n"
    "  --build CMD          the build command, words split at spaces (default: kelpac beside\n"
    "                       the tools, or $KPRANDOM_BUILD); it reads the source path on stdin\n"
    "  --build-env K=V      an environment variable for the build\n"
    "  --versus-env K=V     build every program a second time with K=V as well, and compare\n"
    "  --print SEED         print the program of SEED and its expected output, build nothing\n"
    "  --features           list the areas and the default set\n"
    "  --verbose            a line per program\n";

// Splits s at sep and drops empty pieces, so "maps,,enums" gives two names and a double space in a
// build command adds no empty argument.
std::vector<std::string> words(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::stringstream in(s);
    for (std::string w; std::getline(in, w, sep);) {
        if (!w.empty()) out.push_back(w);
    }
    return out;
}

// Switches the areas of a comma-separated list one by one and stops at the first unknown name.
// Areas named before it have been changed by then, which does not matter because main returns 2
// without using them.
bool set_features(kprandom::Features& f, const std::string& list, bool on) {
    for (const std::string& name : words(list, ',')) {
        bool found = false;
        for (const auto& fn : kprandom::feature_names()) {
            if (name == fn.name) {
                // The table holds pointers to members, so this one loop can set a switch of f
                // without naming it.
                f.*fn.flag = on;
                found = true;
            }
        }
        if (!found) {
            std::cerr << "kprandom: unknown area '" << name << "' (see --features)\n";
            return false;
        }
    }
    return true;
}

// Splits at the first '=' only, so "A=b=c" becomes the name A and the value "b=c". An empty value
// is accepted, an empty name is not, and *out is written only on success.
bool env_pair(const std::string& text, std::pair<std::string, std::string>* out) {
    std::size_t eq = text.find('=');
    if (eq == std::string::npos || eq == 0) {
        std::cerr << "kprandom: expected NAME=VALUE, got '" << text << "'\n";
        return false;
    }
    *out = {text.substr(0, eq), text.substr(eq + 1)};
    return true;
}

}  // namespace

// Options take effect in the order given, so of two that set the same thing the later one wins.
// Printing a program and running programs both wait until the whole command line has been read.
int main(int argc, char** argv) {
    kprandom::RunOptions o;
    o.build.command = {std::string(KELPA_BIN_DIR) + "/kelpac"};
    // An empty variable counts as unset and leaves kelpac in place. This comes before the option
    // loop so that --build can still replace it.
    if (const char* b = std::getenv("KPRANDOM_BUILD"); b && *b) o.build.command = words(b, ' ');
    // Collected apart from o.build, because the second setup is a copy of the first and must also
    // include a --build or --build-env that comes later on the line.
    std::vector<std::pair<std::string, std::string>> versus;
    // -1 means that --print was not given; number() refuses negative values, so no seed can be
    // mistaken for it.
    long long print_seed = -1;
    for (int k = 1; k < argc; ++k) {
        std::string a = argv[k];
        auto value = [&]() -> std::string {
            if (k + 1 >= argc) {
                std::cerr << "kprandom: " << a << " needs a value\n";
                std::exit(2);
            }
            // k is captured by reference, so taking the value also moves the option loop past it.
            return argv[++k];
        };
        auto number = [&]() -> long long {
            std::string v = value();
            char* end = nullptr;
            long long n = std::strtoll(v.c_str(), &end, 10);
            // strtoll leaves end at the first character it could not use, so "12x" is refused at
            // the x. Empty text needs its own test, since there end already points at the
            // terminator.
            if (v.empty() || *end != '\0' || n < 0) {
                std::cerr << "kprandom: " << a << " needs a number, got '" << v << "'\n";
                std::exit(2);
            }
            return n;
        };
        std::pair<std::string, std::string> kv;
        if (a == "--count") {
            o.count = static_cast<int>(number());
        } else if (a == "--seed") {
            o.seed = static_cast<std::uint64_t>(number());
        } else if (a == "--statements") {
            o.statements = static_cast<int>(number());
        } else if (a == "--jobs") {
            o.jobs = static_cast<int>(number());
        } else if (a == "--timeout") {
            o.timeout_seconds = static_cast<int>(number());
        } else if (a == "--keep-failures") {
            o.keep_failures = value();
        } else if (a == "--work") {
            o.work = value();
        } else if (a == "--with" || a == "--without") {
            if (!set_features(o.features, value(), a == "--with")) return 2;
        } else if (a == "--all") {
            for (const auto& fn : kprandom::feature_names()) o.features.*fn.flag = true;
        } else if (a == "--build") {
            o.build.command = words(value(), ' ');
        } else if (a == "--build-env") {
            if (!env_pair(value(), &kv)) return 2;
            o.build.env.push_back(kv);
        } else if (a == "--versus-env") {
            if (!env_pair(value(), &kv)) return 2;
            versus.push_back(kv);
        } else if (a == "--print") {
            print_seed = number();
        } else if (a == "--verbose") {
            o.verbose = true;
        } else if (a == "--features") {
            // Shows the defaults from a fresh Features, whatever --with or --without came before
            // it.
            kprandom::Features defaults;
            for (const auto& fn : kprandom::feature_names()) {
                std::cout << (defaults.*fn.flag ? "  on   " : "  off  ") << fn.name << ": "
                          << fn.what << "\n";
            }
            return 0;
        } else if (a == "--help" || a == "-h") {
            std::cout << kUsage;
            return 0;
        } else {
            std::cerr << "kprandom: unknown option '" << a << "'\n" << kUsage;
            return 2;
        }
    }
    // Done after the loop so that --statements and the area switches count even when they follow
    // --print.
    if (print_seed >= 0) {
        auto g =
            kprandom::generate(static_cast<std::uint64_t>(print_seed), o.features, o.statements);
        std::cout << g.source << "---- expected output (" << g.lines << " lines, exit code "
                  << g.exit_code << ")\n"
                  << g.out << g.err;
        return 0;
    }
    if (!versus.empty()) {
        // All the --versus-env pairs go into one second setup, after the pairs of --build-env,
        // rather than one setup per pair.
        kprandom::BuildSetup second = o.build;
        second.env.insert(second.env.end(), versus.begin(), versus.end());
        o.versus.push_back(second);
    }
    kprandom::RunTotals t = kprandom::run_programs(o);
    std::cout << "kprandom: " << t.programs << " programs, " << t.lines << " lines checked, "
              << t.failures << " failed";
    if (t.reruns > 0) std::cout << " (" << t.reruns << " passed when run a second time)";
    std::cout << "\n";
    // Only failures decide the exit code; the rerun count is just reported.
    return t.failures == 0 ? 0 : 1;
}
