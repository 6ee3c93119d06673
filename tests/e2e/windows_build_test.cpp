// The Windows build of the toolchain: cross-builds every tool with mingw-w64 into
// build/windows and runs the Windows executables under wine. The pipeline tools must write
// byte for byte what the Linux builds write, and so must the payload's nasm.exe; kelpa.exe
// prints its version as on Linux. A tool that is not built yet is skipped with the reason.
// (windows_build_platform_test checks the Win32 host layer itself, windows_install_test the
// installer and the uninstaller.)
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
    // kelpa checks its assembler and linker before anything else: this copy has a
    // kelpa_paths.cfg that names files which exist.
    Workspace ws;
    std::string kelpa = ws.path("kelpa.exe");
    fs::copy_file(windows_tool("kelpa"), kelpa);
    std::string nasm = wine_path(tree().dir + "/payload/tools/nasm.exe");
    ws.write("kelpa_paths.cfg", "NASM=" + nasm + "\nLINK=" + nasm + "\n");
    for (const char* option : {"--version", "-v"}) {
        Outcome linux_run = run_tool("kelpa", "", {option});
        Outcome windows_run = run_exe(kelpa, {option});
        EXPECT_EQ(windows_run.out, linux_run.out) << option;
        EXPECT_EQ(windows_run.err, linux_run.err) << option;
        EXPECT_EQ(windows_run.exit_code, 0) << option;
        EXPECT_EQ(linux_run.exit_code, 0) << option;
    }
}

// The payload's nasm.exe, built from NASM's source, assembles a program's assembly under wine
// into the same object file as the Linux nasm; its license lies beside it.
TEST(WindowsBuild, NasmExeAssemblesLikeTheLinuxNasm) {
    REQUIRE_TREE();
    std::string nasm_exe = tree().dir + "/payload/tools/nasm.exe";
    ASSERT_TRUE(fs::exists(nasm_exe));
    std::string license =
        platform::read_file(tree().dir + "/payload/tools/nasm-LICENSE.txt").value_or("");
    EXPECT_NE(license.find("2-clause BSD license"), std::string::npos) << license;

    Workspace ws;
    ws.write("prog.kp", kLoopSource);
    Outcome ir = run_tool("kplower", "prog.kp\n", {}, ws.dir().string());
    ASSERT_EQ(ir.exit_code, 0) << ir.err;
    ws.write("prog.ir", ir.out);
    Outcome assembly = run_tool("kpemit", "prog.ir\n", {}, ws.dir().string());
    ASSERT_EQ(assembly.exit_code, 0) << assembly.err;
    ws.write("prog.asm", assembly.out);
    // --reproducible leaves the time of day out of the object file.
    Outcome linux_nasm =
        run_host({"nasm", "--reproducible", "-f", "win64", "prog.asm", "-o", "linux.obj"}, "",
                 ws.dir().string());
    ASSERT_EQ(linux_nasm.exit_code, 0) << linux_nasm.err;
    Outcome windows_nasm =
        run_exe(nasm_exe, {"--reproducible", "-f", "win64", "prog.asm", "-o", "windows.obj"}, "",
                ws.dir().string());
    EXPECT_EQ(windows_nasm.exit_code, 0) << windows_nasm.err;
    EXPECT_EQ(windows_nasm.out + windows_nasm.err, "");
    auto object = platform::read_file(ws.path("windows.obj"));
    ASSERT_TRUE(object);
    EXPECT_GT(object->size(), 1000u);
    EXPECT_TRUE(*object == platform::read_file(ws.path("linux.obj")).value_or(""));
}

// The payload's README is the users': what was installed, how to run a program, where the
// guide and demos are, how to uninstall; not the developers' one of the repository.
TEST(WindowsBuild, ThePayloadCarriesTheUsersReadme) {
    REQUIRE_TREE();
    std::string readme = platform::read_file(tree().dir + "/payload/README.md").value_or("");
    for (const char* part : {"## What was installed", "kelpa demos\\01_hello.kp", "docs\\guide.md",
                             "uninstall.exe", "tools\\nasm.exe"}) {
        EXPECT_NE(readme.find(part), std::string::npos) << part;
    }
    EXPECT_EQ(readme.find("scripts/"), std::string::npos);
}

}  // namespace
}  // namespace kelpa::test
