/*
 * Turns program text into an executable through a chain of child processes and reports what each
 * run wrote and returned. Source passes through kplower and kpfold and then joins the IR path of
 * kpemit, nasm and lld-link, with each step handing its product to the next as a file in the
 * caller's Workspace. The first failing step ends the chain and leaves its output in Build::log.
 * Every child process, whether tool or built program, goes through run_command, which captures its
 * streams in files. The caller's Workspace must outlive both the build and the run.
 */
#include "tests/e2e/harness.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>

#include "driver/build.h"
#include "platform/files.h"
#include "platform/platform.h"

namespace kelpa::test {
namespace fs = std::filesystem;

// A path fixed when the tests are compiled, so they use the tools of their own build and not ones
// found on PATH.
std::string bin_dir() {
    return KELPA_BIN_DIR;
}

// The process id separates test processes running in parallel, and the counter separates
// workspaces within one process, where a test often has several alive at once because run_command
// makes its own.
Workspace::Workspace() {
    static std::atomic<int> counter{0};
    // Null when no test is running, hence the fallback name "ws".
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "ws";
    for (char& c : name) {
        // Parameterized tests have slashes in their names, as in
        // "All/Examples.PrintWhatTheyShow/01_hello". Left in, they would make nested folders, and
        // the destructor would remove only the innermost.
        if (c == '/') c = '_';
    }
    dir_ = fs::temp_directory_path() / ("kelpa_e2e_" + std::to_string(::getpid()) + "_" +
                                        std::to_string(counter++) + "_" + name);
    fs::create_directories(dir_);
}

Workspace::~Workspace() {
    std::error_code ec;
    // The error_code overload does not throw on a failed removal; an exception leaving a
    // destructor would end the whole test process.
    fs::remove_all(dir_, ec);
}

std::string Workspace::write(const std::string& name, const std::string& bytes) const {
    std::string p = path(name);
    // Lets `name` contain folders, such as "tools/wine".
    fs::create_directories(fs::path(p).parent_path());
    EXPECT_TRUE(platform::write_file(p, bytes)) << p;
    return p;
}

namespace {

// Replaces any output streams set by the caller. The capture files live in a workspace of their
// own, apart from the caller's files, and are read before it is removed on return.
Outcome run_command(platform::Command command) {
    Workspace ws;
    command.out = platform::Stream::file(ws.path("stdout"));
    command.err = platform::Stream::file(ws.path("stderr"));
    platform::RunResult r = platform::run(command);
    Outcome run;
    run.exit_code = r.exit_code;
    run.out = platform::read_file(ws.path("stdout")).value_or("");
    // An error from the run itself, such as a program that could not be started, joins the error
    // text so that it shows up in the test's comparison.
    run.err = platform::read_file(ws.path("stderr")).value_or("") + r.error;
    return run;
}

std::string describe(const std::string& step, const Outcome& r) {
    return step + " failed with exit code " + std::to_string(r.exit_code) + "\nstdout:\n" + r.out +
           "\nstderr:\n" + r.err;
}

// Runs one pipeline tool that reads its input path on stdin and writes its product to stdout.
bool run_stage(const std::string& tool, const std::string& input, const std::string& output,
               Build* build) {
    // The tool gets the path as a line of text, not the file's contents.
    Outcome r = run_tool(tool, input + "\n");
    if (r.exit_code != 0) {
        build->log = describe(tool, r);
        return false;
    }
    platform::write_file(output, r.out);
    return true;
}

}  // namespace

Outcome run_host(const std::vector<std::string>& args, const std::string& input,
                 const std::string& cwd) {
    platform::Command c;
    c.argv = args;
    c.in = platform::Stream::from_text(input);
    c.cwd = cwd;
    return run_command(std::move(c));
}

Outcome run_tool(const std::string& tool, const std::string& input,
                 const std::vector<std::string>& args, const std::string& cwd) {
    std::vector<std::string> argv = {bin_dir() + "/" + tool};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_host(argv, input, cwd);
}

Outcome run_exe(const std::string& exe, const std::vector<std::string>& args,
                const std::string& input, const std::string& cwd, const EnvVars& env) {
    platform::Command c;
    c.argv = {"wine", exe};
    c.argv.insert(c.argv.end(), args.begin(), args.end());
    c.in = platform::Stream::from_text(input);
    // Silences wine's own diagnostics, which would otherwise land in the captured standard error
    // and break exact comparisons.
    c.env = {{"WINEDEBUG", "-all"}};
    // ctest gives every test the prefix it prepared; run by hand, a test uses the one that
    // the tools in bin_dir() use themselves.
    if (platform::env("WINEPREFIX").value_or("").empty()) {
        c.env.emplace_back("WINEPREFIX", bin_dir() + "/wine");
    }
    c.env.insert(c.env.end(), env.begin(), env.end());
    c.cwd = cwd;
    return run_command(std::move(c));
}

// Test `ok` and not `exe` for success: the path is filled in before the first step runs, so it is
// set even when a step fails.
Build build_ir(const Workspace& ws, const std::string& ir, const std::string& name) {
    Build build;
    std::string ir_path = ws.write(name + ".ir", ir);
    std::string asm_path = ws.path(name + ".asm");
    std::string obj_path = ws.path(name + ".obj");
    build.exe = ws.path(name + ".exe");
    if (!run_stage("kpemit", ir_path, asm_path, &build)) return build;
    // nasm in one pass, as the drivers run it: the code generator sizes every jump.
    Outcome nasm = run_host(
        {"nasm", "-f", "win64", std::string(driver::kNasmOptimization), asm_path, "-o", obj_path});
    if (nasm.exit_code != 0) {
        build.log = describe("nasm", nasm);
        return build;
    }
    // With no default libraries, imports must resolve from the three named ones, and execution
    // starts at kp_start instead of a C runtime's entry point.
    Outcome link = run_host({"lld-link", "/subsystem:console", "/entry:kp_start", "/nodefaultlib",
                             obj_path, bin_dir() + "/msvcrt.lib", bin_dir() + "/kernel32.lib",
                             bin_dir() + "/ws2_32.lib", "/out:" + build.exe});
    if (link.exit_code != 0) {
        build.log = describe("lld-link", link);
        return build;
    }
    build.ok = true;
    return build;
}

Build build_source(const Workspace& ws, const std::string& source, const std::string& name) {
    Build build;
    std::string src_path = ws.write(name + ".kp", source);
    std::string ir_path = ws.path(name + ".ir");
    std::string opt_path = ws.path(name + "_opt.ir");
    if (!run_stage("kplower", src_path, ir_path, &build)) return build;
    if (!run_stage("kpfold", ir_path, opt_path, &build)) return build;
    // build_ir writes its input to the same name + ".ir", so the folded IR replaces kplower's
    // output there once kpfold has read it.
    return build_ir(ws, platform::read_file(opt_path).value_or(""), name);
}

Outcome run_built(const Workspace& ws, const Build& build, const std::vector<std::string>& args,
                  const std::string& input) {
    if (!build.ok) {
        // Non-fatal, so the caller still gets an Outcome to compare.
        ADD_FAILURE() << build.log;
        return {"", build.log, -1};
    }
    return run_exe(build.exe, args, input, ws.dir().string());
}

Outcome run_ir(const std::string& ir, const std::vector<std::string>& args,
               const std::string& input) {
    Workspace ws;
    return run_built(ws, build_ir(ws, ir), args, input);
}

Outcome run_source(const std::string& source, const std::vector<std::string>& args,
                   const std::string& input) {
    Workspace ws;
    return run_built(ws, build_source(ws, source), args, input);
}

// {"a", ""} gives "a\r\n\r\n", and an empty list gives an empty text.
std::string crlf(std::initializer_list<std::string_view> lines) {
    std::string text;
    for (auto line : lines) {
        text += line;
        text += "\r\n";
    }
    return text;
}

// HALT follows `body` directly, so a last line without its LF would merge with it: "CONST 1" would
// become "CONST 1HALT".
std::string main_block(std::string_view body) {
    return "main\n" + std::string(body) + "HALT\nend\n";
}

void PrintTo(const ProgramCase& c, std::ostream* os) {
    *os << c.name;
}

void expect_outcome(const Outcome& actual, const Outcome& expected) {
    EXPECT_EQ(actual.out, expected.out) << "standard output";
    EXPECT_EQ(actual.err, expected.err) << "standard error";
    EXPECT_EQ(actual.exit_code, expected.exit_code) << "exit code";
}

void expect_outcome(const Outcome& actual, const ProgramCase& expected) {
    // Outcome is filled by position, so this order must follow its fields: out, err, exit_code.
    expect_outcome(actual, Outcome{expected.out, expected.err, expected.exit_code});
}

}  // namespace kelpa::test
