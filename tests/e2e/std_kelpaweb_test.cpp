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

// Content-Length: only a run of digits counts, up to the body's limit of 65536 bytes; a number
// beyond it is too large (413) however long, never wrapped into a small length; a sign, a
// space, a list or two headers that disagree are a bad request (400). -2: the body is still
// arriving.
TEST(StdKelpaweb, TakesOnlyPlainContentLengthsWithinTheLimit) {
    Workspace ws;
    const std::string functions = R"(
fn problem_of(text head, text body) -> text [
    let text data = "POST / HTTP/1.0\r\n" + head + "\r\n" + body:
    let Request req = web_parse(1, data, web_body_start(data, 0)):
    give "" + req.problem + " [" + req.body + "]":
]
)";
    expect_lines(
        ws, "",
        {
            {R"(problem_of("", ""))", "0 []"},
            {R"(problem_of("Content-Length: 3\r\n", "abcde"))", "0 [abc]"},
            {R"(problem_of("content-length:0000003 \r\n", "abc"))", "0 [abc]"},
            {R"(problem_of("Content-Length: 3\r\nContent-length: 3\r\n", "abc"))", "0 [abc]"},
            {R"(problem_of("Content-Length: 3\r\n", "ab"))", "-2 []"},
            {R"(problem_of("Content-Length: 65536\r\n", ""))", "-2 []"},
            {R"(problem_of("Content-Length: 65537\r\n", ""))", "413 []"},
            {R"(problem_of("Content-Length: 18446744073709551619\r\n", "abc"))", "413 []"},
            {R"(problem_of("Content-Length: 18446744073709551616\r\n", ""))", "413 []"},
            {R"(problem_of("Content-Length: 9223372036854775808\r\n", ""))", "413 []"},
            {R"(problem_of("Content-Length: 99999999999999999999999999\r\n", ""))", "413 []"},
            {R"(problem_of("Content-Length: 3\r\nContent-Length: 4\r\n", "abcd"))", "400 []"},
            {R"(problem_of("Content-Length: -1\r\n", ""))", "400 []"},
            {R"(problem_of("Content-Length: +3\r\n", "abc"))", "400 []"},
            {R"(problem_of("Content-Length: 3 3\r\n", "abc"))", "400 []"},
            {R"(problem_of("Content-Length: 3,3\r\n", "abc"))", "400 []"},
            {R"(problem_of("Content-Length: 0x10\r\n", ""))", "400 []"},
            {R"(problem_of("Content-Length:\r\n", ""))", "400 []"},
        },
        "kelpaweb.kp", functions);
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
