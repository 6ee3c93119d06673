// Register code (IR files that start with "OPT") against plain stack code: each program is
// lowered once and built both ways; both must write exactly the expected output. The cases
// aim at what register code does differently: divisions by constants, values read before
// their variable changes, comparisons jumping on flags, many values at once (registers sent
// down to the stack), list items in line, parameters in place, counted loops at the ends of
// the int range.
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "tests/e2e/harness.h"

namespace kelpa::test {
namespace {

using Case = ProgramCase;

class RegisterCode : public ::testing::TestWithParam<Case> {};

// A list literal of 300 items (constants, a variable and sums in turn): more values than wait
// in registers at once, so the deepest go down to the hardware stack while the rest wait.
std::string long_list_literal() {
    std::string items;
    for (int i = 0; i < 300; ++i) {
        if (i > 0) items += ", ";
        items += i % 3 == 0 ? std::to_string(i) : i % 3 == 1 ? "x" : "x + " + std::to_string(i);
    }
    return "start [\n"
           "    let int x = 1000:\n"
           "    let list xs = {" +
           items +
           "}:\n"
           "    let int sum = 0:\n"
           "    loop v in xs [ sum = sum + v: ]\n"
           "    kplog(len(xs), sum, xs{0}, xs{1}, xs{2}, xs{298}, xs{299}):\n"
           "]\n";
}

// The IR of a source as kplower and kpfold write it, without any "OPT" line.
std::string lowered(const Workspace& ws, const std::string& source) {
    std::string src = ws.write("prog.kp", source);
    Outcome ir = run_tool("kplower", src + "\n");
    EXPECT_EQ(ir.exit_code, 0) << ir.err;
    std::string ir_path = ws.write("prog.ir", ir.out);
    Outcome folded = run_tool("kpfold", ir_path + "\n", {}, "");
    EXPECT_EQ(folded.exit_code, 0) << folded.err;
    std::string plain;
    for (std::size_t at = 0; at < folded.out.size();) {
        std::size_t end = folded.out.find('\n', at);
        if (end == std::string::npos) end = folded.out.size() - 1;
        std::string line = folded.out.substr(at, end + 1 - at);
        if (line != "OPT\r\n" && line != "OPT\n") plain += line;
        at = end + 1;
    }
    return plain;
}

TEST_P(RegisterCode, WritesWhatPlainCodeWrites) {
    const Case& c = GetParam();
    Workspace ws;
    std::string ir = lowered(ws, c.program);
    for (bool registers : {false, true}) {
        SCOPED_TRACE(registers ? "register code" : "plain code");
        Build build = build_ir(ws, registers ? "OPT\n" + ir : ir, registers ? "reg" : "plain");
        expect_outcome(run_built(ws, build, c.args, c.input), c);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Programs, RegisterCode,
    ::testing::Values(
        Case{"a_list_literal_longer_than_the_registers_hold", long_list_literal(),
             crlf({"300 229900 0 1000 1002 1000 1299"})},
        Case{"division_by_constants",
             "start [\n"
             "    let list xs = {7, -7, 8, -8, 1, -1, 0, 9223372036854775807}:\n"
             "    push(xs, 0 - 9223372036854775807 - 1):\n"
             "    loop x in xs [\n"
             "        kplog(x / 2, x % 2, x / 8, x % 8, x / 1, x % 1, x / -1, x % -1, x / 3, "
             "x % 3, x / -4, x % -4, x / 4611686018427387904, x % 4611686018427387904):\n"
             "    ]\n"
             "]\n",
             crlf({"3 1 0 7 7 0 -7 0 2 1 -1 3 0 7", "-3 -1 0 -7 -7 0 7 0 -2 -1 1 -3 0 -7",
                   "4 0 1 0 8 0 -8 0 2 2 -2 0 0 8", "-4 0 -1 0 -8 0 8 0 -2 -2 2 0 0 -8",
                   "0 1 0 1 1 0 -1 0 0 1 0 1 0 1", "0 -1 0 -1 -1 0 1 0 0 -1 0 -1 0 -1",
                   "0 0 0 0 0 0 0 0 0 0 0 0 0 0",
                   "4611686018427387903 1 1152921504606846975 7 9223372036854775807 0 "
                   "-9223372036854775807 0 3074457345618258602 1 -2305843009213693951 3 1 "
                   "4611686018427387903",
                   "-4611686018427387904 0 -1152921504606846976 0 -9223372036854775808 0 "
                   "-9223372036854775808 0 -3074457345618258602 -2 2305843009213693952 0 -2 0"})},
        Case{"division_by_variables_and_zero",
             "fn div(int a, int b) -> int [\n"
             "    give a / b + a % b:\n"
             "]\n"
             "start [\n"
             "    let int low = 0 - 9223372036854775807 - 1:\n"
             "    kplog(div(17, 5), div(-17, 5), div(17, -5), div(low, -1), div(low, low)):\n"
             "    try [\n"
             "        kplog(div(3, 0)):\n"
             "    ] catch [\n"
             "        kplog(lasterror()):\n"
             "    ]\n"
             "    let int z = 0:\n"
             "    kplog(7 / z):\n"
             "]\n",
             crlf({"5 -5 -1 -9223372036854775808 1", "runtime error: division by zero"}),
             crlf({"runtime error: division by zero"}), 1},
        Case{"values_read_before_their_variable_changes",
             "start [\n"
             "    let int a = 1:\n"
             "    let int b = 2:\n"
             "    let int t = a:\n"
             "    a = b:\n"
             "    b = t:\n"
             "    a = a * 10 + (a + b):\n"
             "    let float f = 1.5:\n"
             "    f = f * 2.0 + f:\n"
             "    let int n = 3:\n"
             "    n = 7 - n:\n"
             "    kplog(a, b, t, f, n):\n"
             "]\n",
             crlf({"23 1 1 4.5 4"})},
        Case{"comparisons_jump_on_their_flags",
             "start [\n"
             "    let float nan = 0.0 / 0.0:\n"
             "    let float one = 1.0:\n"
             "    let list out = {}:\n"
             "    when nan == nan [ push(out, 1): ] else [ push(out, 0): ]\n"
             "    when nan < one [ push(out, 1): ] else [ push(out, 0): ]\n"
             "    when nan <= one [ push(out, 1): ] else [ push(out, 0): ]\n"
             "    when nan != nan [ push(out, 1): ] else [ push(out, 0): ]\n"
             "    when nan > one [ push(out, 1): ] else [ push(out, 0): ]\n"
             "    when nan >= one [ push(out, 1): ] else [ push(out, 0): ]\n"
             "    let int i = 3:\n"
             "    when i > 2 and i < 4 or i == 9 [ push(out, 1): ] else [ push(out, 0): ]\n"
             "    when not (i == 3) [ push(out, 1): ] else [ push(out, 0): ]\n"
             "    when i >= 2.5 [ push(out, 1): ] else [ push(out, 0): ]\n"
             "    let int b = i < 5:\n"
             "    kplog(out, b, nan == nan, i != 3):\n"
             "]\n",
             crlf({"{1, 1, 1, 0, 0, 0, 1, 0, 1} 1 1 0"})},
        Case{"more_values_than_registers",
             "fn f(int a, int b, int c, int d, int e, int g, int h) -> int [\n"
             "    give a * (b + c * (d - e * (g + h * (a - b * (c + d * (e - g)))))):\n"
             "]\n"
             "fn g(int a, int b, int c, int d, int e, int g, int h) -> int [\n"
             "    give a * b + (c * d + (e * g + (h * a + (b * c + (d * e + g * h))))):\n"
             "]\n"
             "start [\n"
             "    let float x = 1.5:\n"
             "    let float y = x * (x + x * (x - x * (x + x * (x - x * (x + x * (x - x)))))):\n"
             "    let float z = x * x + (x * x + (x * x + (x * x + (x * x + (x * x + x * x))))):\n"
             "    kplog(f(1, 2, 3, 4, 5, 6, 7), y, g(1, 2, 3, 4, 5, 6, 7), z):\n"
             "]\n",
             crlf({"-391 4.359375 119 15.75"})},
        Case{"list_items_in_line",
             "start [\n"
             "    let list xs = {1, 2, 3}:\n"
             "    let list fs = {0.5, 1.5}:\n"
             "    xs{1} = xs{0} + xs{2}:\n"
             "    fs{0} = 2:\n"
             "    fs{1} = fs{1} * fs{0}:\n"
             "    let int i = 3:\n"
             "    try [\n"
             "        xs{i} = 9:\n"
             "    ] catch [\n"
             "        kplog(lasterror()):\n"
             "    ]\n"
             "    try [\n"
             "        kplog(xs{0 - 1}):\n"
             "    ] catch [\n"
             "        kplog(lasterror()):\n"
             "    ]\n"
             "    kplog(xs, fs):\n"
             "]\n",
             crlf({"runtime error: index out of bounds", "runtime error: index out of bounds",
                   "{1, 4, 3} {2, 3}"})},
        Case{"parameters_written_in_place",
             "fn count(int n, int acc) -> int [\n"
             "    when n == 0 [\n"
             "        give acc:\n"
             "    ]\n"
             "    acc = acc + n:\n"
             "    n = n - 1:\n"
             "    give count(n, acc) + n - n:\n"
             "]\n"
             "start [\n"
             "    let int n = 10:\n"
             "    kplog(count(n, 0), n):\n"
             "]\n",
             crlf({"55 10"})},
        Case{"counted_loops_at_the_ends_of_the_int_range",
             "start [\n"
             "    let int top = 9223372036854775807:\n"
             "    let int low = 0 - top - 1:\n"
             "    loop i in top - 2 to top [ kplog(i): ]\n"
             "    loop i in low + 1 to low [ kplog(i): ]\n"
             "    loop i in top - 5 to top step 4 [ kplog(i): ]\n"
             "    let int n = 0:\n"
             "    loop i in 3 to n [ kplog(i): ]\n"
             "    loop i in 1 to 0 - 1 step 1 [ kplog(i): ]\n"
             "]\n",
             crlf({"9223372036854775805", "9223372036854775806", "9223372036854775807",
                   "-9223372036854775807", "-9223372036854775808", "9223372036854775802",
                   "9223372036854775806", "3", "2", "1", "0"})},
        Case{"record_variables_that_change_between_fields",
             "rec P [\n"
             "    int n:\n"
             "]\n"
             "fn renew() -> int [\n"
             "    g = P(100):\n"
             "    give 0:\n"
             "]\n"
             "start [\n"
             "    let P g = P(5):\n"
             "    let P a = P(1):\n"
             "    let P b = P(2):\n"
             "    let P p = a:\n"
             "    p.n = p.n + 10:\n"
             "    p = b:\n"
             "    p.n = p.n + 20:\n"
             "    g.n = g.n + 1:\n"
             "    renew():\n"
             "    g.n = g.n + 1:\n"
             "    kplog(a.n, b.n, p.n, g.n):\n"
             "]\n",
             crlf({"11 22 22 101"})},
        Case{"fields_and_floats",
             "rec P [\n"
             "    float x:\n"
             "    int n:\n"
             "]\n"
             "start [\n"
             "    let P p = P(1.5, 2):\n"
             "    p.x = p.x * p.n - 0.25:\n"
             "    p.n = p.n * 3:\n"
             "    p.x = p.n:\n"
             "    kplog(p.x, p.n, 0.0 - p.x, -p.n):\n"
             "]\n",
             crlf({"6 6 -6 -6"})}),
    case_name);

}  // namespace
}  // namespace kelpa::test
