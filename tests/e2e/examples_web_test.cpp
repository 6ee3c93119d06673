// examples/demoweb.kp on kelpaweb.kp: the server runs under wine on 127.0.0.1 and curl asks
// it for each route; the quit route must end it cleanly. Every wait is bounded: curl by
// --max-time, the server by `timeout`, which kills it if it does not end by itself.
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/files.h"
#include "platform/platform.h"
#include "tests/e2e/std_programs.h"

namespace kelpa::test {
namespace {

// What a server at `base` answers, as curl shows it with the headers (-i) or only them (-I).
Outcome curl(const std::string& base, const std::vector<std::string>& options) {
    std::vector<std::string> argv = {"curl", "-s", "-S", "--max-time", "10"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.back() = base + argv.back();
    return run_host(argv);
}

// The status line and headers that kelpaweb writes before a body of `length` bytes.
std::string headers(const std::string& status, const std::string& type, std::size_t length) {
    return "HTTP/1.0 " + status + "\r\nServer: kelpaweb\r\nContent-Type: " + type +
           "\r\nContent-Length: " + std::to_string(length) + "\r\nConnection: close\r\n\r\n";
}

std::string response(const std::string& status, const std::string& type, const std::string& body) {
    return headers(status, type, body.size()) + body;
}

TEST(ExamplesWeb, ServesRoutesAndQuits) {
    auto source = platform::read_file(std::string(KELPA_SOURCE_DIR) + "/examples/demoweb.kp");
    ASSERT_TRUE(source);
    Workspace ws;
    Build build = build_kelpa(ws, *source, "demoweb");
    ASSERT_TRUE(build.ok) << build.log;

    // A port of its own per test process, so that parallel runs do not meet, and below the
    // range the system hands out to outgoing connections (32768 and up).
    const int port = 20000 + static_cast<int>(::getpid() % 12000);
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    platform::Command server;
    server.argv = {"timeout", "-k", "5", "120", "wine", build.exe, std::to_string(port)};
    server.env = {{"WINEDEBUG", "-all"}};
    server.cwd = ws.dir().string();
    server.in = platform::Stream::null();
    server.out = platform::Stream::file(ws.path("server.out"));
    server.err = platform::Stream::file(ws.path("server.err"));
    std::string error;
    auto process = platform::Process::start(server, &error);
    ASSERT_TRUE(process) << error;

    const std::string text = "text/plain; charset=utf-8";
    std::string long_body, long_path = "/";
    for (int i = 0; i < 1000; ++i) long_body.append("line ").append(std::to_string(i)).append("\n");
    // 7 KB of path: a decoder that appended byte by byte would need 25 MB of heap for each.
    const std::string long_name = "A" + std::string(7000, 'b');
    long_path += "%41" + std::string(7000, 'b');
    const std::string home = "<h1>Hello from Kelpa</h1><p>Try /hello?name=you</p>\n";
    // The first request waits for the server to start listening (wine needs a moment).
    Outcome first =
        curl(base, {"--retry", "60", "--retry-delay", "1", "--retry-connrefused", "-i", "/"});
    EXPECT_EQ(first.out, response("200 OK", "text/html; charset=utf-8", home)) << first.err;

    struct Request {
        std::vector<std::string> options;
        std::string expected;
    };
    const std::vector<Request> requests = {
        {{"-i", "/hello?name=Ada%20L"}, response("200 OK", text, "Hello, Ada L!\n")},
        {{"-i", "/hello"}, response("200 OK", text, "Hello, world!\n")},
        {{"-i", "--data-binary", "say this", "/echo"}, response("200 OK", text, "say this")},
        // A body of several receive calls (each gives at most 4095 bytes) arrives whole.
        {{"-i", "--data-binary", std::string("@").append(ws.write("long.txt", long_body)), "/echo"},
         response("200 OK", text, long_body)},
        // Long paths, again and again, do not exhaust the heap.
        {{"-i", long_path}, response("404 Not Found", text, "Not Found: /" + long_name + "\n")},
        {{"-i", long_path}, response("404 Not Found", text, "Not Found: /" + long_name + "\n")},
        {{"-i", long_path}, response("404 Not Found", text, "Not Found: /" + long_name + "\n")},
        // HEAD routes as GET and gets the headers alone, with the body's length.
        {{"-I", "/"}, headers("200 OK", "text/html; charset=utf-8", home.size())},
        {{"-i", "/missing"}, response("404 Not Found", text, "Not Found: /missing\n")},
        // A request line of four words is answered by the library and never reaches routing.
        {{"-i", "-X", "BAD METHOD", "/"}, response("400 Bad Request", text, "Bad Request\n")},
        {{"-i", "/quit"}, response("200 OK", text, "Goodbye.\n")},
    };
    for (const Request& request : requests) {
        Outcome r = curl(base, request.options);
        EXPECT_EQ(r.out, request.expected) << request.options.back() << "\n" << r.err;
    }

    int exit_code = process->wait();
    EXPECT_EQ(exit_code, 0) << "124 means the server did not stop and was killed";
    EXPECT_EQ(platform::read_file(ws.path("server.out")),
              crlf({"serving on " + base + "/", "GET / 200", "GET /hello 200", "GET /hello 200",
                    "POST /echo 200", "POST /echo 200", "GET /" + long_name + " 404",
                    "GET /" + long_name + " 404", "GET /" + long_name + " 404", "GET / 200",
                    "GET /missing 404", "GET /quit 200", "served 11 requests"}));
    EXPECT_EQ(platform::read_file(ws.path("server.err")), "");
}

}  // namespace
}  // namespace kelpa::test
