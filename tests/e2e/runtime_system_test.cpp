// The runtime's contact with the machine in built programs: files, the command interpreter,
// the environment, the program's folder, the clock and a TCP server answering a real client.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/files.h"
#include "platform/platform.h"
#include "tests/e2e/runtime_ir.h"

namespace kelpa::test {
namespace {

namespace fs = std::filesystem;

// Builds the program into `ws` and runs it there, so that relative paths name files in `ws`.
Outcome run_in(const Workspace& ws, const std::string& ir) {
    return run_built(ws, build_ir(ws, ir));
}

const std::string kCannotOpen = "runtime error: cannot open file";

TEST(Files, ReadWhole) {
    Workspace ws;
    ws.write("data.txt", "line1\r\nline2");
    ws.write("empty.txt", "");
    ws.write("zero.bin", std::string("ab\0cd", 5));
    fs::create_directories(ws.dir() / "folder");
    Outcome r = run_in(
        ws, main_block(bracketed("STR data.txt\nCALL readfile 1") +
                       ir_lines({"STR empty.txt", "CALL readfile 1", "CALL len 1", "LOG info 1"}) +
                       bracketed("STR zero.bin\nCALL readfile 1") +
                       guarded("STR missing.txt\nCALL readfile 1") +
                       guarded("STR \nCALL readfile 1") + guarded("STR folder\nCALL readfile 1") +
                       guarded("STR missing.txt\nCALL file_open 1")));
    EXPECT_EQ(r.out, crlf({"[line1\r\nline2]", "0", "[ab]", kCannotOpen, kCannotOpen, kCannotOpen,
                           kCannotOpen}));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exit_code, 0);
}

// Chunks of 10 bytes until file_eof; reads at the end, of no bytes and of a negative count
// give the empty text; a handle that cannot be queried counts as at its end.
TEST(Files, ReadInChunks) {
    Workspace ws;
    ws.write("c.txt", "0123456789abcdefghijklmnopqrstuvwxy");
    Outcome r = run_in(ws, main_block(ir_lines({"STR c.txt", "CALL file_open 1", "DECL int h 1",
                                                "LOAD h", "CALL file_eof 1", "LOG info 1", ".L1",
                                                "LOAD h", "CALL file_eof 1", "JT .L2"}) +
                                      bracketed("LOAD h\nCONST 10\nCALL file_read_chunk 2") +
                                      ir_lines({"JMP .L1",
                                                ".L2",
                                                "LOAD h",
                                                "CALL file_eof 1",
                                                "LOAD h",
                                                "CONST 10",
                                                "CALL file_read_chunk 2",
                                                "CALL len 1",
                                                "LOAD h",
                                                "CONST 0",
                                                "CALL file_read_chunk 2",
                                                "CALL len 1",
                                                "LOAD h",
                                                "CONST -5",
                                                "CALL file_read_chunk 2",
                                                "CALL len 1",
                                                "LOAD h",
                                                "CALL file_close 1",
                                                "BOOL",
                                                "LOG info 5",
                                                "CONST 0",
                                                "CALL file_eof 1",
                                                "CONST 123456",
                                                "CALL file_eof 1",
                                                "CONST 0",
                                                "CONST 10",
                                                "CALL file_read_chunk 2",
                                                "CALL len 1",
                                                "LOG info 3"})));
    EXPECT_EQ(r.out, crlf({"0", "[0123456789]", "[abcdefghij]", "[klmnopqrst]", "[uvwxy]",
                           "1 0 0 0 1", "1 1 0"}));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exit_code, 0);
}

TEST(Files, WriteReplaces) {
    Workspace ws;
    ws.write("out.txt", "a much longer original text");
    Outcome r =
        run_in(ws, main_block(ir_lines({"STR out.txt", "STR short", "CALL writefile 2",
                                        "STR new.txt", "STR ", "CALL writefile 2", "LOG info 2"}) +
                              bracketed("STR out.txt\nCALL readfile 1") +
                              guarded("STR no_dir/x.txt\nSTR x\nCALL writefile 2") +
                              ir_lines({"STR no_dir/y.txt", "STR y", "CALL writefile 2", "POP",
                                        "STR not reached", "LOG info 1"})));
    EXPECT_EQ(r.out, crlf({"1 1", "[short]", kCannotOpen}));
    EXPECT_EQ(r.err, kCannotOpen + "\r\n");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(platform::read_file(ws.path("out.txt")), "short");
    EXPECT_EQ(platform::read_file(ws.path("new.txt")), "");
    EXPECT_FALSE(fs::exists(ws.dir() / "no_dir"));
}

// The names in a folder that a replacing write may leave behind (temporary files).
std::vector<std::string> temporaries_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        std::string name = entry.path().filename().string();
        if (name.find(".kptmp") != std::string::npos) names.push_back(name);
    }
    return names;
}

