// kelpa's version switch and run mode end to end, with the stand-in checker and IR generator
// of driver_toolbox.h.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tests/e2e/driver_toolbox.h"

extern char** environ;

namespace kelpa::test {
namespace {

const std::string kVersion = crlf({"Kelpa Compiler v1.0.0", "Target: Windows x86-64"});

TEST(KelpaVersion, SwitchesPrintTheVersionWithoutBuilding) {
    Toolbox box;
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--version"}, {"-v", "prog.kp"}, {"--v", "a", "b"}}) {
        Outcome r = box.kelpa(args);
        EXPECT_EQ(r.out, kVersion) << args[0];
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.exit_code, 0);
    }
    EXPECT_FALSE(std::filesystem::exists(box.build()));
}

// Without NASM and LINK nothing else happens, whatever the arguments ask for. In run mode
// the message goes to the error stream, which is where every build message goes there.
TEST(KelpaVersion, MissingToolsStopEveryMode) {
    Toolbox box;
    box.config("RC=llvm-rc\n");
    const std::string expected = crlf({
        "[kelpac] error: NASM or the MSVC linker could not be located.",
        "[kelpac] assembler: no NASM= line gives its path",
        "[kelpac] linker: no LINK= line gives its path",
        "[kelpac] Install lld (Debian: sudo apt-get install lld), then re-run the Kelpa",
        "[kelpac] installer; or put the path of lld-link on the LINK= line of",
        "[kelpac] Install nasm (Debian: sudo apt-get install nasm), then re-run the Kelpa",
        "[kelpac] installer; or put the path of nasm on the NASM= line of",
        "[kelpac]   " + box.tools() + "/kelpa_paths.cfg",
    });
    for (const auto& args : std::vector<std::vector<std::string>>{{"-v"}, {"prog.kp"}, {}}) {
        Outcome r = box.kelpa(args, ".help\n");
        bool run_mode = args == std::vector<std::string>{"prog.kp"};
        EXPECT_EQ(r.out, run_mode ? "" : expected);
        EXPECT_EQ(r.err, run_mode ? expected : "");
        EXPECT_EQ(r.exit_code, 1);
    }
}

