// The Linux installation end to end: kelpa_setup from a staged payload into a scratch HOME,
// the PATH line in its ~/.profile, kelpa_paths.cfg, Kelpa's own wine prefix, and the installed
// uninstall taking it all off again. Never touches the real HOME: every run gets HOME,
// XDG_DATA_HOME and PATH, and WINEPREFIX set empty, which counts as not set.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "platform/files.h"
#include "platform/platform.h"
#include "tests/e2e/harness.h"

namespace kelpa::test {
namespace {
namespace fs = std::filesystem;

std::string payload_dir() {
    return (fs::path(bin_dir()).parent_path() / "payload").string();
}

// A scratch HOME with a profile of the user's own, a copy of the payload with demos that name
// the old library root, and a folder of stand-in build tools that PATH names.
class LinuxInstall : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!fs::exists(payload_dir() + "/kelpa_setup")) GTEST_SKIP() << "no staged payload";
        home_ = ws_.path("home");
        install_ = home_ + "/.local/share/Kelpa";
        payload_ = ws_.path("payload");
        fs::copy(payload_dir(), payload_, fs::copy_options::recursive);
        ws_.write("payload/demos/twice.kp", "use \"d:/Kelpa/std.kp\":\nuse \"d:/Kelpa/web.kp\":\n");
        ws_.write("payload/demos/plain.kp", "start:\nend\n");
        ws_.write("home/.profile", "# mine\nexport EDITOR=vi");  // no line end at the end
        tools_ = ws_.path("tools");
        for (const char* tool : {"nasm", "lld-link", "wine"}) {
            ws_.write(std::string("tools/") + tool, "#!/bin/sh\n");
            fs::permissions(tools_ + "/" + tool, fs::perms::owner_all);
        }
        // The stand-in wine notes how it was started.
        ws_.write("tools/wine",
                  "#!/bin/sh\necho \"$WINEPREFIX $WINEDEBUG $WINEDLLOVERRIDES $*\" >> "
                  "\"$HOME/../wine.log\"\n");
        path_ = tools_ + ":/usr/bin:/bin";
    }

    Outcome run(const std::string& program, const std::vector<std::string>& args = {},
                const std::string& input = "", const std::string& path = "") {
        platform::Command c;
        c.argv = {program};
        c.argv.insert(c.argv.end(), args.begin(), args.end());
        c.in = platform::Stream::from_text(input);
        c.out = platform::Stream::file(ws_.path("stdout"));
        c.err = platform::Stream::file(ws_.path("stderr"));
        // XDG_DATA_HOME empty unless a test sets it: the install directory falls back to
        // HOME/.local/share.
        c.env = {{"HOME", home_},
                 {"XDG_DATA_HOME", xdg_},
                 {"PATH", path.empty() ? path_ : path},
                 {"WINEPREFIX", ""}};
        platform::RunResult r = platform::run(c);
        return {platform::read_file(ws_.path("stdout")).value_or(""),
                platform::read_file(ws_.path("stderr")).value_or("") + r.error, r.exit_code};
    }
    Outcome setup(const std::string& path = "") {
        return run(payload_ + "/kelpa_setup", {}, "", path);
    }
    Outcome uninstall(const std::string& answer, const std::vector<std::string>& args = {}) {
        return run(install_ + "/uninstall", args, answer);
    }
    std::string get(const std::string& path) {
        return platform::read_file(path).value_or("<none>");
    }
    std::string profile() { return get(home_ + "/.profile"); }
    std::string bashrc() { return get(home_ + "/.bashrc"); }
    std::string line() {
        return "case \":$PATH:\" in *:'" + install_ + "':*) ;; *) export PATH=\"$PATH\":'" +
               install_ + "' ;; esac # added by kelpa_setup\n";
    }

    Workspace ws_;
    std::string home_, install_, payload_, tools_, path_, xdg_;
};

bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST_F(LinuxInstall, InstallAndUninstallTwice) {
    const std::string closing =
        crlf({"Preparing wine's prefix " + install_ + "/wine for the programs kelpa runs (once)...",
              "", "=======================================", " Kelpa installed to " + install_,
              " New terminals find kelpa on PATH.", " In this terminal, run first:",
              "   export PATH=\"$PATH\":'" + install_ + "'", " then:  kelpa --version",
              " Guide: " + install_ + "/docs/guide.md   Demos: " + install_ + "/demos",
              "======================================="});
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        fs::remove(ws_.path("wine.log"));
        Outcome first = setup();
        EXPECT_EQ(first.exit_code, 0) << first.err;
        EXPECT_EQ(first.err, "");
        EXPECT_EQ(first.out.substr(0, first.out.find("Source")),
                  crlf({"=======================================", " Kelpa Setup",
                        "=======================================", "Install directory: " + install_,
                        ""}));
        EXPECT_NE(first.out.find(crlf({"  copying uninstall"})), std::string::npos);
        EXPECT_NE(first.out.find(
                      crlf({"  copying demos/", "  fixing demo use-paths...", "",
                            "Detecting nasm, lld-link, llvm-rc and wine, updating PATH...",
                            "  nasm: " + tools_ + "/nasm", "  lld-link: " + tools_ + "/lld-link",
                            "  llvm-rc: /usr/bin/llvm-rc", "  wine: " + tools_ + "/wine",
                            "Added " + install_ + " to your PATH in " + home_ + "/.profile.",
                            "Added " + install_ + " to your PATH in " + home_ + "/.bashrc."})),
                  std::string::npos)
            << first.out;
        EXPECT_TRUE(ends_with(first.out, closing)) << first.out;
        // Kelpa's own wine prefix is made quietly, by wineboot and one program.
        const std::string quiet = install_ + "/wine -all mscoree,mshtml=;winemenubuilder.exe=d ";
        EXPECT_EQ(get(ws_.path("wine.log")), quiet + "wineboot -i\n" + quiet + "cmd /c exit 0\n");

        EXPECT_EQ(profile(), "# mine\nexport EDITOR=vi\n" + line());
        EXPECT_EQ(bashrc(), line());
        EXPECT_EQ(get(install_ + "/kelpa_paths.cfg"),
                  "NASM=" + tools_ + "/nasm\nLINK=" + tools_ + "/lld-link\nRC=/usr/bin/llvm-rc\n" +
                      "MSVCRT=" + install_ + "/msvcrt.lib\nKERNEL32=" + install_ +
                      "/kernel32.lib\nWS2_32=" + install_ + "/ws2_32.lib\nRUNNER=" + tools_ +
                      "/wine\nWINEPREFIX=" + install_ + "/wine\n");
        EXPECT_EQ(get(install_ + "/demos/twice.kp"),
                  "use \"" + install_ + "/std.kp\":\nuse \"" + install_ + "/web.kp\":\n");
        EXPECT_EQ(get(install_ + "/demos/plain.kp"), "start:\nend\n");
        for (const auto& entry : fs::directory_iterator(payload_)) {
            std::string name = entry.path().filename().string();
            if (name == "kelpa_setup" || name == "demos") continue;
            EXPECT_TRUE(fs::exists(install_ + "/" + name)) << name;
        }
        EXPECT_FALSE(fs::exists(install_ + "/kelpa_setup"));

        // Again: nothing is added twice, whether or not the new PATH is in effect yet.
        Outcome second = setup();
        EXPECT_EQ(second.exit_code, 0) << second.err;
        EXPECT_NE(second.out.find(
                      crlf({install_ + " is already added to PATH in " + home_ + "/.profile.",
                            install_ + " is already added to PATH in " + home_ + "/.bashrc."})),
                  std::string::npos)
            << second.out;
        Outcome third = setup(path_ + ":" + install_);
        EXPECT_EQ(third.exit_code, 0) << third.err;
        EXPECT_NE(third.out.find(crlf({install_ + " is already on PATH."})), std::string::npos);
        EXPECT_NE(
            third.out.find(crlf({" Kelpa installed to " + install_, " Run:  kelpa --version"})),
            std::string::npos)
            << third.out;
        EXPECT_EQ(profile(), "# mine\nexport EDITOR=vi\n" + line());
        EXPECT_EQ(get(install_ + "/demos/twice.kp"),
                  "use \"" + install_ + "/std.kp\":\nuse \"" + install_ + "/web.kp\":\n");

        Outcome removed = uninstall("y\n");
        EXPECT_EQ(removed.exit_code, 0) << removed.err;
        EXPECT_EQ(removed.out, crlf({"=======================================", " Uninstall Kelpa",
                                     "=======================================",
                                     "This will remove Kelpa from: " + install_}) +
                                   "Continue? [y/N]: " +
                                   crlf({"Removed PATH entry from " + home_ + "/.profile.",
                                         "Removed PATH entry from " + home_ + "/.bashrc.", "",
                                         "Kelpa has been uninstalled."}));
        EXPECT_EQ(profile(), "# mine\nexport EDITOR=vi\n");
        EXPECT_EQ(bashrc(), "<none>");  // made by the installer, so removed again
        EXPECT_FALSE(fs::exists(install_));
        EXPECT_FALSE(fs::exists(home_ + "/.local"));

        // Once more, from a copy of the uninstaller: there is nothing left to remove.
        fs::copy_file(payload_ + "/uninstall", ws_.path("uninstall_copy"),
                      fs::copy_options::overwrite_existing);
        Outcome again = run(ws_.path("uninstall_copy"), {}, "y\n");
        EXPECT_EQ(again.exit_code, 0) << again.err;
        EXPECT_EQ(profile(), "# mine\nexport EDITOR=vi\n");
    }
}

