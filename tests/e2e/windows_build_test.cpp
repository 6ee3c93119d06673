// The Windows build of the toolchain: cross-builds every tool with mingw-w64 into
// build/windows and runs the Windows executables under wine. The pipeline tools must write
// byte for byte what the Linux builds write; kelpa.exe, kelpa_setup.exe and uninstall.exe run
// as a Windows user would run them. A tool that is not built yet is skipped with the reason.
// (windows_build_platform_test checks the Win32 host layer itself.)
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>

#include "platform/files.h"
#include "platform/platform.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/windows_build_tree.h"

namespace kelpa::test {
namespace {
namespace fs = std::filesystem;

TEST(WindowsBuild, EveryTargetCrossBuilds) {
    REQUIRE_TREE();
    for (const char* tool : {"kpemit", "kelpa_setup", "uninstall"}) {
        // Each carries the manifest: user rights (Windows would otherwise ask for an
        // administrator to run kelpa_setup and uninstall) and the UTF-8 code page.
        std::string exe = platform::read_file(windows_tool(tool)).value_or("");
        EXPECT_NE(exe.find("level=\"asInvoker\""), std::string::npos) << tool;
        EXPECT_NE(exe.find(">UTF-8</activeCodePage>"), std::string::npos) << tool;
    }
    for (const char* lib : {"kernel32.lib", "ws2_32.lib", "msvcrt.lib"}) {
        EXPECT_TRUE(fs::exists(tree().bin + "/" + lib)) << lib;
    }
}

// One input for one pipeline tool: the file is written into a scratch folder, both builds of
// the tool read it from there (by its relative name) and must agree on every byte.
struct ToolCase {
    std::string name;
    std::string tool;
    std::string file;  // empty: the input file does not exist
    std::string text;
};

void PrintTo(const ToolCase& c, std::ostream* os) {
    *os << c.name;
}

class SameOutput : public ::testing::TestWithParam<ToolCase> {};

TEST_P(SameOutput, AsTheLinuxBuild) {
    const ToolCase& c = GetParam();
    REQUIRE_TREE();
    if (!fs::exists(bin_dir() + "/" + c.tool)) GTEST_SKIP() << c.tool << " is not built yet";
    ASSERT_TRUE(fs::exists(windows_tool(c.tool))) << "the Linux build has " << c.tool;
    Workspace ws;
    std::string input = c.file.empty() ? "missing.kp" : c.file;
    if (!c.file.empty()) ws.write(c.file, c.text);
    Outcome linux_run = run_tool(c.tool, input + "\n", {}, ws.dir().string());
    Outcome windows_run = run_exe(windows_tool(c.tool), {}, input + "\n", ws.dir().string());
    EXPECT_EQ(windows_run.out, linux_run.out);
    EXPECT_EQ(windows_run.err, linux_run.err);
    EXPECT_EQ(windows_run.exit_code, linux_run.exit_code);
}

const std::string kHelloIr = "main\r\nSTR Hello from Kelpa!\r\nLOG info 1\r\nHALT\r\nend\r\n";
const std::string kListsIr =
    "main\nCONST -45\nCONST 1\nCONST 2\nLIST 2\nLOG info 2\nSTR careful\nLOG warn 1\n"
    "CONST 1\nCONST 0\nBIN /\nLOG info 1\nHALT\nend\n";
const std::string kFunctionIr =
    "REC Pt 2\nRFIELD int x\nRFIELD int y\nfn add int\nparam int a\nparam int b\nLOAD a\n"
    "LOAD b\nBIN +\nRET\nRETN\nend\nmain\nCONST 1\nCONST 2\nNEW Pt\nDECL Pt p 1\nLOAD p\n"
    "FGET Pt x\nLOAD p\nFGET Pt y\nCALL add 2\nLOG info 1\nHALT\nend\n";
const std::string kPointSource =
    "rec Pt [ int x: int y: ]\n"
    "fn add(int a, int b) -> int [ give a + b: ]\n"
    "start [ let Pt p = Pt(1, 2): kplog(add(p.x, p.y)): ]\n";
const std::string kLoopSource =
    "fn sum(int n) -> int [\n"
    "  let int s = 0:\n"
    "  loop i in 1 to n [ when i % 2 == 0 [ s = s + i: ] else [ skip: ] ]\n"
    "  give s:\n"
    "]\n"
    "start [ try [ kplog(\"sum\", sum(10), 7 / 0): ] catch [ kplog.err(\"caught\"): ] ]\n";
const std::string kTypeErrorSource = "start [ let int x = \"text\": kplog(y): ]\n";
const std::string kSyntaxErrorSource = "start [ let int = : when [ ]\n";
const std::string kStdSource = "use \"std.kp\":\nstart [ kplog(trim(\"  a  \"), upper(\"b\")): ]\n";

// The IR tools read IR, the front-end tools Kelpa source; each gets valid input, faulty input
// and a path that does not exist.
std::vector<ToolCase> tool_cases() {
    std::vector<ToolCase> cases;
    struct Input {
        std::string name;
        std::string file;
        std::string text;
    };
    std::vector<Input> ir = {{"hello", "hello.ir", kHelloIr},
                             {"lists", "lists.ir", kListsIr},
                             {"function", "function.ir", kFunctionIr},
                             {"unknown_op", "bad.ir", "main\nFROB 1\nHALT\nend\n"},
                             {"non_ascii_name", "pr\xc3\xb6gram \xe2\x82\xac.ir", kHelloIr},
                             {"missing", "", ""}};
    std::vector<Input> source = {{"point", "point.kp", kPointSource},
                                 {"loop", "loop.kp", kLoopSource},
                                 {"type_error", "types.kp", kTypeErrorSource},
                                 {"syntax_error", "syntax.kp", kSyntaxErrorSource},
                                 {"uses_std", "std_user.kp", kStdSource},
                                 {"missing", "", ""}};
    // Every example program and library in the repository, as they land.
    for (const char* folder : {"examples", "lib"}) {
        std::error_code ec;
        for (const auto& entry :
             fs::directory_iterator(std::string(KELPA_SOURCE_DIR) + "/" + folder, ec)) {
            std::string ext = entry.path().extension().string();
            if (ext != ".kp" && ext != ".ir") continue;
            std::string name = std::string(folder) + "_" + entry.path().stem().string();
            for (char& ch : name) {
                if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
            }
            Input in{name, entry.path().filename().string(),
                     platform::read_file(entry.path().string()).value_or("")};
            (ext == ".kp" ? source : ir).push_back(in);
        }
    }
    auto add = [&](const std::string& tool, const std::vector<Input>& inputs) {
        for (const Input& in : inputs) {
            cases.push_back({tool + "_" + in.name, tool, in.file, in.text});
        }
    };
    add("kpemit", ir);
    add("kpfold", ir);
    add("kpverify", source);
    add("kplower", source);
    return cases;
}

INSTANTIATE_TEST_SUITE_P(PipelineTools, SameOutput, ::testing::ValuesIn(tool_cases()),
                         [](const auto& info) { return info.param.name; });

TEST(WindowsBuild, KelpaPrintsTheSameVersion) {
    REQUIRE_TREE();
    if (!fs::exists(bin_dir() + "/kelpa")) GTEST_SKIP() << "kelpa is not built yet";
    for (const char* option : {"--version", "-v"}) {
        Outcome linux_run = run_tool("kelpa", "", {option});
        Outcome windows_run = run_exe(windows_tool("kelpa"), {option});
        EXPECT_EQ(windows_run.out, linux_run.out) << option;
        EXPECT_EQ(windows_run.err, linux_run.err) << option;
        EXPECT_EQ(windows_run.exit_code, 0) << option;
        EXPECT_EQ(linux_run.exit_code, 0) << option;
    }
}

// kelpa_setup.exe and uninstall.exe as a Windows user runs them, with LOCALAPPDATA and TEMP
// pointing into a scratch folder. Wine sets both from its own registry for a program started
// from Linux, so a batch file sets them for the program it starts; the folder names are this
// test's own, with a space to make the quoting of the script path matter.
class WindowsInstaller : public ::testing::Test {
  protected:
    void SetUp() override {
        REQUIRE_TREE();
        local_ = ws_.path("App Data/Local");
        temp_ = ws_.path("App Data/Temp");
        install_ = wine_path(local_) + "/Kelpa";
        fs::create_directories(local_);
        fs::create_directories(temp_);
    }

