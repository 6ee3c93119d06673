// The Win32 host layer checked from inside Windows: a probe program, compiled here with
// mingw-w64 against the cross-built platform library, starts copies of itself through
// kelpa::platform (argument quoting, standard streams, environment, working folder, exit
// codes) and prints one line per check. It runs under wine.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/files.h"
#include "platform/platform.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/windows_build_tree.h"

namespace kelpa::test {
namespace {
namespace fs = std::filesystem;

// The probe plays two roles, and main tries child_mode first. A known mode word in argv[1] makes
// it a short-lived child that echoes what it received; for any other word child_mode returns -1,
// and "selftest" followed by two folders runs the checks. Each check starts such a child, sends
// its output to a file in the first folder and compares that file with the expected text. The
// delimiter "probe" lets the source contain a closing parenthesis followed by a quote without
// ending the literal, and escapes such as \x1f stay as typed here, to be read by the second
// compiler.
constexpr std::string_view kProbeSource = R"probe(
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/platform.h"

using namespace kelpa::platform;

namespace {

std::string utf8(const wchar_t* w) {
    int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    std::string s(n > 0 ? n - 1 : 0, '\0');
    WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
    return s;
}

std::wstring wide(const std::string& s) {
    int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
    std::wstring w(n > 0 ? n - 1 : 0, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, w.data(), n);
    return w;
}

void put(const std::string& s) { std::fwrite(s.data(), 1, s.size(), stdout); }

std::string self() { return executable_dir() + "\\probe.exe"; }

void check(const std::string& name, const std::string& got, const std::string& want) {
    put(name + (got == want ? ": ok\n" : ": FAILED got [" + got + "] want [" + want + "]\n"));
}

Command child(std::vector<std::string> args) {
    Command c;
    c.argv = {self()};
    c.argv.insert(c.argv.end(), args.begin(), args.end());
    return c;
}

// The modes in which the probe is started by itself; -1 when this is not one.
int child_mode(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "args") {  // the arguments as the shell's parser splits the command line
        int n = 0;
        wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &n);
        for (int i = 2; i < n; ++i) put(utf8(args[i]) + "\x1f");
        return 0;
    }
    if (mode == "cat") {
        std::string all;
        char buf[4096];
        std::size_t k;
        while ((k = std::fread(buf, 1, sizeof buf, stdin)) > 0) all.append(buf, k);
        put(all);
        std::fprintf(stderr, "n=%zu", all.size());
        return 0;
    }
    if (mode == "line") {
        put("[" + read_input_line() + "]");
        return 0;
    }
    if (mode == "env") {
        put(env(argv[2]).value_or("<unset>"));
        return 0;
    }
    if (mode == "cwd") {
        wchar_t buf[MAX_PATH];
        GetCurrentDirectoryW(MAX_PATH, buf);
        put(utf8(buf));
        return 0;
    }
    if (mode == "exit") return std::atoi(argv[2]);
    if (mode == "sleep") {
        Sleep(60000);
        return 0;
    }
    return -1;
}

std::string file(const std::string& path) { return read_file(path).value_or("<none>"); }

void selftest(const std::string& dir, const std::string& probe_dir) {
    std::vector<std::string> args = {"plain", "two words", "", "\"quoted\"", "back\\slash",
                                     "trail\\", "trail space\\", "x\\\"y", "\\\\server\\share\\",
                                     "tab\there", "a\\\\\"b", "%PATH% & | < > ^",
                                     "\xc3\xbcn\xc3\xaf \xe2\x82\xac"};
    Command c = child({"args"});
    c.argv.insert(c.argv.end(), args.begin(), args.end());
    c.out = Stream::file(dir + "\\args.out");
    RunResult r = run(c);
    std::string want;
    for (const auto& a : args) want += a + "\x1f";
    check("arguments", file(dir + "\\args.out") + r.error, want);

    std::string text;
    for (int i = 0; i < 200000; ++i) text += "ab\r\n\0\xff"[i % 6];
    c = child({"cat"});
    c.in = Stream::from_text(text);
    c.out = Stream::file(dir + "\\cat.out");
    c.err = Stream::file(dir + "\\cat.err");
    r = run(c);
    check("stdin text", file(dir + "\\cat.out"), text);
    check("stderr file", file(dir + "\\cat.err"), "n=200000");

    c = child({"exit", "0"});
    c.in = Stream::from_text(std::string(4 << 20, 'x'));
    check("unread stdin", std::to_string(run(c).exit_code), "0");

    c = child({"cat"});
    c.in = Stream::null();
    c.out = Stream::file(dir + "\\null.out");
    c.err = Stream::null();
    r = run(c);
    check("null stdin", file(dir + "\\null.out"), "");

    c = child({"line"});
    c.in = Stream::from_text("typed path.kp\r\n");
    c.out = Stream::file(dir + "\\line.out");
    run(c);
    check("input line", file(dir + "\\line.out"), "[typed path.kp]");

    SetEnvironmentVariableW(L"KELPA_CASE", L"old");
    SetEnvironmentVariableW(L"KELPA_INHERITED", wide("\xc3\xbcn\xc3\xaf").c_str());
    struct EnvCase {
        const char* name;
        const char* var;
        std::vector<std::pair<std::string, std::string>> env;
        std::string want;
    };
    for (const EnvCase& e : std::vector<EnvCase>{
             {"env added", "KELPA_PROBE", {{"KELPA_PROBE", "x y=z"}}, "x y=z"},
             {"env replaced regardless of case", "KELPA_CASE", {{"kelpa_case", "new"}}, "new"},
             {"env inherited", "KELPA_INHERITED", {}, "\xc3\xbcn\xc3\xaf"},
             {"env unset", "KELPA_NOT_SET_ANYWHERE", {}, "<unset>"}}) {
        c = child({"env", e.var});
        c.env = e.env;
        c.out = Stream::file(dir + "\\env.out");
        run(c);
        check(e.name, file(dir + "\\env.out"), e.want);
    }

    c = child({"cwd"});
    c.cwd = dir;
    c.out = Stream::file(dir + "\\cwd.out");
    run(c);
    check("working folder", file(dir + "\\cwd.out"), dir);

    check("exit code", std::to_string(run(child({"exit", "3"})).exit_code), "3");
    check("large exit code", std::to_string(run(child({"exit", "300"})).exit_code), "300");

    Command missing;
    missing.argv = {dir + "\\no such.exe"};
    r = run(missing);
    check("missing program",
          std::to_string(r.exit_code) + " " + r.error.substr(0, r.error.rfind(": ")),
          "127 CreateProcessW: " + dir + "\\no such.exe");

    std::string error;
    auto p = Process::start(child({"exit", "4"}), &error);
    check("process wait", p ? std::to_string(p->wait()) : error, "4");
    auto sleeper = Process::start(child({"sleep"}), &error);
    if (sleeper) sleeper->terminate();
    check("process terminate", sleeper ? "ended" : error, "ended");

    // Held input: the reader waits while other programs run (they must not inherit the pipe)
    // and sees the end of its input when its Process is waited for.
    Command held = child({"cat"});
    held.in = Stream::held();
    held.out = Stream::file(dir + "\\held.out");
    held.err = Stream::file(dir + "\\held.err");
    auto reader = Process::start(held, &error);
    run(child({"exit", "0"}));
    check("held input waits", file(dir + "\\held.err"), "");
    int held_code = reader ? reader->wait() : -1;
    check("held input ends", std::to_string(held_code) + file(dir + "\\held.err"), "0n=0");
    held.out = Stream::inherit();
    held.err = Stream::inherit();
    check("held input needs a process", std::to_string(run(held).exit_code), "127");

    check("executable folder", executable_dir(), probe_dir);
    check("temp root", temp_root(), env("TEMP").value_or("<unset>"));
    check("data root", data_root(), env("LOCALAPPDATA").value_or("<unset>"));
    check("owned", std::to_string(owned_by_user(dir)) + std::to_string(owned_by_user(dir + "\\x")),
          "10");
    check("host", std::to_string(host_is_windows()) + std::string(exe_suffix()), "1.exe");
    // File names are UTF-8 texts, whatever the code page of the program.
    std::string name = dir + "\\\xc3\xbcn\xc3\xaf \xe2\x82\xac.txt";
    bool written = write_file(name, "written");
    check("utf-8 file name", std::to_string(written) + read_file(name).value_or("<none>"),
          "1written");
    put("binary\r\n");
}

}  // namespace

