// The REPL runs each line once: the values of the session's variables pass from one line's
// program to the next, with lists, maps and records whole, objects shared by two variables
// still shared and cycles still cycles. A line that fails leaves them as they were.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "tests/e2e/driver_toolbox.h"

namespace kelpa::test {
namespace {

namespace fs = std::filesystem;

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

// The files of the REPL's session folders and of the build folder.
std::set<std::string> session_files(const Toolbox& box) {
    std::set<std::string> names;
    for (const std::string& root : {box.temp() + "/kelpa_repl", box.temp() + "/kelpa_build"}) {
        if (!fs::exists(root)) continue;
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            if (entry.is_regular_file()) names.insert(entry.path().filename().string());
        }
    }
    return names;
}

// A session of 200 lines through a pipe: the statement that prints prints once, and a list
// built up over the lines keeps every item.
TEST(ReplState, LongSessionRunsEachLineOnce) {
    Toolbox box(FrontEnd::Real);
    std::string input = "let list xs = {}:\nkplog(\"printed once\"):\n";
    for (int i = 3; i < 200; ++i) input += "push(xs, " + std::to_string(i) + "):\n";
    input += "kplog(len(xs), xs{0}, xs{196}):\n";
    Outcome r = box.kelpa({}, input);
    EXPECT_EQ(count(r.out, "printed once"), 1u);
    EXPECT_NE(r.out.find("197 3 199\r\n"), std::string::npos) << r.out.substr(0, 2000);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(session_files(box), std::set<std::string>{});
}

// Records that refer to each other, a list held by a variable and by another list, a list
// that a later line gives items of another kind, a map: all carried from line to line. The
// line that fails half-way changes nothing, not even what it did before failing.
TEST(ReplState, SharingAndCyclesSurvive) {
    Toolbox box(FrontEnd::Real);
    Outcome r = box.kelpa({},
                          "rec Node [ int v: Node next: ]\n"
                          "let Node a = Node(1, none):\n"
                          "let Node b = Node(2, a):\n"
                          "a.next = b:\n"
                          "let list xs = {1, 2}:\n"
                          "let list both = {xs, xs}:\n"
                          "let map ages = {\"ada\" -> 36}:\n"
                          "push(xs, 3):\n"
                          "push(both{0}, 4):\n"
                          "map_set(ages, \"alan\", 41):\n"
                          "kplog(len(both{1}), len(xs), a.next.next.v, b.next.next.next.v):\n"
                          "push(xs, \"five\"):\n"
                          "kplog(both{1}{4}, len(both{0}), map_get_int(ages, \"alan\")):\n"
                          "b.next.v = 10: push(xs, 6): let int z = 1 / 0:\n"
                          "kplog(a.v, len(xs), ages):\n");
    // The input arrives in several reads, each of which may follow a prompt.
    std::string out = r.out;
    for (std::size_t at; (at = out.find("kelpa> ")) != std::string::npos;) out.erase(at, 7);
    EXPECT_EQ(out, crlf({"Kelpa v1.0.0 \xE2\x80\x94 interactive REPL",
                         "Type \".help\" for more information.", "", "4 4 1 1", "five 5 41",
                         "  (not saved to session state \xE2\x80\x94 fix and retry)",
                         "1 5 {ada -> 36, alan -> 41}", "Goodbye!"}));
    EXPECT_EQ(count(r.err, "runtime error: division by zero"), 1u) << r.err;
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(session_files(box), std::set<std::string>{});
}

// kelpa reading from a pipe that the test writes piece by piece, each piece after kelpa has
// printed what the test waits for: a program's `ask` then reads what is meant for it.
class Conversation {
  public:
    explicit Conversation(const Toolbox& box) : box_(box) {
        fifo_ = box.work("input");
        EXPECT_EQ(mkfifo(fifo_.c_str(), 0600), 0);
        runner_ = std::thread([this] {
            platform::Command c;
            c.argv = {box_.tools() + "/kelpa"};
            c.in = platform::Stream::file(fifo_);
            c.out = platform::Stream::file(box_.work("out"));
            c.err = platform::Stream::file(box_.work("err"));
            c.env = {{"TEMP", box_.temp()}, {"WINEDEBUG", "-all"}};
            c.cwd = box_.work();
            exit_code_ = platform::run(c).exit_code;
        });
        fd_ = open(fifo_.c_str(), O_WRONLY);  // waits for kelpa to open the other end
    }
    ~Conversation() { finish(); }

    void say(const std::string& text) {
        ASSERT_EQ(write(fd_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    // Waits until the output holds `text` `times` times; false after two minutes.
    bool wait_for(const std::string& text, std::size_t times) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (count(out(), text) < times) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return true;
    }
    std::string out() const { return platform::read_file(box_.work("out")).value_or(""); }
    std::string err() const { return platform::read_file(box_.work("err")).value_or(""); }
    int finish() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
        if (runner_.joinable()) runner_.join();
        return exit_code_;
    }

  private:
    const Toolbox& box_;
    std::string fifo_;
    std::thread runner_;
    int fd_ = -1;
    int exit_code_ = -1;
};

// A kept `ask` is asked once: later lines use its answer. Between lines the session folder
// holds only the program and the state, also after a line that failed.
TEST(ReplState, AskIsAskedOnce) {
    Toolbox box(FrontEnd::Real);
    Conversation talk(box);
    talk.say("let text name = ask(\"name? \"):\n");
    ASSERT_TRUE(talk.wait_for("name? ", 1)) << talk.out();
    talk.say("Ada\n");
    ASSERT_TRUE(talk.wait_for("kelpa> ", 2)) << talk.out();
    talk.say("kplog(\"hi \" + name): let int z = 1 / 0:\n");
    ASSERT_TRUE(talk.wait_for("not saved", 1)) << talk.out();
    EXPECT_EQ(session_files(box), (std::set<std::string>{"session.kp", "session.state"}));
    talk.say("kplog(\"bye \" + name):\nname\n.exit\n");
    EXPECT_EQ(talk.finish(), 0);
    EXPECT_EQ(count(talk.out(), "name? "), 1u) << talk.out();
    EXPECT_NE(talk.out().find("hi Ada\r\n"), std::string::npos) << talk.out();
    EXPECT_NE(talk.out().find("bye Ada\r\n=> Ada\r\n"), std::string::npos) << talk.out();
    EXPECT_EQ(session_files(box), std::set<std::string>{});
}

}  // namespace
}  // namespace kelpa::test
