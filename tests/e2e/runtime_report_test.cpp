// The report of an uncaught runtime error in a program built with positions, as the drivers
// build it: the message, a line of details, and the active calls with their files and lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/files.h"
#include "tests/e2e/harness.h"

namespace kelpa::test {
namespace {

// kplower with positions, kpfold and the rest of the pipeline, in the workspace's folder so
// that the used files are found and named as written.
Outcome run_with_positions(const std::string& main_source,
                           const std::vector<std::pair<std::string, std::string>>& used = {}) {
    Workspace ws;
    ws.write("prog.kp", main_source);
    for (const auto& [name, text] : used) ws.write(name, text);
    std::string dir = ws.dir().string();
    Outcome lowered = run_tool("kplower", "prog.kp\n", {"--positions"}, dir);
    if (lowered.exit_code != 0) return {"", "kplower: " + lowered.err, -1};
    std::string ir = ws.write("prog.ir", lowered.out);
    Outcome folded = run_tool("kpfold", ir + "\n");
    if (folded.exit_code != 0) return {"", "kpfold: " + folded.err, -1};
    return run_built(ws, build_ir(ws, folded.out), {}, "");
}

struct ReportCase {
    std::string name;
    std::string source;  // prog.kp
    std::vector<std::pair<std::string, std::string>> used;
    std::string out;
    std::string err;
    int exit_code;
};

void PrintTo(const ReportCase& c, std::ostream* os) {
    *os << c.name;
}

class ErrorReport : public ::testing::TestWithParam<ReportCase> {};

TEST_P(ErrorReport, NamesTheDetailsAndTheCalls) {
    const ReportCase& c = GetParam();
    Outcome r = run_with_positions(c.source, c.used);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.exit_code, c.exit_code);
}

const std::string kAverage =
    "fn average(list xs) -> int [\n"  // 1
    "    let int total = 0:\n"
    "    loop i in 0 to len(xs) [\n"
    "        total = total + xs{i}:\n"  // 4
    "    ]\n"
    "    give total / len(xs):\n"
    "]\n"
    "\n"
    "start [\n"
    "    let list xs = {1, 2, 3}:\n"  // 10
    "    kplog(\"before\"):\n"
    "    kplog(average(xs)):\n"  // 12
    "]\n";

// down(n) recurses n calls deep and divides by zero at the bottom.
const std::string kDown =
    "fn down(int n) -> int [\n"
    "    when n == 0 [ give 10 / n: ]\n"  // 2
    "    give down(n - 1) + 1:\n"         // 3
    "]\n";

std::string repeated(const std::string& line, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += line;
    return text;
}

// spin(n) runs `steps` statements without a call, then divides by zero on line steps + 3:
// its error lies far from the routine's start, the record before it in the table.
std::string spin(int steps) {
    return "fn spin(int n) -> int [\n    let int x = n:\n" +
           repeated("    x = x * 3 + 1:\n", steps) + "    give x / (n - n):\n]\n" +
           "start [\n    kplog(spin(2)):\n]\n";
}

INSTANTIATE_TEST_SUITE_P(
    Runtime, ErrorReport,
    ::testing::Values(
        // An index tested in line by register code: the index and the length.
        ReportCase{"index_in_a_function", kAverage, {}, crlf({"before"}),
                   crlf({"runtime error: index out of bounds", "  index 3, length 3",
                         "  at average (prog.kp:4)", "  at start (prog.kp:12)"}),
                   1},
        // A text indexed through the runtime routine.
        ReportCase{"index_of_a_text",
                   "fn third(text t) -> text [ give t{2}: ]\n"
                   "start [\n    kplog(third(\"ab\")):\n]\n",
                   {}, "",
                   crlf({"runtime error: index out of bounds", "  index 2, length 2",
                         "  at third (prog.kp:1)", "  at start (prog.kp:3)"}),
                   1},
        // A division by zero raised by the program's own jump has no details.
        ReportCase{"division_in_start", "start [\n    let int z = 0:\n    kplog(7 / z):\n]\n",
                   {}, "", crlf({"runtime error: division by zero", "  at start (prog.kp:3)"}),
                   1},
        // Lines of a used file are named by that file and its own numbers.
        ReportCase{"in_a_used_file",
                   "use \"helpers.kp\":\n\nstart [\n    kplog(parse(\"12x\")):\n]\n",
                   {{"helpers.kp", "// helpers\nfn parse(text t) -> int [\n    give toint(t):\n]\n"}},
                   "",
                   crlf({"runtime error: text is not a number", "  text \"12x\"",
                         "  at parse (helpers.kp:3)", "  at start (prog.kp:4)"}),
                   1},
        // A long text is cut, and so is one with a line break.
        ReportCase{"long_text_cut",
                   "start [\n    kplog(toint(\"" + repeated("1234567890", 7) + "x\")):\n]\n",
                   {}, "",
                   crlf({"runtime error: text is not a number",
                         "  text \"" + repeated("1234567890", 6) + "\"...",
                         "  at start (prog.kp:2)"}),
                   1},
        ReportCase{"text_with_a_line_break", "start [\n    kplog(tofloat(\"1.5\\nx\")):\n]\n", {},
                   "",
                   crlf({"runtime error: text is not a number", "  text \"1.5\"...",
                         "  at start (prog.kp:2)"}),
                   1},
        // The file and the system's reason.
        ReportCase{"file_not_found",
                   "fn load(text path) -> text [\n    give readfile(path):\n]\n"
                   "start [\n    kplog(load(\"nosuch.txt\")):\n]\n",
                   {}, "",
                   crlf({"runtime error: cannot open file", "  file \"nosuch.txt\": no such file",
                         "  at load (prog.kp:2)", "  at start (prog.kp:5)"}),
                   1},
        // The missing key, inside a coroutine: its calls, then the start block's call of
        // run_coroutines.
        ReportCase{"key_in_a_coroutine",
                   "fn look(map m) -> int [ give map_get_int(m, \"apple\"): ]\n"
                   "fn worker() [\n    kplog(\"working\"):\n    yield:\n"
                   "    kplog(look(map_new())):\n]\n"
                   "start [\n    spawn worker():\n    run_coroutines():\n]\n",
                   {}, crlf({"working"}),
                   crlf({"runtime error: map key not found", "  key \"apple\"",
                         "  at look (prog.kp:1)", "  at worker (prog.kp:5)",
                         "  at start (prog.kp:9)"}),
                   1},
        // 21 calls are shown whole; more keep the first and last 10.
        ReportCase{"recursion_shown_whole", kDown + "start [\n    kplog(down(19)):\n]\n", {}, "",
                   "runtime error: division by zero\r\n  at down (prog.kp:2)\r\n" +
                       repeated("  at down (prog.kp:3)\r\n", 19) + "  at start (prog.kp:6)\r\n",
                   1},
        ReportCase{"recursion_cut_short", kDown + "start [\n    kplog(down(40)):\n]\n", {}, "",
                   "runtime error: division by zero\r\n  at down (prog.kp:2)\r\n" +
                       repeated("  at down (prog.kp:3)\r\n", 9) + "  ... 22 more calls\r\n" +
                       repeated("  at down (prog.kp:3)\r\n", 9) + "  at start (prog.kp:6)\r\n",
                   1},
        // Records far apart in the code (over 251 and over 65535 bytes) keep their lines.
        ReportCase{"far_from_the_routine_start", spin(40), {}, "",
                   crlf({"runtime error: division by zero", "  at spin (prog.kp:43)",
                         "  at start (prog.kp:46)"}),
                   1},
        ReportCase{"very_far_from_the_routine_start", spin(5000), {}, "",
                   crlf({"runtime error: division by zero", "  at spin (prog.kp:5003)",
                         "  at start (prog.kp:5006)"}),
                   1},
        // A field of a record variable that holds none.
        ReportCase{"field_of_none",
                   "rec Point [ int x: ]\nfn getx(Point p) -> int [ give p.x: ]\n"
                   "start [\n    let Point p:\n    kplog(getx(p)):\n]\n",
                   {}, "",
                   crlf({"runtime error: field of none", "  at getx (prog.kp:2)",
                         "  at start (prog.kp:5)"}),
                   1},
        // Caught errors print nothing and leave only the message; the uncaught one after
        // them has its own details, not theirs.
        ReportCase{"caught_prints_nothing",
                   "start [\n"
                   "    let list xs = {1}:\n"
                   "    try [ kplog(xs{5}): ] catch [ kplog(lasterror()): ]\n"
                   "    try [ kplog(toint(\"x\")): ] catch [ kplog(lasterror()): ]\n"
                   "    kplog(\"abc\"{9}):\n"
                   "]\n",
                   {},
                   crlf({"runtime error: index out of bounds",
                         "runtime error: text is not a number"}),
                   crlf({"runtime error: index out of bounds", "  index 9, length 3",
                         "  at start (prog.kp:5)"}),
                   1}),
    [](const ::testing::TestParamInfo<ReportCase>& info) { return info.param.name; });

// Endless recursion is a stack overflow, caught like any error; uncaught, its report keeps
// the innermost and outermost calls of the many thousands.
TEST(ErrorReport, StackOverflowIsNamedAndCutShort) {
    Outcome r = run_with_positions(
        "fn forever(int n) -> int [\n    give forever(n + 1) + 1:\n]\n"
        "start [\n"
        "    try [ forever(0): ] catch [ kplog(lasterror()): ]\n"
        "    kplog(forever(0)):\n"
        "]\n");
    EXPECT_EQ(r.out, crlf({"runtime error: stack overflow"}));
    EXPECT_EQ(r.exit_code, 1);
    std::string head = "runtime error: stack overflow\r\n" +
                       repeated("  at forever (prog.kp:2)\r\n", 10) + "  ... ";
    ASSERT_EQ(r.err.substr(0, head.size()), head) << r.err;
    std::string tail = " more calls\r\n" + repeated("  at forever (prog.kp:2)\r\n", 9) +
                       "  at start (prog.kp:6)\r\n";
    ASSERT_GE(r.err.size(), tail.size());
    EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail) << r.err;
    // Thousands of calls were left out.
    std::string count = r.err.substr(head.size(), r.err.size() - tail.size() - head.size());
    EXPECT_GT(std::stoi(count), 1000) << r.err;
}

// Built without positions (kplower on its own), an error prints its message alone.
TEST(ErrorReport, WithoutPositionsOnlyTheMessage) {
    Outcome r = run_source(kAverage);
    EXPECT_EQ(r.err, crlf({"runtime error: index out of bounds"}));
    EXPECT_EQ(r.exit_code, 1);
}

}  // namespace
}  // namespace kelpa::test
