// The Windows installation as a user there gets it, under wine in a fresh prefix of its own
// (made by the wine_installer test fixture, these tests one at a time): kelpa_setup.exe from
// the staged payload without a linker and with a stand-in linker found on PATH, the installed
// kelpa.exe and kelpac.exe (with tools/nasm.exe) at work, and uninstall.exe taking it all off.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/files.h"
#include "platform/platform.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/windows_build_tree.h"

namespace kelpa::test {
namespace {
namespace fs = std::filesystem;

// A linker that links nothing: it keeps the object file it is given beside the executable it
// is asked for (as <exe>.obj), so that the test can link it with the Linux lld-link.
constexpr std::string_view kStandInLinker = R"cpp(
#include <windows.h>
#include <string>
    int wmain(int argc, wchar_t** argv) {
        std::wstring object, out;
        for (int i = 1; i < argc; ++i) {
            std::wstring a = argv[i];
            if (a.size() > 4 && a.compare(a.size() - 4, 4, L".obj") == 0) object = a;
            if (a.rfind(L"/out:", 0) == 0) out = a.substr(5);
        }
        if (object.empty() || out.empty()) return 2;
        return CopyFileW(object.c_str(), (out + L".obj").c_str(), FALSE) ? 0 : 3;
    }
)cpp";

// Waits up to `seconds` for `done`, which things started after a program's end may need.
template <typename Done>
bool eventually(Done done, int seconds = 60) {
    for (int i = 0; i < seconds * 4; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return done();
}

class WindowsInstall : public ::testing::Test {
  protected:
    void SetUp() override {
        REQUIRE_TREE();
        prefix_ = KELPA_INSTALLER_WINEPREFIX;
        if (!fs::exists(prefix_ + "/drive_c/windows")) {
            // Run by hand rather than by ctest: make the prefix as the fixture does.
            run_host({std::string(KELPA_SOURCE_DIR) + "/scripts/init-wine", prefix_});
        }
        local_ = ws_.path("App Data/Local");
        temp_ = ws_.path("App Data/Temp");
        install_ = local_ + "/Kelpa";
        seen_install_ = wine_path(local_) + "/Kelpa";
        fs::create_directories(local_);
        fs::create_directories(temp_);
        payload_ = ws_.path("payload");
        fs::copy(tree().dir + "/payload", payload_, fs::copy_options::recursive);
        ws_.write("work/hello.kp", "start [ kplog(\"Hello from the installation\"): ]\n");
    }
    void TearDown() override {
        if (prefix_.empty()) return;  // skipped: never run wine without our prefix
        // Whatever a failed test left in the prefix's settings goes, for the next test.
        for (const char* key :
             {"HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kelpa",
              "HKCU\\Software\\Classes\\.kp", "HKCU\\Software\\Classes\\KelpaFile.kp"}) {
            wine({"reg", "delete", key, "/f"});
        }
        wine({"reg", "delete", "HKCU\\Environment", "/v", "Path", "/f"});
    }

    platform::Command wine_command(std::vector<std::string> args) {
        platform::Command c;
        c.argv = {"wine"};
        c.argv.insert(c.argv.end(), args.begin(), args.end());
        c.env = {{"WINEPREFIX", prefix_},
                 {"WINEDEBUG", "-all"},
                 {"WINEDLLOVERRIDES", "mscoree,mshtml=;winemenubuilder.exe=d"}};
        c.cwd = ws_.path("work");
        return c;
    }
    Outcome wine(std::vector<std::string> args, const std::string& input = "") {
        platform::Command c = wine_command(std::move(args));
        c.in = platform::Stream::from_text(input);
        c.out = platform::Stream::file(ws_.path("stdout"));
        c.err = platform::Stream::file(ws_.path("stderr"));
        platform::RunResult r = platform::run(c);
        return {platform::read_file(ws_.path("stdout")).value_or(""),
                platform::read_file(ws_.path("stderr")).value_or("") + r.error, r.exit_code};
    }

    // Runs `program` (a Linux path) as a Windows user would: LOCALAPPDATA and TEMP in our
    // scratch folder, `extra_path` after PATH. Wine sets both from its registry for a program
    // started from Linux, so a batch file sets them for the program it starts.
    Outcome run(const std::string& program, const std::string& input = "",
                const std::string& extra_path = "") {
        std::string bat = "@echo off\r\nset \"LOCALAPPDATA=" + wine_path(local_) +
                          "\"\r\nset \"TEMP=" + wine_path(temp_) + "\"\r\n";
        if (!extra_path.empty()) bat += "set \"PATH=%PATH%;" + wine_path(extra_path) + "\"\r\n";
        bat += "\"" + wine_path(program) + "\"\r\nexit /b %ERRORLEVEL%\r\n";
        return wine({"cmd", "/c", wine_path(ws_.write("run.bat", bat))}, input);
    }

    // What `reg query` says about a key (empty when it does not exist).
    std::string reg(const std::string& key) {
        Outcome r = wine({"reg", "query", key});
        return r.exit_code == 0 ? r.out : "";
    }

    // The folders and files in TEMP but for the folder the builds work in.
    std::vector<std::string> temp_files() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(temp_)) {
            std::string name = e.path().filename().string();
            if (name != "kelpa_build") names.push_back(name);
        }
        return names;
    }