// Every file and folder under `dir`, relative to it, sorted.
std::vector<std::string> tree_of(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        names.push_back(e.path().lexically_relative(dir).string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The whole round trip with the real nasm, lld-link and wine: the installed toolchain builds
// and runs a program in Kelpa's own prefix; the user's ~/.wine is never made, and after the
// uninstall HOME holds exactly what it held before.
TEST_F(LinuxInstall, RoundTripWithRealWineLeavesNothingBehind) {
    for (const char* tool : {"kelpa", "kelpac", "kpverify", "kplower", "kpfold", "kpemit"}) {
        if (!fs::exists(payload_ + "/" + tool)) GTEST_SKIP() << tool << " is not built yet";
    }
    path_ = "/usr/bin:/bin";  // the real nasm, lld-link and wine
    ws_.write("home/.profile", "# mine\nexport EDITOR=vi\n");
    std::vector<std::string> before = tree_of(home_);
    Outcome setup_run = setup();
    ASSERT_EQ(setup_run.exit_code, 0) << setup_run.out << setup_run.err;
    EXPECT_TRUE(fs::exists(install_ + "/wine/drive_c/windows"));
    EXPECT_FALSE(fs::exists(home_ + "/.wine"));

    ws_.write("work/hello.kp", "start [ kplog(\"Hello from the installation\"): ]\n");
    fs::create_directories(ws_.path("temp"));
    platform::Command c;
    c.argv = {install_ + "/kelpa", "hello.kp"};
    c.out = platform::Stream::file(ws_.path("stdout"));
    c.err = platform::Stream::file(ws_.path("stderr"));
    c.env = {{"HOME", home_}, {"PATH", path_}, {"TEMP", ws_.path("temp")}, {"WINEPREFIX", ""}};
    c.cwd = ws_.path("work");
    platform::RunResult r = platform::run(c);
    EXPECT_EQ(platform::read_file(ws_.path("stdout")).value_or(""),
              "Hello from the installation\r\n")
        << platform::read_file(ws_.path("stderr")).value_or("") << r.error;
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_FALSE(fs::exists(home_ + "/.wine"));

    Outcome removed = uninstall("y\n");
    EXPECT_EQ(removed.exit_code, 0) << removed.out << removed.err;
    EXPECT_EQ(tree_of(home_), before);
    EXPECT_EQ(profile(), "# mine\nexport EDITOR=vi\n");
}

// A new interactive bash, which reads ~/.bashrc and not ~/.profile, finds the tools; so does a
// login shell, whose ~/.profile may read ~/.bashrc too, with the folder on PATH once.
TEST_F(LinuxInstall, NewTerminalsFindTheTools) {
    ws_.write("home/.profile", "[ -f \"$HOME/.bashrc\" ] && . \"$HOME/.bashrc\"\n");
    ASSERT_EQ(setup().exit_code, 0);
    for (const char* flags : {"-ic", "-lc"}) {
        Outcome r = run("/bin/bash", {flags, "printf %s \"$PATH\""}, "", "/usr/bin:/bin");
        EXPECT_TRUE(ends_with(r.out, ":" + install_)) << flags << r.out << r.err;
        EXPECT_EQ(r.out.find(install_), r.out.size() - install_.size()) << flags << r.out;
    }
}

// The usage, on standard output for --help and on the error stream for anything it does not
// know, names the install folder; nothing is installed.
TEST_F(LinuxInstall, HelpAndUnknownOptionsInstallNothing) {
    struct Case {
        std::string arg;
        int exit_code;
        std::string first_error_line;
    };
    for (const Case& c :
         {Case{"--help", 0, ""}, Case{"--bogus", 2, "kelpa_setup: unknown option --bogus\r\n"}}) {
        Outcome r = run(payload_ + "/kelpa_setup", {c.arg});
        EXPECT_EQ(r.exit_code, c.exit_code) << c.arg;
        const std::string& usage = c.exit_code == 0 ? r.out : r.err;
        EXPECT_EQ(usage.rfind(c.first_error_line + "Usage: kelpa_setup [options]\r\n", 0), 0u)
            << usage;
        EXPECT_NE(usage.find(install_), std::string::npos) << usage;
        EXPECT_EQ(usage.find("--from-inno"), std::string::npos) << usage;
        EXPECT_FALSE(fs::exists(install_));
        EXPECT_EQ(profile(), "# mine\nexport EDITOR=vi");
        EXPECT_FALSE(fs::exists(home_ + "/.bashrc"));
    }
}

// The installed uninstall answers --help, --version and a mistake without asking anything
// and without removing anything, even with a "y" waiting on its input.
TEST_F(LinuxInstall, UninstallHelpRemovesNothing) {
    ASSERT_EQ(setup().exit_code, 0);
    for (const char* arg : {"--help", "--version", "--bogus"}) {
        Outcome r = uninstall("y\n", {arg});
        EXPECT_EQ(r.exit_code, arg == std::string("--bogus") ? 2 : 0) << arg;
        EXPECT_EQ((r.out + r.err).find("Continue?"), std::string::npos) << r.out << r.err;
        EXPECT_TRUE(fs::exists(install_ + "/kelpa"));
        EXPECT_EQ(profile(), "# mine\nexport EDITOR=vi\n" + line());
    }
}

TEST_F(LinuxInstall, XdgDataHomeHoldsTheInstallation) {
    xdg_ = ws_.path("data home");
    install_ = xdg_ + "/Kelpa";
    Outcome r = setup();
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(fs::exists(install_ + "/uninstall"));
    EXPECT_FALSE(fs::exists(home_ + "/.local"));
    EXPECT_EQ(profile(), "# mine\nexport EDITOR=vi\n" + line());
    EXPECT_EQ(uninstall("y\n").exit_code, 0);
    EXPECT_FALSE(fs::exists(install_));
    EXPECT_TRUE(fs::exists(xdg_));
    EXPECT_EQ(profile(), "# mine\nexport EDITOR=vi\n");
}

TEST_F(LinuxInstall, OnlyYesInOneLetterUninstalls) {
    struct Case {
        std::string input;
        bool proceeds;
    };
    for (const Case& c : std::vector<Case>{{"n\n", false},
                                           {"yes\n", false},
                                           {"\n", false},
                                           {"", false},  // end of input
                                           {"Y\n", true},
                                           {" y \r\n", true}}) {
        SCOPED_TRACE("answer [" + c.input + "]");
        ASSERT_EQ(setup().exit_code, 0);
        Outcome r = uninstall(c.input);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(fs::exists(install_), !c.proceeds);
        if (!c.proceeds) {
            EXPECT_TRUE(ends_with(r.out, "Continue? [y/N]: Cancelled.\r\n")) << r.out;
            EXPECT_EQ(profile(), "# mine\nexport EDITOR=vi\n" + line());
        } else {
            EXPECT_EQ(profile(), "# mine\nexport EDITOR=vi\n");
        }
    }
}

TEST_F(LinuxInstall, FromInnoUninstallOnlyRemovesThePathLine) {
    ASSERT_EQ(setup().exit_code, 0);
    Outcome r = uninstall("", {"--from-inno"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, crlf({"Removed PATH entry from " + home_ + "/.profile.",
                           "Removed PATH entry from " + home_ + "/.bashrc."}));
    EXPECT_EQ(profile(), "# mine\nexport EDITOR=vi\n");
    EXPECT_TRUE(fs::exists(install_ + "/uninstall"));
}

TEST_F(LinuxInstall, FromInnoSetupCopiesNothing) {
    Outcome r = run(payload_ + "/kelpa_setup", {"--from-inno"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out.find("copying"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(install_ + "/uninstall"));
    EXPECT_TRUE(fs::exists(install_ + "/kelpa_paths.cfg"));
}

TEST_F(LinuxInstall, AnInstallDirectoryThatCannotBeMadeFailsClearly) {
    ws_.write("home/.local/share", "a file where the folder should be");
    Outcome r = setup();
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("kelpa_setup: cannot write " + install_ + "/kelpa_paths.cfg"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(profile(), "# mine\nexport EDITOR=vi");  // untouched
}

TEST_F(LinuxInstall, AProfileThatCannotBeReadIsLeftAlone) {
    fs::remove(home_ + "/.profile");
    fs::create_directories(home_ + "/.profile/inside");  // exists, but is no file to read
    Outcome r = setup();
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "kelpa_setup: cannot read " + home_ + "/.profile\r\n");
    EXPECT_TRUE(fs::is_directory(home_ + "/.profile/inside"));
    EXPECT_TRUE(ends_with(r.out, "\r\nKelpa setup did not complete: see the errors above.\r\n"))
        << r.out;
}

}  // namespace
}  // namespace kelpa::test
