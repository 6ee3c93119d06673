// End-to-end test support: builds IR or Kelpa source into a Windows executable with the
// toolchain's own tools, nasm and lld-link, runs it under wine and captures what it did.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelpa::test {

// The folder holding the built tools, the import libraries and std.kp.
std::string bin_dir();

// A scratch folder for one test, removed when the test ends.
class Workspace {
  public:
    Workspace();
    ~Workspace();
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;
    const std::filesystem::path& dir() const { return dir_; }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    // Writes a file into the workspace and returns its path.
    std::string write(const std::string& name, const std::string& bytes) const;

  private:
    std::filesystem::path dir_;
};

// What a program or tool did: its two output streams, byte for byte, and its exit code.
struct Outcome {
    std::string out;
    std::string err;
    int exit_code = 0;
};

// Runs a program of the host directly. `args[0]` is the program.
Outcome run_host(const std::vector<std::string>& args, const std::string& input = "",
                 const std::string& cwd = "");

// Runs one of the toolchain's tools from bin_dir() with `input` on its standard input.
Outcome run_tool(const std::string& tool, const std::string& input,
                 const std::vector<std::string>& args = {}, const std::string& cwd = "");

// Environment variables added for one run: name, value.
using EnvVars = std::vector<std::pair<std::string, std::string>>;

// Runs a built Windows executable under wine, with `env` added to the environment.
Outcome run_exe(const std::string& exe, const std::vector<std::string>& args = {},
                const std::string& input = "", const std::string& cwd = "",
                const EnvVars& env = {});

// The result of a build: the executable's path, or what went wrong (the failing step's
// output) when `ok` is false.
struct Build {
    bool ok = false;
    std::string exe;
    std::string log;
};

// kpemit, nasm and lld-link on an IR program; files go into `ws` under `name`.
Build build_ir(const Workspace& ws, const std::string& ir, const std::string& name = "prog");

// kplower, kpfold, then build_ir's steps, on a Kelpa source.
Build build_source(const Workspace& ws, const std::string& source,
                   const std::string& name = "prog");

// Runs a built executable in the workspace's folder, so that relative paths name files there.
// A failed build is a test failure; its log then comes back as standard error, exit code -1.
Outcome run_built(const Workspace& ws, const Build& build,
                  const std::vector<std::string>& args = {}, const std::string& input = "");

// Builds the IR and runs it: a shortcut for the common table-driven case.
Outcome run_ir(const std::string& ir, const std::vector<std::string>& args = {},
               const std::string& input = "");
Outcome run_source(const std::string& source, const std::vector<std::string>& args = {},
                   const std::string& input = "");

// Text lines joined with CR LF after each, as the programs and tools write them.
std::string crlf(std::initializer_list<std::string_view> lines);

// The main block around `body` (IR lines, each ending in LF).
std::string main_block(std::string_view body);

// One row of a table of programs: the program text (IR or Kelpa source, as the suite builds
// it), what it is given, and the exact bytes it must write on both streams and its exit code.
struct ProgramCase {
    const char* name;  // also the test's name
    std::string program;
    std::string out;
    std::string err = "";
    int exit_code = 0;
    std::vector<std::string> args = {};  // command-line arguments
    std::string input = "";              // standard input
};

// Cases show as their names in test output.
void PrintTo(const ProgramCase& c, std::ostream* os);

// The test name of a table row: its `name` (any case struct with one).
inline constexpr auto case_name = [](const auto& info) { return std::string(info.param.name); };

// Checks both streams and the exit code against what was expected.
void expect_outcome(const Outcome& actual, const Outcome& expected);
void expect_outcome(const Outcome& actual, const ProgramCase& expected);

}  // namespace kelpa::test