    // The installed uninstaller with "y": it removes everything, the folder included, and
    // leaves nothing in TEMP once its clean-up has run.
    void uninstall_everything() {
        Outcome r = run(install_ + "/uninstall.exe", "y\r\n");
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_NE(r.out.find("Continue? [y/N]: "), std::string::npos) << r.out;
        EXPECT_TRUE(r.out.ends_with("Removed " + seen_install_ +
                                    ".\r\n\r\nKelpa has been uninstalled.\r\n"))
            << r.out;
        EXPECT_FALSE(fs::exists(install_));
        EXPECT_TRUE(eventually([&] { return temp_files().empty(); }))
            << "left in TEMP: " << testing::PrintToString(temp_files());
        EXPECT_EQ(reg("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kelpa"), "");
        EXPECT_EQ(reg("HKCU\\Software\\Classes\\.kp"), "");
        EXPECT_EQ(wine({"reg", "query", "HKCU\\Environment", "/v", "Path"}).out.find("Kelpa"),
                  std::string::npos);
    }

    Workspace ws_;
    std::string prefix_, local_, temp_, install_, seen_install_, payload_;
};

std::string backslashed(std::string text) {
    for (char& c : text) {
        if (c == '/') c = '\\';
    }
    return text;
}

// The help that the installer, kelpa and kelpac all give when there is no linker.
std::vector<std::string> linker_help(const std::string& install) {
    return {"Install Visual Studio Build Tools (\"Desktop development with",
            "C++\" workload) or LLVM, then re-run the Kelpa installer; or put",
            "the path of link.exe or lld-link.exe on the LINK= line of",
            "  " + backslashed(install + "/kelpa_paths.cfg")};
}

TEST_F(WindowsInstall, WithoutALinkerEveryToolSaysWhatToDo) {
    Outcome r = run(payload_ + "/kelpa_setup.exe");
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    for (const char* file : {"kelpa.exe", "uninstall.exe", "tools/nasm.exe",
                             "tools/nasm-LICENSE.txt", "kernel32.lib", "docs/guide.md"}) {
        EXPECT_EQ(platform::read_file(install_ + "/" + file),
                  platform::read_file(payload_ + "/" + file))
            << file;
    }
    EXPECT_NE(r.out.find(crlf({"  nasm: " + seen_install_ + "/tools/nasm.exe (shipped with Kelpa)",
                               "  linker: not found"})),
              std::string::npos)
        << r.out;
    std::string help;
    for (const std::string& line : linker_help(seen_install_)) help += line + "\r\n";
    EXPECT_TRUE(r.out.ends_with(help + "Kelpa is installed to " + seen_install_ +
                                ", but cannot build programs until then.\r\n"))
        << r.out;
    EXPECT_EQ(platform::read_file(install_ + "/kelpa_paths.cfg"),
              "NASM=" + seen_install_ + "/tools/nasm.exe\nLINK=\nRC=\nMSVCRT=" + seen_install_ +
                  "/msvcrt.lib\nKERNEL32=" + seen_install_ +
                  "/kernel32.lib\nWS2_32=" + seen_install_ + "/ws2_32.lib\n");
    // The Path entry and the registrations are in place all the same.
    EXPECT_NE(wine({"reg", "query", "HKCU\\Environment", "/v", "Path"})
                  .out.find(backslashed(seen_install_)),
              std::string::npos);
    EXPECT_NE(reg("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kelpa")
                  .find("\"" + seen_install_ + "\\uninstall.exe\""),
              std::string::npos);

    // kelpa and kelpac say the same at their start, before anything else; kelpa's run mode
    // says it on the error stream, where all its build messages go.
    std::string said =
        "[kelpac] error: NASM or the MSVC linker could not be located.\r\n"
        "[kelpac] linker: no LINK= line gives its path\r\n";
    for (const std::string& line : linker_help(seen_install_)) said += "[kelpac] " + line + "\r\n";
    Outcome kelpa = wine({install_ + "/kelpa.exe", "hello.kp"});
    EXPECT_EQ(kelpa.out, "");
    EXPECT_NE(kelpa.err.find(said), std::string::npos) << kelpa.err;
    EXPECT_EQ(kelpa.exit_code, 1);
    Outcome kelpac = wine({install_ + "/kelpac.exe"}, "hello.kp\r\n");
    EXPECT_EQ(kelpac.out, said);
    EXPECT_EQ(kelpac.exit_code, 1);

    // "no" keeps everything; "y" takes everything off.
    Outcome cancel = run(install_ + "/uninstall.exe", "n\r\n");
    EXPECT_TRUE(cancel.out.ends_with("Continue? [y/N]: Cancelled.\r\n")) << cancel.out;
    EXPECT_TRUE(fs::exists(install_ + "/uninstall.exe"));
    uninstall_everything();
}

