// kelpaweb.kp serving several clients at once, under wine on 127.0.0.1: a client that sends
// nothing and one that sends half a request hold up nobody, and both are closed once the
// program's timeout has passed; clients that come together are all answered. Every wait is
// bounded: curl by --max-time, the server by `timeout`, our own sockets by poll limits.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "platform/files.h"
#include "platform/platform.h"
#include "tests/e2e/std_programs.h"

namespace kelpa::test {
namespace {

// Answers every path with "hi" and the path; /big with 6 MB, /timeout?ms=N sets the idle
// timeout, /deadline?ms=N the headers' deadline, /slots?n=N the connection slots, /quit ends.
const char* kServer = R"(use "kelpaweb.kp":

start [
    let int server = web_listen(toint(argv(0))):
    web_timeout(toint(argv(1))):
    loop while true [
        let Request req = web_next(server):
        when req.client < 0 [
            quit(1):
        ]
        let text route = web_route(req):
        match route [
            "GET /timeout" [
                web_timeout(toint(web_query(req, "ms"))):
                web_text(req, "ok\n"):
            ]
            "GET /deadline" [
                web_header_deadline(toint(web_query(req, "ms"))):
                web_text(req, "ok\n"):
            ]
            "GET /slots" [
                web_slots(toint(web_query(req, "n"))):
                web_text(req, "ok\n"):
            ]
            "GET /big" [
                web_text(req, repeat("x", 6000000)):
            ]
            "GET /quit" [
                web_text(req, "bye\n"):
                stop:
            ]
            else [
                web_text(req, "hi " + req.path + "\n"):
            ]
        ]
        kplog(route):
    ]
    web_close(server):
    kplog("closed"):
]
)";

// The body curl receives from the server at `base`.
Outcome curl(const std::string& url) {
    return run_host({"curl", "-s", "-S", "--max-time", "20", url});
}

// A TCP connection to 127.0.0.1:port that this test holds open; -1 if none could be made. A
// receive buffer of `window` bytes (when above 0) keeps the server from sending much more than
// the test has read.
int connect_to(int port, int window = 0) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    if (window > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Whether the peer has closed the connection within `ms` milliseconds; what it sent before
// closing is added to `received`.
bool closed_within(int fd, int ms, std::string* received) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // Looks at least once, so that 0 ms asks whether the connection is closed by now.
    for (bool first = true; first || std::chrono::steady_clock::now() < deadline; first = false) {
        pollfd p{fd, POLLIN, 0};
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (::poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 0))) <= 0) break;
        char buffer[4096];
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return true;
        received->append(buffer, static_cast<std::size_t>(n));
    }
    return false;
}

class KelpawebServer : public ::testing::Test {
  protected:
    void SetUp() override {
        Build build = build_kelpa(ws_, kServer, "server");
        ASSERT_TRUE(build.ok) << build.log;
        // A port of its own per test process, away from the demo test's port and below the
        // range the system hands out to outgoing connections (32768 and up).
        port_ = 20000 + static_cast<int>((::getpid() + 6000) % 12000);
        base_ = "http://127.0.0.1:" + std::to_string(port_);
        platform::Command server;
        server.argv = {"timeout", "-k", "5", "120", "wine", build.exe, std::to_string(port_),
                       "600000"};
        server.env = {{"WINEDEBUG", "-all"}};
        server.cwd = ws_.dir().string();
        server.in = platform::Stream::null();
        server.out = platform::Stream::file(ws_.path("server.out"));
        server.err = platform::Stream::file(ws_.path("server.err"));
        std::string error;
        process_ = platform::Process::start(server, &error);
        ASSERT_TRUE(process_) << error;
        // The first request waits for the server to start listening (wine needs a moment).
        Outcome first = run_host({"curl", "-s", "-S", "--max-time", "20", "--retry", "60",
                                  "--retry-delay", "1", "--retry-connrefused", base_ + "/first"});
        ASSERT_EQ(first.out, "hi /first\n") << first.err;
    }

    // Stops the server through /quit; it must end by itself, having logged `routes` (the quit
    // route ends the loop before it is logged).
    void quit(std::vector<std::string_view> routes) {
        EXPECT_EQ(curl(base_ + "/quit").out, "bye\n");
        EXPECT_EQ(process_->wait(), 0) << "124 means the server did not stop and was killed";
        routes.insert(routes.begin(), "GET /first");
        routes.push_back("closed");
        std::string expected;
        for (std::string_view r : routes) expected.append(r).append("\r\n");
        EXPECT_EQ(platform::read_file(ws_.path("server.out")), expected);
        EXPECT_EQ(platform::read_file(ws_.path("server.err")), "");
    }

    Workspace ws_;
    int port_ = 0;
    std::string base_;
    std::optional<platform::Process> process_;
};