int main(int argc, char** argv) {
    set_binary_stdio();
    int code = child_mode(argc, argv);
    if (code >= 0) return code;
    if (argc == 4 && std::string(argv[1]) == "selftest") selftest(argv[2], argv[3]);
    return 0;
}
)probe";

// Builds the probe, runs it once and compares its whole output with one fixed text, so the names
// and the order of the lines below must match the check calls in selftest. A check added there
// needs its line here at the same place. A check that goes wrong prints "FAILED got [...] want
// [...]" instead of "ok", which puts both values into the report of the comparison.
TEST(WindowsPlatform, ProbeChecksTheWin32HostLayer) {
    // Has to come before any use of the tree's folders: the first call of tree() configures and
    // builds, later calls in this program return the same result. It is a macro because skipping
    // and asserting return from the function they are written in, which must be the test body
    // itself.
    REQUIRE_TREE();
    // The archive comes from the Windows tree, not from the build this test program belongs to, so
    // the probe links the Win32 code.
    std::string library = tree().dir + "/platform/libkelpa_platform.a";
    ASSERT_TRUE(fs::exists(library));
    Workspace ws;
    // The returned path is what the compiler is given. The conversion is spelled out because a
    // string_view does not turn into a std::string by itself.
    std::string source = ws.write("probe.cpp", std::string(kProbeSource));
    // The name is fixed by self() in the probe, which starts its copies as probe.exe from its own
    // folder. Under another name the first role would still run, but the children would not be
    // found.
    std::string exe = ws.path("probe.exe");
    // The order counts: the GNU linker takes from an archive only what is still undefined when it
    // gets there, so the library follows the source that uses it, and shell32, needed for
    // CommandLineToArgvW, follows both. With -static the compiler's runtime goes into the
    // executable, so no runtime DLL has to be found under wine. The include folder is the source
    // root, since the probe includes "platform/files.h".
    Outcome compile = run_host({kMingwCompiler, "-std=c++20", "-O1", "-I", KELPA_SOURCE_DIR, source,
                                library, "-static", "-lshell32", "-o", exe});
    ASSERT_EQ(compile.exit_code, 0) << compile.out << compile.err;

    // The space is deliberate input: the folder reaches the probe as an argument, then serves as
    // the path of redirected streams, as a working folder and as part of a missing program's name.
    std::string scratch = ws.path("scratch dir");
    // The folder must exist before the run, because the children's output files are opened in it
    // and one child starts in it. The "owned" check also expects 1 for this folder and 0 for an
    // entry "x" that nobody creates.
    fs::create_directories(scratch);
    // With the program's name these make the four arguments main asks for. Both folders go in
    // wine's form, for example "/tmp/a/scratch dir" as "Z:\tmp\a\scratch dir", because the probe
    // compares them as text with what Windows reports for the working folder and the executable's
    // folder.
    Outcome r = run_exe(exe, {"selftest", wine_path(scratch), wine_path(ws.dir().string())});
    // The probe returns 0 even when checks fail, so this only notices a run that broke off; the
    // comparison of the output judges the checks.
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // Binary standard output: the checks end in "\n" and the last line in "\r\n", untouched.
    EXPECT_EQ(r.out,
              "arguments: ok\n"
              "stdin text: ok\n"
              "stderr file: ok\n"
              "unread stdin: ok\n"
              "null stdin: ok\n"
              "input line: ok\n"
              "env added: ok\n"
              "env replaced regardless of case: ok\n"
              "env inherited: ok\n"
              "env unset: ok\n"
              "working folder: ok\n"
              "exit code: ok\n"
              "large exit code: ok\n"
              "missing program: ok\n"
              "process wait: ok\n"
              "process terminate: ok\n"
              "held input waits: ok\n"
              "held input ends: ok\n"
              "held input needs a process: ok\n"
              "executable folder: ok\n"
              "temp root: ok\n"
              "data root: ok\n"
              "owned: ok\n"
              "host: ok\n"
              "utf-8 file name: ok\n"
              "binary\r\n");
    // Looks at the same file from the Linux side. The probe writes and reads it through the same
    // layer, so a name garbled alike both ways would pass there; here the UTF-8 bytes on disk must
    // be right.
    EXPECT_TRUE(fs::exists(scratch + "/\xc3\xbcn\xc3\xaf \xe2\x82\xac.txt"));
}

}  // namespace
}  // namespace kelpa::test