TEST_F(WindowsInstall, AStandInLinkerOnPathIsWrittenIntoTheConfigAndUsed) {
    std::string bin = ws_.path("linker bin");
    fs::create_directories(bin);
    std::string source = ws_.write("stand_in.cpp", std::string(kStandInLinker));
    Outcome compile = run_host(
        {kMingwCompiler, "-municode", "-O1", source, "-static", "-o", bin + "/lld-link.exe"});
    ASSERT_EQ(compile.exit_code, 0) << compile.out << compile.err;
    std::string linker = wine_path(bin) + "\\lld-link.exe";

    Outcome r = run(payload_ + "/kelpa_setup.exe", "", bin);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("\r\n  linker: " + linker + " (on PATH)\r\n"), std::string::npos) << r.out;
    EXPECT_TRUE(r.out.ends_with(
        crlf({"", "=======================================", " Kelpa installed to " + seen_install_,
              " Restart your terminal, then run:  kelpa --version",
              "======================================="})))
        << r.out;
    std::string cfg = platform::read_file(install_ + "/kelpa_paths.cfg").value_or("");
    EXPECT_NE(cfg.find("\nLINK=" + linker + "\n"), std::string::npos) << cfg;

    // The installed kelpac.exe runs every stage, the installed nasm.exe included; the object
    // file that reached the linker makes a program that runs.
    Outcome build = run(install_ + "/kelpac.exe", "hello.kp\r\n");
    EXPECT_EQ(build.exit_code, 0) << build.out << build.err;
    EXPECT_NE(build.out.find("[kelpac] 6/6  link \r\n[kelpac] -------\r\n"), std::string::npos)
        << build.out;
    std::string object = ws_.path("work/hello.exe.obj");
    ASSERT_TRUE(fs::exists(object)) << build.out;
    Outcome link = run_host({"lld-link", "/subsystem:console", "/entry:kp_start", "/nodefaultlib",
                             object, install_ + "/msvcrt.lib", install_ + "/kernel32.lib",
                             install_ + "/ws2_32.lib", "/out:" + ws_.path("work/hello.exe")});
    ASSERT_EQ(link.exit_code, 0) << link.out << link.err;
    Outcome hello = wine({ws_.path("work/hello.exe")});
    EXPECT_EQ(hello.out, "Hello from the installation\r\n");
    EXPECT_EQ(hello.exit_code, 0);

    uninstall_everything();
}

// The part an outer installer package leaves to kelpa_setup: the demos, kelpa_paths.cfg and
// the Path entry, without copying or registering anything.
TEST_F(WindowsInstall, FromInnoOnlyFinishesTheInstallation) {
    ws_.write("App Data/Local/Kelpa/demos/demo.kp",
              "use \"d:/Kelpa/std.kp\":\nuse \"d:/Kelpa/kelpaweb.kp\":\n");
    fs::copy(payload_ + "/tools", install_ + "/tools", fs::copy_options::recursive);
    std::string bat = "@echo off\r\nset \"LOCALAPPDATA=" + wine_path(local_) +
                      "\"\r\nset \"TEMP=" + wine_path(temp_) + "\"\r\n\"" +
                      wine_path(payload_ + "/kelpa_setup.exe") +
                      "\" --from-inno\r\nexit /b %ERRORLEVEL%\r\n";
    Outcome r = wine({"cmd", "/c", wine_path(ws_.write("inno.bat", bat))});
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;  // no linker
    EXPECT_EQ(r.out.find("copying"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  PATH: added " + seen_install_ + " to your user Path\r\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("registered"), std::string::npos) << r.out;
    EXPECT_EQ(
        platform::read_file(install_ + "/demos/demo.kp").value_or(""),
        "use \"" + seen_install_ + "/std.kp\":\nuse \"" + seen_install_ + "/kelpaweb.kp\":\n");
    EXPECT_FALSE(fs::exists(install_ + "/_kelpa_setup.ps1"));
    EXPECT_TRUE(fs::exists(install_ + "/kelpa_paths.cfg"));
    EXPECT_EQ(reg("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kelpa"), "");
}

}  // namespace
}  // namespace kelpa::test