// A write that cannot replace its target (a folder of that name) raises the error, leaves
// the target as it was and removes its temporary file; successful writes leave none either.
TEST(Files, AWriteThatCannotReplaceLeavesNoTrace) {
    Workspace ws;
    fs::create_directories(ws.dir() / "taken" / "inside");
    Outcome r = run_in(ws, main_block(ir_lines({"STR kept.txt", "STR new", "CALL writefile 2",
                                                "STR kept.txt", "STR newer", "CALL writefile 2",
                                                "LOG info 2"}) +
                                      guarded("STR taken\nSTR x\nCALL writefile 2")));
    EXPECT_EQ(r.out, crlf({"1 1", kCannotOpen}));
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(platform::read_file(ws.path("kept.txt")), "newer");
    EXPECT_TRUE(fs::is_directory(ws.dir() / "taken" / "inside"));
    EXPECT_EQ(temporaries_in(ws.dir()), std::vector<std::string>{});
}

// A device cannot be replaced by a file: the text goes to it directly, as a plain write's
// would, and no temporary file stays behind.
TEST(Files, ADeviceIsWrittenDirectly) {
    Workspace ws;
    Outcome r = run_in(ws, main_block(ir_lines({"STR NUL", "STR gone", "CALL writefile 2",
                                                "STR nul.txt", "STR also gone",
                                                "CALL writefile 2", "LOG info 2"})));
    EXPECT_EQ(r.out, crlf({"1 1"}));
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(temporaries_in(ws.dir()), std::vector<std::string>{});
}

// A program killed while it replaces a file leaves the old text or the new one, whole, never
// a part: it rewrites a file with texts of 4 and 8 MiB in turn, says "ready" once it has done
// so once, and is killed at several moments after that. A stray temporary file may be left.
TEST(Files, AKilledWriterLeavesTheOldOrTheNewText) {
    Workspace ws;
    Build build = build_source(ws, R"(start [
    let text a = "a":
    let text b = "b":
    loop i in 1 to 22 step 1 [
        a = a + a:
        b = b + b + "b":
    ]
    writefile(argv(0), a):
    writefile(argv(0), b):
    kplog("ready"):
    loop while true [
        writefile(argv(0), a):
        writefile(argv(0), b):
    ]
]
)");
    ASSERT_TRUE(build.ok) << build.log;
    // $0 = the program, $1 = the delay after "ready"; wine may take long to start. wine
    // becomes the program's own process, which the kill ends at once.
    const std::string kill_after_ready =
        "WINEDEBUG=-all wine \"$0\" target.txt > out.txt & pid=$!\n"
        "for i in $(seq 1200); do grep -q ready out.txt && break; sleep 0.1; done\n"
        "sleep \"$1\"; kill -KILL $pid; wait $pid; echo \"status $?\"\n";
    const std::string a(4194304, 'a');
    const std::string b(8388607, 'b');
    for (const char* delay : {"0", "0.01", "0.02", "0.04", "0.07", "0.1", "0.15", "0.2", "0.3",
                              "0.5"}) {
        SCOPED_TRACE(delay);
        ws.write("target.txt", "old");
        Outcome r = run_host({"bash", "-c", kill_after_ready, build.exe, delay}, "",
                             ws.dir().string());
        EXPECT_EQ(r.out, "status 137\n");
        EXPECT_EQ(platform::read_file(ws.path("out.txt")), "ready\r\n");
        std::string text = platform::read_file(ws.path("target.txt")).value_or("(missing)");
        EXPECT_TRUE(text == a || text == b)
            << "a text of " << text.size() << " bytes starting with " << text.substr(0, 10);
    }
}

// A program that prints for ever ends, quietly and with exit code 141, once nobody reads its
// output: behind a pipe whose reader left after one line, and with standard output closed.
// Its error stream is not affected.
TEST(Console, APrintingProgramEndsWhenItsOutputIsGone) {
    Workspace ws;
    Build build = build_source(ws, R"(start [
    kplog.err("started"):
    loop while true [
        kplog("line"):
    ]
]
)");
    ASSERT_TRUE(build.ok) << build.log;
    const struct {
        const char* shell;
        const char* out;
    } cases[] = {
        {"timeout 60 wine \"$0\" | head -1; echo \"status ${PIPESTATUS[0]}\"",
         "line\r\nstatus 141\n"},
        {"timeout 60 wine \"$0\" >&-; echo \"status $?\"", "status 141\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shell);
        Outcome r = run_host({"env", "WINEDEBUG=-all", "bash", "-c", c.shell, build.exe}, "",
                             ws.dir().string());
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "[err] started\r\n");
    }
}

// The command line goes to cmd.exe /c in one pair of quotes; quotes inside it stay intact.
TEST(Processes, SystemRunsTheCommandInterpreter) {
    Workspace ws;
    Outcome r = run_in(
        ws, main_block(ir_lines({"STR exit 3", "CALL system 1", "STR exit 0", "CALL system 1",
                                 "STR echo hi> \"a b.txt\"", "CALL system 1", "LOG info 3"}) +
                       bracketed("STR a b.txt\nCALL readfile 1")));
    EXPECT_EQ(r.out, crlf({"3 0 0", "[hi\r\n]"}));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exit_code, 0);
}