// A successful run shows only the program's own output, passes on its exit status and
// leaves nothing behind in the build folder.
TEST(KelpaRun, RunsTheProgramAndPassesOnItsStatus) {
    Toolbox box;
    box.write("prog.kp", "");
    box.write("prog.kp.ir", printing_ir("ran", 3));
    Outcome r = box.kelpa({"prog.kp"});
    EXPECT_EQ(r.out, "ran\r\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(build_files(box), std::vector<std::string>{});
}

// Every program argument reaches the runner as one argument of its own, unchanged.
TEST(KelpaRun, ArgumentsArePassedOneByOne) {
    Toolbox box;
    box.script("runner", "#!/bin/sh\nprintf '[%s]\\n' \"$@\" > \"$TEMP/args\"\nexit 4\n");
    box.config("NASM=nasm\nLINK=lld-link\nMSVCRT=" + box.tools() +
               "/msvcrt.lib\nKERNEL32=" + box.tools() + "/kernel32.lib\nWS2_32=" + box.tools() +
               "/ws2_32.lib\nRUNNER=" + box.tools() + "/runner\n");
    box.write("my prog.kp", "");
    box.write("my prog.kp.ir", printing_ir("x"));
    Outcome r = box.kelpa({"my prog.kp", "a b", "", "c\"d", "$HOME", "-v"});
    EXPECT_EQ(r.exit_code, 4) << r.out << r.err;
    // The executable lies in the build's own folder, "my prog." and a few characters.
    std::string args = platform::read_file(box.temp() + "/args").value_or("");
    std::string exe = args.substr(1, args.find(']') - 1);
    EXPECT_EQ(std::filesystem::path(exe).filename(), "my prog.exe");
    EXPECT_EQ(exe.rfind(box.build("my prog."), 0), 0u) << exe;
    EXPECT_EQ(args.substr(args.find(']')), "]\n[a b]\n[]\n[c\"d]\n[$HOME]\n[-v]\n");
    EXPECT_EQ(build_files(box), std::vector<std::string>{});
}

// A runner that cannot be started is kelpa's failure, said as such, not a program status.
TEST(KelpaRun, MissingRunnerIsReported) {
    Toolbox box;
    box.config("NASM=nasm\nLINK=lld-link\nMSVCRT=" + box.tools() +
               "/msvcrt.lib\nKERNEL32=" + box.tools() + "/kernel32.lib\nWS2_32=" + box.tools() +
               "/ws2_32.lib\nRUNNER=" + box.tools() + "/no-runner\n");
    box.write("prog.kp", "");
    box.write("prog.kp.ir", printing_ir("x"));
    Outcome r = box.kelpa({"prog.kp"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("[kelpa] error: cannot run " + box.build("prog."), 0), 0u) << r.err;
    EXPECT_NE(r.err.find("no-runner"), std::string::npos) << r.err;
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(build_files(box), std::vector<std::string>{});
}

// Standard output is the program's alone: `kelpa prog.kp > out.txt` gives only what the
// program printed, so every message of a failed build goes to the error stream, in order.
TEST(KelpaRun, BuildFailuresExitWithOneWithoutRunning) {
    Toolbox box;
    box.write("bad.kp", "start [\n    oops\n]\n");
    Outcome r = box.kelpa({"bad.kp", "arg"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "[err] [type error] oops near oops\n[kelpac] ERROR in 1/6  check (exit 1)\r\n");
    EXPECT_EQ(r.exit_code, 1);
}

// Started as cron jobs and services start programs, with standard input closed (or at its
// end), the drivers still build and run: only the program itself finds no input to ask for.
// The real checker and IR generator take part, as they read their path lines through pipes.
TEST(KelpaRun, BuildsAndRunsWithStandardInputClosedOrEmpty) {
    Toolbox box(FrontEnd::Real);
    box.script("closed-stdin", "#!/bin/sh\nexec \"$@\" <&-\n");
    box.script("empty-stdin", "#!/bin/sh\nexec \"$@\" </dev/null\n");
    box.write("prog.kp", "start [\n    kplog(\"hi\"):\n    kplog(\"[\" + ask(\"\") + \"]\"):\n]\n");
    for (const char* wrapper : {"closed-stdin", "empty-stdin"}) {
        SCOPED_TRACE(wrapper);
        Outcome r = box.run(wrapper, {box.tools() + "/kelpa", "prog.kp"}, "");
        EXPECT_EQ(r.out, "hi\r\n[]\r\n");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.exit_code, 0);
        r = box.run(wrapper, {box.tools() + "/kelpac", "prog.kp"}, "");
        EXPECT_NE(r.out.find("[kelpac] done in "), std::string::npos) << r.out << r.err;
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_TRUE(std::filesystem::exists(box.work("prog.exe")));
        std::filesystem::remove(box.work("prog.exe"));
    }
    EXPECT_EQ(build_files(box), std::vector<std::string>{});
}

// A source that cannot be read is named with the reason, before any build starts.
TEST(KelpaRun, UnreadableSourceIsNamed) {
    Toolbox box;
    std::filesystem::create_directory(box.work("src"));
    const struct {
        const char* path;
        const char* err;
    } cases[] = {
        {"nosuch.kp", "kelpa: cannot open nosuch.kp: No such file or directory\r\n"},
        {"src/", "kelpa: cannot open src/: it is a folder\r\n"},
        {"", "kelpa: no source file given\r\n"},
    };
    for (const auto& c : cases) {
        Outcome r = box.kelpa({c.path, "arg"});
        EXPECT_EQ(r.out, "") << c.path;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.exit_code, 1);
    }
    EXPECT_EQ(build_files(box), std::vector<std::string>{});
}

// The pipeline tools read their path in one read of 255 bytes: a longer path, or one with a
// line break, would reach them cut (and might name another file), so no stage runs.
TEST(KelpaRun, PathsTheToolsCannotReadAreRefused) {
    Toolbox box;
    std::string folder(100, 'd');
    std::string long_name = folder + "/" + folder + "/" + folder + "/prog.kp";
    box.write(long_name, "");
    Outcome r = box.kelpa({long_name});
    EXPECT_EQ(r.err, "[kelpac] error: the path \"" + long_name +
                         "\" is longer than 254 bytes, which the pipeline tools cannot read\r\n");
    EXPECT_EQ(r.exit_code, 1);

    box.write("two\nlines.kp", "");
    r = box.kelpa({"two\nlines.kp"});
    EXPECT_EQ(r.err, "[kelpac] error: the path \"two\nlines.kp\" contains a line break\r\n");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(build_files(box), std::vector<std::string>{});
}

// An interrupt while the program runs or while it is built ends kelpa with 130 and leaves no
// build folder behind: Ctrl-C at a terminal (SIGINT to the whole foreground group), a hang-up
// when the terminal closes, or a request to terminate sent to kelpa alone, which kelpa passes on.
TEST(KelpaRun, InterruptsEndTheRunAndRemoveTheBuild) {
    const struct {
        const char* name;
        int signal_number;
        bool whole_group;
        bool while_building;
    } cases[] = {
        {"ctrl_c_while_running", SIGINT, true, false},
        {"ctrl_c_while_building", SIGINT, true, true},
        {"hang_up_to_kelpa_alone", SIGHUP, false, false},
        {"terminate_to_kelpa_alone", SIGTERM, false, false},
    };
    for (const auto& c : cases) {
        Toolbox box;
        // The stage that waits tells that it has started, then waits long past the test.
        const std::string waiting = "touch \"$TEMP/started\"\nexec sleep 60\n";
        if (c.while_building) {
            box.script("kpverify", "#!/bin/sh\nread -r path\n" + waiting);
        } else {
            box.script("runner", "#!/bin/sh\n" + waiting);
            box.config("NASM=nasm\nLINK=lld-link\nMSVCRT=" + box.tools() +
                       "/msvcrt.lib\nKERNEL32=" + box.tools() + "/kernel32.lib\nWS2_32=" +
                       box.tools() + "/ws2_32.lib\nRUNNER=" + box.tools() + "/runner\n");
        }
        box.write("prog.kp", "");
        box.write("prog.kp.ir", printing_ir("x"));
        std::string kelpa = box.tools() + "/kelpa";
        std::string prog = "prog.kp";
        std::string temp = "TEMP=" + box.temp();
        char* argv[] = {kelpa.data(), prog.data(), nullptr};
        std::vector<char*> env = {temp.data()};
        for (char** e = environ; *e != nullptr; ++e) {
            if (std::string_view(*e).rfind("TEMP=", 0) != 0) env.push_back(*e);
        }
        env.push_back(nullptr);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);  // a group of its own
        posix_spawnattr_setpgroup(&attr, 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addchdir_np(&actions, box.work().c_str());
        pid_t pid = -1;
        ASSERT_EQ(posix_spawn(&pid, kelpa.c_str(), &actions, &attr, argv, env.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        std::string started = box.temp() + "/started";
        for (int i = 0; i < 3000 && !std::filesystem::exists(started); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(std::filesystem::exists(started)) << c.name;
        kill(c.whole_group ? -pid : pid, c.signal_number);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status)) << c.name;
        EXPECT_EQ(WEXITSTATUS(status), 130) << c.name;
        EXPECT_EQ(build_files(box), std::vector<std::string>{}) << c.name;
    }
}

}  // namespace
}  // namespace kelpa::test