TEST_F(KelpawebServer, SilentAndHalfSentClientsHoldUpNobodyAndAreDroppedAfterTheTimeout) {
    int silent = connect_to(port_);
    int half = connect_to(port_);
    ASSERT_GE(silent, 0);
    ASSERT_GE(half, 0);
    const std::string part = "GET /half HTTP/1.0\r\nHost: x\r\n";
    ASSERT_EQ(::send(half, part.data(), part.size(), 0), static_cast<ssize_t>(part.size()));
    auto opened = std::chrono::steady_clock::now();

    // Served one after another, these would wait for the two connections to end.
    for (const std::string path : {"/a", "/b", "/c"}) {
        Outcome r = curl(base_ + path);
        EXPECT_EQ(r.out, "hi " + path + "\n") << r.err;
    }
    std::string silent_got, half_got;
    EXPECT_FALSE(closed_within(silent, 0, &silent_got));
    EXPECT_FALSE(closed_within(half, 0, &half_got));

    // The program's timeout of ten minutes holds, not the default of five seconds.
    std::this_thread::sleep_until(opened + std::chrono::milliseconds(5500));
    EXPECT_FALSE(closed_within(silent, 0, &silent_got));

    // With a timeout of 200 ms both are closed, without an answer.
    EXPECT_EQ(curl(base_ + "/timeout?ms=200").out, "ok\n");
    EXPECT_TRUE(closed_within(silent, 30000, &silent_got));
    EXPECT_TRUE(closed_within(half, 30000, &half_got));
    EXPECT_EQ(silent_got, "");
    EXPECT_EQ(half_got, "");
    ::close(silent);
    ::close(half);
    quit({"GET /a", "GET /b", "GET /c", "GET /timeout"});
}

TEST_F(KelpawebServer, AClientThatReadsNothingHoldsUpNobodyAndGetsItsWholeAnswerLater) {
    int slow = connect_to(port_, 4096);
    ASSERT_GE(slow, 0);
    const std::string request = "GET /big HTTP/1.0\r\n\r\n";
    ASSERT_EQ(::send(slow, request.data(), request.size(), 0),
              static_cast<ssize_t>(request.size()));
    // Sent whole at once, the megabyte would wait for this client to read it.
    for (const std::string path : {"/a", "/b"}) {
        Outcome r = curl(base_ + path);
        EXPECT_EQ(r.out, "hi " + path + "\n") << r.err;
    }
    std::string got;
    EXPECT_TRUE(closed_within(slow, 60000, &got));
    ::close(slow);
    const std::string head =
        "HTTP/1.0 200 OK\r\nServer: kelpaweb\r\nContent-Type: text/plain; "
        "charset=utf-8\r\nContent-Length: 6000000\r\nConnection: close\r\n\r\n";
    EXPECT_EQ(got.size(), head.size() + 6000000);
    EXPECT_EQ(got.substr(0, head.size()), head);
    EXPECT_EQ(got.find_first_not_of('x', head.size()), std::string::npos);
    quit({"GET /big", "GET /a", "GET /b"});
}

TEST_F(KelpawebServer, AnswersClientsThatComeTogether) {
    constexpr int kClients = 12;
    std::vector<std::optional<platform::Process>> clients;
    for (int i = 0; i < kClients; ++i) {
        platform::Command c;
        c.argv = {"curl", "-s", "-S", "--max-time", "30", base_ + "/c" + std::to_string(i)};
        c.in = platform::Stream::null();
        c.out = platform::Stream::file(ws_.path("client" + std::to_string(i) + ".out"));
        c.err = platform::Stream::file(ws_.path("client" + std::to_string(i) + ".err"));
        std::string error;
        clients.push_back(platform::Process::start(c, &error));
        ASSERT_TRUE(clients.back()) << error;
    }
    for (int i = 0; i < kClients; ++i) {
        EXPECT_EQ(clients[i]->wait(), 0);
        EXPECT_EQ(platform::read_file(ws_.path("client" + std::to_string(i) + ".out")),
                  "hi /c" + std::to_string(i) + "\n")
            << *platform::read_file(ws_.path("client" + std::to_string(i) + ".err"));
    }
    // The order in which they were served is not fixed: only the count is checked.
    EXPECT_EQ(curl(base_ + "/quit").out, "bye\n");
    EXPECT_EQ(process_->wait(), 0);
    auto log = platform::read_file(ws_.path("server.out"));
    ASSERT_TRUE(log);
    EXPECT_EQ(std::count(log->begin(), log->end(), '\n'), kClients + 2) << *log;
}

// Sends one byte to each open connection of `fds` (a slow client's next header byte); a
// connection the server has closed is closed here too and set to -1.
void trickle(std::vector<int>& fds) {
    for (int& fd : fds) {
        if (fd < 0) continue;
        std::string got;
        if (closed_within(fd, 0, &got) || ::send(fd, "x", 1, MSG_NOSIGNAL) != 1) {
            ::close(fd);
            fd = -1;
        }
    }
}