// A value of 1023 bytes fits the 1024-byte block with its NUL; a longer one reads as empty.
TEST(Environment, GetenvExedirAndClock) {
    Workspace ws;
    Build build = build_ir(
        ws,
        main_block(bracketed("STR KP_SHORT\nCALL getenv 1") +
                   bracketed("STR KP_SURELY_UNSET_1\nCALL getenv 1") +
                   ir_lines({"STR KP_1023", "CALL getenv 1", "CALL len 1", "STR KP_1024",
                             "CALL getenv 1", "CALL len 1", "LOG info 2", "CALL exedir 0",
                             "LOG info 1", "CALL clock 0", "DECL int c1 1", "CALL clock 0",
                             "LOAD c1", "BIN >=", "LOAD c1", "CONST 0", "BIN >", "LOG info 2"})));
    ASSERT_TRUE(build.ok) << build.log;
    platform::Command c;
    c.argv = {"wine", build.exe};
    c.env = {{"WINEDEBUG", "-all"},
             {"KP_SHORT", "value 1"},
             {"KP_1023", std::string(1023, 'v')},
             {"KP_1024", std::string(1024, 'w')}};
    c.out = platform::Stream::file(ws.path("stdout"));
    c.err = platform::Stream::file(ws.path("stderr"));
    platform::RunResult run = platform::run(c);
    std::string dir = "Z:" + ws.dir().string();
    for (char& ch : dir) {
        if (ch == '/') ch = '\\';
    }
    EXPECT_EQ(platform::read_file(ws.path("stdout")),
              crlf({"[value 1]", "[]", "1023 0", dir, "1 1"}));
    EXPECT_EQ(platform::read_file(ws.path("stderr")), "");
    EXPECT_EQ(run.exit_code, 0) << run.error;
}

// A plain POSIX client for the server below; every wait is bounded.
class Client {
  public:
    ~Client() {
        if (fd_ >= 0) close(fd_);
    }
    // Retries for a few seconds while the program starts up.
    bool connect_to(int port) {
        for (int attempt = 0; attempt < 150; ++attempt) {
            fd_ = socket(AF_INET, SOCK_STREAM, 0);
            timeval timeout{10, 0};
            setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_port = htons(static_cast<uint16_t>(port));
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return true;
            close(fd_);
            fd_ = -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
    bool send_all(const std::string& text) {
        return send(fd_, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
    }
    // Reads until `size` bytes arrived, the peer closed, or the time-out passed.
    std::string receive(std::size_t size) {
        std::string got;
        char buf[256];
        while (got.size() < size) {
            ssize_t n = recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) break;
            got.append(buf, static_cast<std::size_t>(n));
        }
        return got;
    }
    void finish_sending() { shutdown(fd_, SHUT_WR); }

  private:
    int fd_ = -1;
};

// A TCP port that nothing listens on now: the one the system picks for a socket bound to 0.
int free_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof addr;
    int port = -1;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size) == 0) {
        port = ntohs(addr.sin_port);
    }
    close(fd);
    return port;
}

TEST(Sockets, ServerAnswersARealClient) {
    Workspace ws;
    int port = free_port();
    ASSERT_GT(port, 0);
    std::string ir =
        main_block(ir_lines({"CONST " + std::to_string(port), "CALL sock_listen 1", "DECL int s 1",
                             "LOAD s", "CALL sock_accept 1", "DECL int c 1", "LOAD c",
                             "CALL sock_recv 1", "DECL text m 1", "LOAD m", "LOG info 1", "LOAD c",
                             "STR echo:", "LOAD m", "BIN +", "CALL sock_send 2", "LOG info 1"}) +
                   bracketed("LOAD c\nCALL sock_recv 1") +
                   ir_lines({"LOAD c", "CALL sock_close 1", "LOG info 1", "LOAD s",
                             "CALL sock_close 1", "POP"}));
    Build build = build_ir(ws, ir);
    ASSERT_TRUE(build.ok) << build.log;
    platform::Command c;
    c.argv = {"wine", build.exe};
    c.env = {{"WINEDEBUG", "-all"}};
    c.out = platform::Stream::file(ws.path("stdout"));
    c.err = platform::Stream::file(ws.path("stderr"));
    std::string error;
    auto server = platform::Process::start(c, &error);
    ASSERT_TRUE(server) << error;

    Client client;
    bool connected = client.connect_to(port);
    std::string reply;
    std::string after_close = "not read";
    if (connected) {
        client.send_all("hello");
        reply = client.receive(10);
        client.finish_sending();
        after_close = client.receive(1);
    }
    // The server ends by itself once it saw the client close; if anything went wrong it is
    // stopped here instead of being waited for.
    int exit_code = connected && reply == "echo:hello" && after_close.empty() ? server->wait() : -1;
    server->terminate();
    ASSERT_TRUE(connected) << "no connection on port " << port;
    EXPECT_EQ(reply, "echo:hello");
    EXPECT_EQ(after_close, "");
    EXPECT_EQ(exit_code, 0);
    EXPECT_EQ(platform::read_file(ws.path("stdout")), crlf({"hello", "10", "[]", "0"}));
    EXPECT_EQ(platform::read_file(ws.path("stderr")), "");
}

}  // namespace
}  // namespace kelpa::test