    // Runs `program` (a Linux path) with arguments that need no quoting, under wine.
    Outcome run(const std::string& program, const std::string& args, const std::string& input) {
        std::string bat = "@echo off\r\nset \"LOCALAPPDATA=" + wine_path(local_) +
                          "\"\r\nset \"TEMP=" + wine_path(temp_) + "\"\r\n\"" + wine_path(program) +
                          "\" " + args + "\r\nexit /b %ERRORLEVEL%\r\n";
        std::string bat_path = ws_.write("run.bat", bat);
        platform::Command c;
        c.argv = {"wine", "cmd", "/c", wine_path(bat_path)};
        c.in = platform::Stream::from_text(input);
        c.out = platform::Stream::file(ws_.path("stdout"));
        c.err = platform::Stream::file(ws_.path("stderr"));
        c.env = {{"WINEDEBUG", "-all"}};
        c.cwd = ws_.dir().string();
        platform::RunResult r = platform::run(c);
        return {platform::read_file(ws_.path("stdout")).value_or(""),
                platform::read_file(ws_.path("stderr")).value_or("") + r.error, r.exit_code};
    }

    Workspace ws_;
    std::string local_, temp_, install_;
};

TEST_F(WindowsInstaller, FromInnoFixesDemosAndEndsWithItsBannerWithoutPowerShell) {
    std::string setup_exe = windows_tool("kelpa_setup");
    ASSERT_TRUE(fs::exists(setup_exe));
    ws_.write("App Data/Local/Kelpa/demos/demo.kp",
              "use \"d:/Kelpa/std.kp\":\nuse \"d:/Kelpa/kelpaweb.kp\":\n");
    Outcome r = run(setup_exe, "--from-inno", "");
    std::string skipped;
    for (const char* demo : {"01_hello.kp", "02_add.kp", "03_list.kp", "04_forloop.kp",
                             "05_objects_functions_trycatch.kp", "06_class_style.kp",
                             "07_map_float.kp", "demo2.kp", "demoweb.kp"}) {
        skipped += "    (skipped " + std::string(demo) + ": runtime error: cannot open file)\r\n";
    }
    // Whatever wine offers as PowerShell (a stub, or nothing) shows only in its own messages.
    EXPECT_EQ(
        r.out,
        crlf({"=======================================", " Kelpa Setup",
              "=======================================", "Install directory: " + install_, "",
              "  fixing demo use-paths..."}) +
            skipped +
            crlf({"", "Detecting Visual Studio / Windows SDK, updating PATH...", "",
                  "=======================================", " Kelpa installed to " + install_,
                  " Restart your terminal, then run:  kelpa --version",
                  "======================================="}))
        << "stderr: " << r.err;
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(platform::read_file(local_ + "/Kelpa/demos/demo.kp").value_or(""),
              "use \"" + install_ + "/std.kp\":\nuse \"" + install_ + "/kelpaweb.kp\":\n");
    EXPECT_FALSE(fs::exists(local_ + "/Kelpa/_kelpa_setup.ps1"));
    std::cout << "PowerShell under wine said: [" << r.err << "]\n";
}

TEST_F(WindowsInstaller, FullInstallCopiesThePayloadAndUninstallCancels) {
    // The staged Windows payload, with a demo naming the old library root and a docs tree.
    ASSERT_TRUE(fs::exists(tree().dir + "/payload/kelpa_setup.exe"));
    std::string payload = ws_.path("payload");
    fs::copy(tree().dir + "/payload", payload, fs::copy_options::recursive);
    ws_.write("payload/demos/demo.kp", "use \"d:/Kelpa/std.kp\":\nuse \"d:/Kelpa/a.kp\":\n");
    ws_.write("payload/docs/guide/intro.md", "intro");
    Outcome r = run(payload + "/kelpa_setup.exe", "", "");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(platform::read_file(local_ + "/Kelpa/demos/demo.kp").value_or(""),
              "use \"" + install_ + "/std.kp\":\nuse \"" + install_ + "/a.kp\":\n");
    EXPECT_EQ(platform::read_file(local_ + "/Kelpa/docs/guide/intro.md").value_or(""), "intro");
    EXPECT_NE(
        r.out.find(crlf({"Source (payload):  " + wine_path(payload), "  copying kelpac.exe"})),
        std::string::npos)
        << r.out;
    for (const char* file : {"uninstall.exe", "kpemit.exe", "README.md"}) {
        EXPECT_EQ(platform::read_file(local_ + "/Kelpa/" + file),
                  platform::read_file(payload + "/" + file))
            << file;
    }
    EXPECT_FALSE(fs::exists(local_ + "/Kelpa/_kelpa_setup.ps1"));

    // Again over the installed files and folders: each file is replaced.
    platform::write_file(local_ + "/Kelpa/README.md", "changed");
    ws_.write("payload/docs/guide/intro.md", "intro, second edition");
    Outcome again = run(payload + "/kelpa_setup.exe", "", "");
    EXPECT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(again.err, "");
    EXPECT_EQ(platform::read_file(local_ + "/Kelpa/README.md"),
              platform::read_file(payload + "/README.md"));
    EXPECT_EQ(platform::read_file(local_ + "/Kelpa/docs/guide/intro.md").value_or(""),
              "intro, second edition");
    EXPECT_EQ(platform::read_file(local_ + "/Kelpa/demos/demo.kp").value_or(""),
              "use \"" + install_ + "/std.kp\":\nuse \"" + install_ + "/a.kp\":\n");

    // The installed uninstaller asks first; "no" leaves everything where it is.
    Outcome cancel = run(local_ + "/Kelpa/uninstall.exe", "", "no\r\n");
    EXPECT_EQ(cancel.out, crlf({"=======================================", " Uninstall Kelpa",
                                "=======================================",
                                "This will remove Kelpa from: " + install_}) +
                              "Continue? [y/N]: Cancelled.\r\n");
    EXPECT_EQ(cancel.exit_code, 0);
    EXPECT_TRUE(fs::exists(local_ + "/Kelpa/uninstall.exe"));

    // " y " proceeds: the script is written to TEMP, handed to PowerShell and deleted again.
    Outcome proceed = run(local_ + "/Kelpa/uninstall.exe", "", " y \r\n");
    EXPECT_EQ(proceed.exit_code, 0) << proceed.err;
    EXPECT_NE(
        proceed.out.find("Continue? [y/N]: " +
                         crlf({"", "Kelpa has been uninstalled.",
                               "(The install folder finishes removing itself in the background",
                               " a few seconds after this window closes.)"})),
        std::string::npos)
        << proceed.out;
    EXPECT_FALSE(fs::exists(temp_ + "/kelpa_uninstall.ps1"));
}

}  // namespace
}  // namespace kelpa::test