// More slow clients than slots, each sending a header byte now and then (never silent long
// enough for the timeout of ten minutes, and under a deadline of ten minutes): clients that
// come later are still let in, by closing the slow connection that waited longest, and are
// answered.
TEST_F(KelpawebServer, ClientsGetInPastMoreSlowClientsThanSlots) {
    EXPECT_EQ(curl(base_ + "/deadline?ms=600000").out, "ok\n");
    EXPECT_EQ(curl(base_ + "/slots?n=3").out, "ok\n");
    std::vector<int> slow;
    for (int i = 0; i < 8; ++i) {
        slow.push_back(connect_to(port_));
        ASSERT_GE(slow.back(), 0);
        ASSERT_EQ(::send(slow.back(), "GET /slow", 9, 0), 9);
    }
    constexpr int kProbes = 4;
    std::vector<std::future<Outcome>> probes;
    for (int i = 0; i < kProbes; ++i) {
        probes.push_back(std::async(std::launch::async, curl, base_ + "/p" + std::to_string(i)));
    }
    // The slow clients keep trickling while the probes wait (each probe ends within curl's
    // --max-time, so this loop ends too).
    for (bool waiting = true; waiting;) {
        trickle(slow);
        waiting = false;
        for (auto& p : probes) {
            waiting = waiting ||
                      p.wait_for(std::chrono::milliseconds(300 / kProbes)) != std::future_status::ready;
        }
    }
    for (int i = 0; i < kProbes; ++i) {
        Outcome r = probes[i].get();
        EXPECT_EQ(r.out, "hi /p" + std::to_string(i) + "\n") << r.err;
    }
    // Room was made by closing slow clients, which got no answer.
    int closed = 0;
    for (int& fd : slow) {
        std::string got;
        if (fd < 0 || closed_within(fd, 0, &got)) ++closed;
        EXPECT_EQ(got, "");
        if (fd >= 0) ::close(fd);
    }
    EXPECT_GE(closed, kProbes);
    EXPECT_EQ(curl(base_ + "/quit").out, "bye\n");
    EXPECT_EQ(process_->wait(), 0);
}

// A client that trickles its headers a byte at a time is never silent for the timeout, but
// is closed without an answer once the headers' deadline has passed; others are served
// meanwhile.
TEST_F(KelpawebServer, ClosesAClientWhoseHeadersMissTheDeadline) {
    EXPECT_EQ(curl(base_ + "/deadline?ms=1500").out, "ok\n");
    std::vector<int> slow = {connect_to(port_)};
    ASSERT_GE(slow[0], 0);
    auto opened = std::chrono::steady_clock::now();
    for (int round = 0; round < 100 && slow[0] >= 0; ++round) {
        trickle(slow);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    EXPECT_EQ(slow[0], -1) << "still open after 30 s of trickling";
    EXPECT_GE(std::chrono::steady_clock::now() - opened, std::chrono::milliseconds(1500));
    EXPECT_EQ(curl(base_ + "/a").out, "hi /a\n");
    quit({"GET /deadline", "GET /a"});
}

// The readiness built-ins without a client: two empty lists give the empty list at once (a
// limit of 100 s would fail the run's time bound), a listening socket with no client gives it
// when the time runs out, and its non-blocking accept fails with "would wait" (10035).
TEST(SocketWait, TimesOutAndDoesNotWait) {
    Workspace ws;
    const int port = 20000 + static_cast<int>((::getpid() + 3000) % 12000);
    Build build = build_kelpa(ws, R"(start [
    let int s = sock_listen(toint(argv(0))):
    kplog(sock_nonblocking(s)):
    kplog(len(sock_wait({}, {}, 100000))):
    let int before = clock():
    kplog(len(sock_wait({s}, {}, 300))):
    kplog(clock() - before >= 250):
    kplog(sock_accept(s), sock_error()):
]
)");
    ASSERT_TRUE(build.ok) << build.log;
    Outcome r = run_host(
        {"env", "WINEDEBUG=-all", "timeout", "60", "wine", build.exe, std::to_string(port)});
    EXPECT_EQ(r.out, crlf({"0", "0", "0", "1", "-1 10035"})) << r.err;
    EXPECT_EQ(r.exit_code, 0);
}

// A port that another program holds: web_next gives a request whose client is -1 at once.
TEST(KelpawebPortTaken, IsReportedByTheFirstRequest) {
    int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(holder, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    int port = 0;
    for (int attempt = 0; attempt < 50 && port == 0; ++attempt) {
        int candidate = 20000 + static_cast<int>((::getpid() + 9000 + attempt) % 12000);
        address.sin_port = htons(static_cast<std::uint16_t>(candidate));
        if (::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            port = candidate;
        }
    }
    ASSERT_NE(port, 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    Workspace ws;
    Build build = build_kelpa(ws, kServer, "server");
    ASSERT_TRUE(build.ok) << build.log;
    Outcome r = run_host({"env", "WINEDEBUG=-all", "timeout", "60", "wine", build.exe,
                          std::to_string(port), "600000"},
                         "", ws.dir().string());
    EXPECT_EQ(r.exit_code, 1) << "124 means it waited for clients instead";
    EXPECT_EQ(r.out, "");
    ::close(holder);
}

}  // namespace
}  // namespace kelpa::test
