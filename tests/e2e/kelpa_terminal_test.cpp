// The REPL at a terminal: kelpa runs on a pseudo-terminal and the test types at it as a user
// would, keys and Ctrl characters included. The stand-in tools of driver_toolbox.h build each
// line, and a stand-in runner says which kplog the line's program holds instead of running it,
// or waits for a long time when the line mentions "slow".
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "tests/e2e/driver_toolbox.h"

namespace kelpa::test {
namespace {

constexpr const char* kRunner = R"sh(#!/bin/sh
session=$(cat "$TEMP"/kelpa_repl/*/session.kp)
case "$session" in
*slow*) touch "$TEMP/started"; exec sleep 60 ;;
esac
printf '%s\n' "$session" | sed -n 's/.*kplog("\([a-z]*\)").*/said \1/p' | tail -n 1
)sh";

// kelpa on the child side of a pseudo-terminal.
class Terminal {
  public:
    Terminal(const Toolbox& box, const std::string& home) {
        pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            if (chdir(box.work().c_str()) != 0) _exit(126);
            setenv("TEMP", box.temp().c_str(), 1);
            setenv("HOME", home.c_str(), 1);
            setenv("TERM", "xterm", 1);
            std::string kelpa = box.tools() + "/kelpa";
            execl(kelpa.c_str(), kelpa.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~Terminal() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) close(master_);
    }

    void type(const std::string& keys) {
        ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }

    // Reads until the screen's output since the last wait holds `text`; false after 60 s.
    bool wait_for(const std::string& text) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (seen_.find(text, from_) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline || !read_some()) {
                ADD_FAILURE() << "no \"" << text << "\" in:\n" << seen_.substr(from_);
                return false;
            }
        }
        from_ = seen_.find(text, from_) + text.size();
        return true;
    }

    // What closing the terminal sends.
    void hang_up() { kill(pid_, SIGHUP); }

    // Waits for kelpa to end and returns its exit status; -1 when it was killed, which it is
    // when it is still running after 60 s.
    int finish() {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        bool open = true;
        int status = 0;
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "kelpa still runs; it printed:\n" << seen_.substr(from_);
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                break;
            }
            if (open) open = read_some();  // keeps kelpa's output flowing
            if (!open) usleep(10000);
        }
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    bool read_some() {
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, 1000) < 0) return false;
        if ((p.revents & (POLLIN | POLLHUP)) == 0) return true;
        char buffer[4096];
        ssize_t n = read(master_, buffer, sizeof buffer);
        if (n <= 0) return false;  // EIO once kelpa has ended
        seen_.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    pid_t pid_ = -1;
    int master_ = -1;
    std::string seen_;
    std::size_t from_ = 0;
};

// Sets up the stand-in runner and returns an empty home folder for the session.
std::string use_stand_in_runner(const Toolbox& box) {
    box.script("runner", kRunner);
    box.config("NASM=nasm\nLINK=lld-link\nMSVCRT=" + box.tools() + "/msvcrt.lib\nKERNEL32=" +
               box.tools() + "/kernel32.lib\nWS2_32=" + box.tools() + "/ws2_32.lib\nRUNNER=" +
               box.tools() + "/runner\n");
    std::string home = box.work("home");
    std::filesystem::create_directory(home);
    return home;
}

// Waits up to a minute for the runner to start a line that mentions "slow".
bool slow_line_started(const Toolbox& box) {
    for (int i = 0; i < 600 && !std::filesystem::exists(box.temp() + "/started"); ++i) {
        usleep(100000);
    }
    return std::filesystem::exists(box.temp() + "/started");
}

void expect_nothing_left(const Toolbox& box) {
    EXPECT_TRUE(std::filesystem::is_empty(box.temp() + "/kelpa_repl"));
    EXPECT_EQ(build_files(box), std::vector<std::string>{});
}

// A line typed in one session comes back with the up arrow in the next one, from the history
// file in the home folder; Ctrl-D on an empty line ends the REPL at once.
TEST(KelpaTerminal, HistoryIsKeptAcrossSessions) {
    Toolbox box;
    std::string home = use_stand_in_runner(box);
    {
        Terminal t(box, home);
        ASSERT_TRUE(t.wait_for("kelpa> "));
        t.type("kplog(\"one\"):\r");
        ASSERT_TRUE(t.wait_for("said one"));
        ASSERT_TRUE(t.wait_for("kelpa> "));
        t.type("\x04");
        EXPECT_TRUE(t.wait_for("Goodbye!"));
        EXPECT_EQ(t.finish(), 0);
    }
    EXPECT_NE(platform::read_file(home + "/.kelpa_history").value_or("").find("one"),
              std::string::npos);
    Terminal t(box, home);
    ASSERT_TRUE(t.wait_for("kelpa> "));
    t.type("\x1b[A\r");  // the up arrow, then Enter
    EXPECT_TRUE(t.wait_for("said one"));
    ASSERT_TRUE(t.wait_for("kelpa> "));
    // Editing keys: Home, then text typed in front of the recalled line is part of it.
    t.type("two\"):\x1b[H" "kplog(\"\r");
    EXPECT_TRUE(t.wait_for("said two"));
    ASSERT_TRUE(t.wait_for("kelpa> "));
    t.type("\x04");
    EXPECT_TRUE(t.wait_for("Goodbye!"));
    EXPECT_EQ(t.finish(), 0);
    expect_nothing_left(box);
}

// Ctrl-C while typing drops the line (and a bracket left open); Ctrl-C while a line's program
// runs stops it and comes back to the prompt with the session going on.
TEST(KelpaTerminal, CtrlCStopsTheLineNotTheSession) {
    Toolbox box;
    std::string home = use_stand_in_runner(box);
    Terminal t(box, home);
    ASSERT_TRUE(t.wait_for("kelpa> "));
    t.type("loop [\r");
    ASSERT_TRUE(t.wait_for("  ...> "));
    t.type("half typed\x03");
    ASSERT_TRUE(t.wait_for("kelpa> "));
    t.type("kplog(\"slow\"):\r");
    ASSERT_TRUE(slow_line_started(box));
    t.type("\x03");
    EXPECT_TRUE(t.wait_for("interrupted"));
    ASSERT_TRUE(t.wait_for("kelpa> "));
    t.type("kplog(\"after\"):\r");
    EXPECT_TRUE(t.wait_for("said after"));
    ASSERT_TRUE(t.wait_for("kelpa> "));
    t.type("\x04");
    EXPECT_TRUE(t.wait_for("Goodbye!"));
    EXPECT_EQ(t.finish(), 0);
    expect_nothing_left(box);
}

// Closing the terminal (a hang-up) ends the session and removes its files, also while a line
// runs.
TEST(KelpaTerminal, HangUpEndsTheSessionCleanly) {
    Toolbox box;
    std::string home = use_stand_in_runner(box);
    Terminal t(box, home);
    ASSERT_TRUE(t.wait_for("kelpa> "));
    t.type("kplog(\"slow\"):\r");
    ASSERT_TRUE(slow_line_started(box));
    t.hang_up();
    EXPECT_EQ(t.finish(), 130);
    expect_nothing_left(box);
}

}  // namespace
}  // namespace kelpa::test
