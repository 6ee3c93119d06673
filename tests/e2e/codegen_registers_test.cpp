// Register code (IR files that start with "OPT") against plain stack code: each program is
// lowered once and built both ways; both must write exactly the expected output. The cases
// aim at what register code does differently: divisions by constants, values read before
// their variable changes, comparisons jumping on flags, many values at once (registers sent
// down to the stack), list items in line, parameters in place, counted loops at the ends of
// the int range, variables kept in callee-saved registers.
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "tests/e2e/harness.h"

namespace kelpa::test {
namespace {

using Case = ProgramCase;

// Runs real Kelpa programs through two kinds of generated code and holds both to the same expected
// result. Each parameter is a program with its expected streams and exit code. Its source goes
// through kplower and kpfold once, lines that read just OPT are taken out, and the IR is then
// built and run twice, first as it is and then with OPT in front. As the IR is otherwise
// identical, a difference between the two runs points to code generation. The fixture adds no
// state of its own; what the two runs share is the IR text and one workspace.
class RegisterCode : public ::testing::TestWithParam<Case> {};

// A list literal of 300 items (constants, a variable and sums in turn): more values than wait
// in registers at once, so the deepest go down to the hardware stack while the rest wait.
std::string long_list_literal() {
    // Holds just what goes between the braces of the list literal; the fixed program text is put
    // around it at the end.
    std::string items;
    // With 300 items each of the three kinds comes up 100 times, and the expected sum follows from
    // that: the constants 0, 3, ... 297 give 14850, the plain x items give 100 * 1000 = 100000,
    // and the sums give 100000 + (2 + 5 + ... + 299) = 115050, together 229900. A change to the
    // count or the pattern has to be carried over to the expected line of the case that uses this
    // program.
    for (int i = 0; i < 300; ++i) {
        // The separator goes before an item and not after it, so the first one has none and the
        // literal doesn't end with a comma.
        if (i > 0) items += ", ";
        // The + binds tighter than ?:, so only the last branch joins the number to "x + ". The
        // bare "x" becomes a std::string because the other branches are strings. For i = 0, 1 and
        // 2 the items are 0, x and x + 2, with the values 0, 1000 and 1002.
        items += i % 3 == 0 ? std::to_string(i) : i % 3 == 1 ? "x" : "x + " + std::to_string(i);
    }
    // A sum stays the same when items trade places, so the program also prints the length and
    // items from both ends. With x = 1000, item 298 has remainder 1 and is x, that is 1000, and
    // item 299 has remainder 2 and is x + 299, that is 1299.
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
    // The tools are sent a path and not the source itself, so the text has to be in a file first;
    // write gives back the path to send.
    std::string src = ws.write("prog.kp", source);
    // The newline completes the input line that carries the path. The IR comes back on the tool's
    // output stream.
    Outcome ir = run_tool("kplower", src + "\n");
    // EXPECT and not ASSERT, because the ASSERT macros need a function that returns void and this
    // one returns the IR. A failed check therefore doesn't stop the test: it goes on with whatever
    // the tool wrote, and later failures may just follow from this one. The tool's error stream is
    // added to the message to show the cause.
    EXPECT_EQ(ir.exit_code, 0) << ir.err;
    // kpfold takes a path as well, so the output of kplower passes through a file of its own.
    std::string ir_path = ws.write("prog.ir", ir.out);
    // Folding happens before the ways of the two builds part, so both get the same folded IR and
    // it can't be the reason why they differ.
    Outcome folded = run_tool("kpfold", ir_path + "\n", {}, "");
    EXPECT_EQ(folded.exit_code, 0) << folded.err;
    // Collects the lines that stay, with their line ends unchanged.
    std::string plain;
    // The header has no step because the body moves at to the start of the next line. Empty output
    // gives no turns and an empty result.
    for (std::size_t at = 0; at < folded.out.size();) {
        std::size_t end = folded.out.find('\n', at);
        // A last line without a newline needs this: npos + 1 wraps to 0, so at would go back to
        // the start and the loop would never end. With "A\nHALT", six characters, the second line
        // starts at 2 and find fails; end becomes 5, substr(2, 4) takes HALT, and at becomes 6,
        // which ends the loop.
        if (end == std::string::npos) end = folded.out.size() - 1;
        // The + 1 takes the newline along, which is why the comparison below has to include the
        // line end.
        std::string line = folded.out.substr(at, end + 1 - at);
        // A line is dropped only if it is OPT as a whole, with either line end and wherever it
        // stands. A line that merely contains the word, such as STR OPT, stays as part of the
        // program. With the mark left at the top, the run meant for plain code would be built as
        // register code too, and the test would compare nothing.
        if (line != "OPT\r\n" && line != "OPT\n") plain += line;
        at = end + 1;
    }
    // The result carries no mark, so the caller alone decides which build gets one.
    return plain;
}

// Both runs are held against the written output and not against each other, so a mistake made
// alike in both kinds of code still shows. Example from
// handler_resumed_past_functions_using_registers: s ends at 55, so guarded(i) gives 55 / 1 = 55
// for odd i and -1 for even i, where the divisor is 0. Over i = 1 to 6 that makes a = 7 + 3 * 55 -
// 3 = 169, which is printed only if a outlives the errors.
TEST_P(RegisterCode, WritesWhatPlainCodeWrites) {
    // The numbers of a case are chosen to tell what was read or written. In
    // record_variables_that_change_between_fields, p stands for the record of a and later for that
    // of b, so a.n is 11 while b.n and p.n are both 22. g.n is 101 because renew() puts P(100) in
    // g between the two additions, so the second one must work on the new record.
    const Case& c = GetParam();
    // One workspace serves the lowering and both builds, so files written in an earlier step are
    // still there in the next.
    Workspace ws;
    // Stands before the loop so that both builds start from the very same text.
    std::string ir = lowered(ws, c.program);
    // If both turns fail, suspect the expected output or the shared lowering first; if only the
    // second fails, look at the register code.
    for (bool registers : {false, true}) {
        // The helpers below aren't told which kind of code they check, so this label is what tells
        // the two apart in a failure message. It holds until the end of the turn.
        SCOPED_TRACE(registers ? "register code" : "plain code");
        // The mark has to be the first line, because that is what selects register code. As +
        // binds tighter than ?:, the choice is between the marked IR and the plain IR as a whole.
        // The builds get different names since they share a workspace.
        Build build = build_ir(ws, registers ? "OPT\n" + ir : ir, registers ? "reg" : "plain");
        // The whole case goes to the check because some programs are meant to fail. In
        // division_by_variables_and_zero the first division by zero is caught and its message
        // logged to the output, while 7 / z is not caught, so the same message is expected on the
        // error stream with exit code 1. The other cases leave these two fields at their defaults.
        expect_outcome(run_built(ws, build, c.args, c.input), c);
    }
}

// The expected lines pin down rules that short instruction sequences easily break. Division
// truncates toward zero: -7 / 2 is -3 with remainder -1, where a bare arithmetic shift would give
// -4. The lowest int divided by -1 wraps to itself. Comparisons with nan come out as if both sides
// were equal, since x86 sets the zero and carry flags for unordered floats: ==, < and <= hold, !=,
// > and >= don't. A loop from 3 to 0 counts down, and the one from top - 5 in steps of 4 ends at
// top - 1, as another step would overflow.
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
        // Variables in callee-saved registers: a caller's ints and floats survive calls of functions
        // that keep their own variables in the same registers, recursion included.
        Case{"registers_kept_across_calls_of_functions_using_the_same",
             "fn mix(int n, float f) -> float [\n"
             "    let float acc = 0.0:\n"
             "    let int k = 0:\n"
             "    loop i in 1 to n [\n"
             "        acc = acc + f * i:\n"
             "        k = k + i % 3:\n"
             "    ]\n"
             "    give acc + k:\n"
             "]\n"
             "fn fib(int n) -> int [\n"
             "    when n < 2 [ give n: ]\n"
             "    give fib(n - 1) + fib(n - 2):\n"
             "]\n"
             "fn outer(int n) -> int [\n"
             "    let int a = 1:\n"
             "    let int b = 2:\n"
             "    let float x = 0.5:\n"
             "    let float y = 1.5:\n"
             "    loop i in 1 to n [\n"
             "        a = a + fib(i):\n"
             "        b = b * 3 % 1000003:\n"
             "        x = x + mix(i, y):\n"
             "        y = y * 0.5 + 1.0:\n"
             "    ]\n"
             "    kplog(a, b, x, y, n):\n"
             "    give a + b:\n"
             "]\n"
             "start [\n"
             "    kplog(outer(12)):\n"
             "]\n",
             crlf({"377 62879 806.525879 1.999878 12", "63256"})},
        // Eight ints and ten floats in one loop: the least used stay in the frame.
        Case{"more_variables_than_registers",
             "fn many(int n) -> float [\n"
             "    let int a = 1: let int b = 2: let int c = 3: let int d = 4:\n"
             "    let int e = 5: let int f = 6: let int g = 7: let int h = 8:\n"
             "    let float p = 0.5: let float q = 1.5: let float r = 2.5: let float s = 3.5:\n"
             "    let float t = 4.5: let float u = 5.5: let float v = 6.5: let float w = 7.5:\n"
             "    let float x = 8.5: let float y = 9.5:\n"
             "    loop i in 1 to n [\n"
             "        a = a + b: b = b + c: c = c + d: d = d + e: e = e + f: f = f + g: g = g + h: h = h + i:\n"
             "        p = p + q: q = q + r: r = r + s: s = s + t: t = t + u: u = u + v: v = v + w:\n"
             "        w = w + x: x = x + y: y = y + i:\n"
             "    ]\n"
             "    kplog(a, b, c, d, e, f, g, h):\n"
             "    kplog(p, q, r, s, t, u, v, w, x, y):\n"
             "    give p - y + a:\n"
             "]\n"
             "start [\n"
             "    kplog(many(20)):\n"
             "]\n",
             crlf({"1307830 657690 282100 102248 30924 7651 1497 218", "3963991 2632321 1514800 748380 314650 111542 32950.5 7967.5 1528.5 219.5", "5271601.5"})},
        // An error leaves functions that keep variables in registers without their returns; the
        // function with the handler restores its caller's registers.
        Case{"handler_resumed_past_functions_using_registers",
             "fn fails(int n) -> int [\n"
             "    let int s = 0:\n"
             "    let float z = 1.0:\n"
             "    loop i in 1 to 10 [\n"
             "        s = s + i:\n"
             "        z = z * 2.0:\n"
             "    ]\n"
             "    give s / (n % 2):\n"
             "]\n"
             "fn guarded(int n) -> int [\n"
             "    try [\n"
             "        give fails(n):\n"
             "    ] catch [\n"
             "        give -1:\n"
             "    ]\n"
             "]\n"
             "fn user(int n) -> int [\n"
             "    let int a = 7:\n"
             "    let int b = 11:\n"
             "    let float f = 2.5:\n"
             "    loop i in 1 to n [\n"
             "        a = a + guarded(i):\n"
             "        b = b + i:\n"
             "        f = f * 1.5:\n"
             "    ]\n"
             "    kplog(a, b, f):\n"
             "    give a:\n"
             "]\n"
             "start [\n"
             "    kplog(user(6)):\n"
             "]\n",
             crlf({"169 32 28.476562", "169"})},
        // A coroutine function called directly yields while its callers keep floats in registers;
        // another coroutine's caller keeps different ones in the same registers meanwhile.
        Case{"float_registers_across_a_switch_of_coroutines",
             "fn ticker() [\n"
             "    loop i in 1 to 3 [\n"
             "        kplog(\"tick\", i):\n"
             "        yield:\n"
             "    ]\n"
             "]\n"
             "fn busy() [\n"
             "    let float a = 0.25:\n"
             "    let int k = 0:\n"
             "    loop i in 1 to 5 [\n"
             "        a = a * 3.0:\n"
             "        k = k + i:\n"
             "    ]\n"
             "    kplog(\"busy\", a, k):\n"
             "]\n"
             "fn holder(int n) -> int [\n"
             "    let float x = 1.5:\n"
             "    let int m = 3:\n"
             "    loop i in 1 to n [\n"
             "        x = x * 2.0:\n"
             "        m = m + i:\n"
             "    ]\n"
             "    ticker():\n"
             "    loop i in 1 to n [\n"
             "        x = x + 1.0:\n"
             "        m = m * 2:\n"
             "    ]\n"
             "    kplog(\"holder\", x, m):\n"
             "    give m:\n"
             "]\n"
             "fn spin() [\n"
             "    loop i in 1 to 3 [\n"
             "        busy():\n"
             "        yield:\n"
             "    ]\n"
             "]\n"
             "fn runner() [\n"
             "    kplog(holder(4)):\n"
             "]\n"
             "fn runner2() [\n"
             "    kplog(holder(6)):\n"
             "]\n"
             "start [\n"
             "    spawn spin():\n"
             "    spawn runner():\n"
             "    spawn runner2():\n"
             "    run_coroutines():\n"
             "]\n",
             crlf({"tick 1", "tick 1", "busy 60.75 15", "tick 2", "tick 2", "busy 60.75 15", "tick 3", "tick 3", "busy 60.75 15", "holder 102 1536", "1536", "holder 28 208", "208"})},
        // A remainder by a power of two that is only compared with 0 is its low bits.
        Case{"remainders_by_powers_of_two_compared_with_zero",
             "fn tests(list xs) -> int [\n"
             "    let int hits = 0:\n"
             "    loop x in xs [\n"
             "        kplog(x % 2 == 0, x % 8 != 0, x % 4611686018427387904 == 0, x % 2147483648 == 0):\n"
             "        when x % 4 == 0 [ hits = hits + 1: ]\n"
             "    ]\n"
             "    give hits:\n"
             "]\n"
             "start [\n"
             "    let list xs = {-9, -8, -7, -1, 0, 1, 7, 8, 2147483648, -4611686018427387904, 9223372036854775807}:\n"
             "    push(xs, 0 - 9223372036854775807 - 1):\n"
             "    kplog(tests(xs)):\n"
             "]\n",
             crlf({"0 1 0 0", "1 0 0 0", "0 1 0 0", "0 1 0 0", "1 0 1 1", "0 1 0 0", "0 1 0 0", "1 0 0 0", "1 0 0 1", "1 0 1 1", "0 1 0 0", "1 0 1 1", "6"})},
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
