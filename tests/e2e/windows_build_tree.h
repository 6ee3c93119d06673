// The Windows build of the toolchain for the end-to-end tests: build/windows, cross-built
// with mingw-w64 by the windows_build test fixture (scripts/build-windows) and brought up to
// date once per test program (the first program to get there builds while the others wait),
// and helpers for running its executables under wine.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/platform.h"
#include "tests/e2e/harness.h"

namespace kelpa::test {

inline constexpr const char* kMingwCompiler = "x86_64-w64-mingw32-g++-posix";

// The cross-built tree, made or brought up to date once per test program.
struct Tree {
    std::string skip;     // why the Windows build cannot be tried on this machine
    std::string failure;  // the configure or build log when it failed
    std::string dir;      // build/windows
    std::string bin;      // build/windows/bin: the .exe tools and import libraries
};

// Runs a build step with its output in `log`; the output is kept for a failure report.
inline bool step(const std::vector<std::string>& argv, const std::string& log,
                 std::string* failure) {
    platform::Command c;
    c.argv = argv;
    c.in = platform::Stream::null();
    c.out = platform::Stream::file(log);
    c.err = platform::Stream::file(log + ".err");
    platform::RunResult r = platform::run(c);
    if (r.exit_code == 0) return true;
    *failure = argv[0] + " " + argv[1] + " failed (" + std::to_string(r.exit_code) + ") " +
               r.error + "\n" + platform::read_file(log).value_or("") +
               platform::read_file(log + ".err").value_or("");
    return false;
}

inline Tree make_tree() {
    Tree tree;
    namespace fs = std::filesystem;
    tree.dir = (fs::path(bin_dir()).parent_path() / "windows").string();
    tree.bin = tree.dir + "/bin";
    platform::Command probe;
    probe.argv = {kMingwCompiler, "--version"};
    probe.out = platform::Stream::null();
    probe.err = platform::Stream::null();
    if (platform::run(probe).exit_code != 0) {
        tree.skip = std::string(kMingwCompiler) +
                    " is not installed (Debian package g++-mingw-w64-x86-64; scripts/setup)";
        return tree;
    }
    fs::create_directories(tree.dir);
    // Test programs run in parallel: one builds while the others wait, then find it done.
    int lock = open((tree.dir + "/.test-lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
    if (lock >= 0) flock(lock, LOCK_EX);
    std::string source = KELPA_SOURCE_DIR;
    if (!fs::exists(tree.dir + "/build.ninja")) {
        step({"cmake", "-S", source, "-B", tree.dir, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
              "-DCMAKE_TOOLCHAIN_FILE=" + source + "/cmake/mingw-w64.cmake"},
             tree.dir + "/.test-configure.log", &tree.failure);
    }
    if (tree.failure.empty()) {
        step({"cmake", "--build", tree.dir}, tree.dir + "/.test-build.log", &tree.failure);
    }
    if (lock >= 0) close(lock);  // releases the lock
    return tree;
}

inline const Tree& tree() {
    static const Tree built = make_tree();
    return built;
}

// Skips or fails the current test when there is no Windows build to test.
#define REQUIRE_TREE()                                         \
    do {                                                       \
        if (!tree().skip.empty()) GTEST_SKIP() << tree().skip; \
        ASSERT_EQ(tree().failure, "");                         \
    } while (0)

// The path under which wine's programs see a Linux path (wine maps drive Z: to /).
inline std::string wine_path(const std::string& path) {
    std::string result = "Z:" + path;
    for (char& c : result) {
        if (c == '/') c = '\\';
    }
    return result;
}

inline std::string windows_tool(const std::string& name) {
    return tree().bin + "/" + name + ".exe";
}

}  // namespace kelpa::test
