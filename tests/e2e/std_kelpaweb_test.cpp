// kelpaweb.kp's request parsing and answers, through programs that need no network: the
// decoding of targets and queries, finding the end of the headers, header lookup, routing.
// The server itself is tested against curl with examples/demoweb.kp.
#include <gtest/gtest.h>

#include "tests/e2e/std_programs.h"

namespace kelpa::test {
namespace {

TEST(StdKelpaweb, DecodesTargetsAndQueries) {
    Workspace ws;
    expect_lines(ws, "",
                 {
                     {R"(show(web_decode("a%20b%2Fc", false)))", "[a b/c]"},
                     {R"(show(web_decode("%41%62", false)))", "[Ab]"},
                     {R"(show(web_decode("a+b", true)))", "[a b]"},
                     {R"(show(web_decode("a+b", false)))", "[a+b]"},
                     {R"(show(web_decode("100%", false)))", "[100%]"},  // broken escapes stay
                     {R"(show(web_decode("%4", false)))", "[%4]"},
                     {R"(show(web_decode("%zz%", false)))", "[%zz%]"},
                     {R"(show(web_decode("a%00b", false)))", "[ab]"},  // no NUL in a text
                     {R"(show(web_decode("", true)))", "[]"},
                     {R"(show(web_decode("a%2541", false)))", "[a%41]"},  // decoded only once
                     {R"(show(web_decode("1%2B1+2", true)))", "[1+1 2]"},
                 },
                 "kelpaweb.kp");
}

TEST(StdKelpaweb, FindsHeadersAndTheBody) {
    Workspace ws;
    expect_lines(
        ws, "",
        {
            {R"(web_body_start("GET / HTTP/1.0\r\n\r\nbody", -3))", "18"},
            {R"(web_body_start("GET / HTTP/1.0\n\nbody", 0))", "16"},
            {R"(web_body_start("GET / HTTP/1.0\r\nHost: x\r\n", 0))", "-1"},
            {R"(web_body_start("", -3))", "-1"},
            // Searching from three bytes before a new piece still finds the line.
            {R"(web_body_start("ab\r\n\r\nc", 2))", "6"},
            {R"(show(web_find_header("Host: x\ncontent-length:  12 \nX: y",
                         "Content-Length")))",
             "[12]"},
            {R"(show(web_find_header("Host: x", "X")))", "[]"},
            {R"(show(web_find_header("X-A: 1\nX: 2", "X")))", "[2]"},
            {R"(show(web_find_header("A: 1\r\nB:  two words \r\n\r\n", "b")))", "[two words]"},
            {R"(web_reason(404))", "Not Found"},
            {R"(web_reason(431))", "Request Header Fields Too Large"},
            {R"(web_reason(299))", "Status"},
        },
        "kelpaweb.kp");
}

TEST(StdKelpaweb, RoutesAndReadsQueryParameters) {
    Workspace ws;
    expect_lines(ws, R"(
    let Request get = Request(5, "GET", "/p?x=1&name=Ada+L%21&flag", "/p",
                              "x=1&name=Ada+L%21&flag&a%20b=c", "HTTP/1.1", "Accept: */*", "", 0):
    let Request head = Request(5, "HEAD", "/p", "/p", "", "HTTP/1.0", "", "", 0):
    )",
                 {
                     {R"(web_route(get))", "GET /p"},
                     {R"(web_route(head))", "GET /p"},  // HEAD is answered like GET
                     {R"(show(web_query(get, "name")))", "[Ada L!]"},
                     {R"(show(web_query(get, "x")))", "[1]"},
                     {R"(show(web_query(get, "flag")))", "[]"},
                     {R"(show(web_query(get, "a b")))", "[c]"},
                     {R"(show(web_query(get, "missing")))", "[]"},
                     {R"(show(web_query(head, "x")))", "[]"},
                     {R"(show(web_header(get, "accept")))", "[*/*]"},
                 },
                 "kelpaweb.kp");
}

}  // namespace
}  // namespace kelpa::test
