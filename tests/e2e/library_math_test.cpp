// The float built-ins through real programs, each built through kpfold and straight from
// kplower (as KELPA_OPT=0 builds): results against the host's C library, exact where the
// processor rounds once (sqrt, floor, ceil, trunc, round) and within one unit in the last
// place elsewhere; format_float and kplog's decimals against printf; exponent literals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/library_programs.h"

namespace kelpa::test {
namespace {

// A double as a Kelpa expression that gives exactly it.
std::string literal(double x) {
    // Every special value has to come from arithmetic here. The sign of this NaN doesn't matter,
    // because ulps_apart treats two NaNs as equal.
    if (std::isnan(x)) return "sqrt(-1.0)";
    if (std::isinf(x)) return x > 0 ? "(1e308 * 10.0)" : "(-1e308 * 10.0)";
    // a minus is a subtraction from 0.0, which gives +0.0
    if (x == 0 && std::signbit(x)) return "(0.0 * -1.0)";
    char buf[64];
    // Seventeen significant digits are enough to bring any finite double back bit for bit.
    std::snprintf(buf, sizeof buf, "%.17g", x);
    std::string s = buf;
    // %.17g writes 2.0 as "2", which would be an integer literal in the program, so it becomes
    // "2.0". Text such as "1e+22" has an e and stays as it is.
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    // The parentheses keep the minus with its number when the text is put after an operator or
    // into a call: -2.5 becomes "(-2.5)".
    return std::signbit(x) ? "(" + s + ")" : s;
}

std::vector<std::string> lines_of(const std::string& out) {
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        // Programs end their lines with \r\n and getline removes only the \n. A leftover \r would
        // stick to the last field of the line.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// How many doubles lie between a and b (0 when equal, or both NaN).
std::int64_t ulps_apart(double a, double b) {
    // When only one side is NaN, the distance is far above any tolerance in kMath, so the row
    // fails.
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b) ? 0 : 1 << 30;
    // Maps the bits to integers that rise with the value, so that neighbouring doubles differ by
    // 1. Negative doubles have the top bit set and their raw integers run backwards; subtracting
    // from the minimum turns them round. 5e-324 gives 1, -5e-324 gives -1, and both zeros give 0,
    // so a wrong zero sign does not show in this distance.
    auto ordered = [](double x) {
        std::int64_t i;
        std::memcpy(&i, &x, sizeof i);
        return i < 0 ? std::numeric_limits<std::int64_t>::min() - i : i;
    };
    std::int64_t d = ordered(a) - ordered(b);
    return d < 0 ? -d : d;
}

struct MathCase {
    const char* name;      // the built-in
    int arity;             // 1 or 2
    std::int64_t ulps;     // how far from the C library's result it may be
    // Takes two arguments whatever the arity; the one-argument lambdas ignore the second.
    std::function<double(double, double)> reference;
    // One inner vector per call, holding at least arity values: a[1] is read without a check when
    // arity is 2.
    std::vector<std::vector<double>> args;
};

const double kPi = 3.141592653589793;
const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

double round_half_away(double x, double) { return std::round(x); }

// The test walks this table twice, once to write the program and once to read its output, so a new
// row needs no other change. Many arguments sit at an edge: exp(709.7) is still finite, exp(710.0)
// overflows to infinity and exp(-746.0) underflows to zero. 4503599627370495.5 is just below 2^52,
// where doubles stop having a fractional part.
const std::vector<MathCase> kMath = {
    {"sqrt", 1, 0, [](double x, double) { return std::sqrt(x); },
     {{0.0}, {-0.0}, {1.0}, {2.0}, {0.5}, {1e-300}, {1e300}, {123456789.0}, {-1.0}, {kInf},
      {kNaN}, {5e-324}}},
    {"floor", 1, 0, [](double x, double) { return std::floor(x); },
     {{2.5}, {-2.5}, {-0.5}, {0.0}, {-0.0}, {1e300}, {4503599627370495.5}, {-kInf}, {kNaN}}},
    {"ceil", 1, 0, [](double x, double) { return std::ceil(x); },
     {{2.5}, {-2.5}, {-0.5}, {0.2}, {-1e-300}, {4503599627370495.5}, {kInf}}},
    {"trunc", 1, 0, [](double x, double) { return std::trunc(x); },
     {{2.7}, {-2.7}, {-0.5}, {1e20}, {-kInf}, {kNaN}}},
    // halves away from zero, as C's round: 0.49999999999999994 stays below a half
    {"round", 1, 0, round_half_away,
     {{2.5}, {-2.5}, {3.5}, {0.5}, {-0.5}, {0.49999999999999994}, {1.4999999999999998},
      {4503599627370495.5}, {-4503599627370496.0}, {0.3}, {-0.3}, {kInf}, {kNaN}, {1e300}}},
    {"exp", 1, 1, [](double x, double) { return std::exp(x); },
     {{0.0}, {1.0}, {-1.0}, {0.5}, {1e-10}, {-1e-10}, {10.0}, {-10.0}, {100.0}, {-100.0},
      {700.0}, {709.7}, {-700.0}, {710.0}, {-746.0}, {kInf}, {-kInf}, {kNaN}, {0.6931471805599453},
      {3.7}, {-20.25}}},
    {"log", 1, 1, [](double x, double) { return std::log(x); },
     {{1.0}, {2.0}, {10.0}, {0.5}, {2.718281828459045}, {1.0000001}, {0.9999999}, {1e300},
      {1e-300}, {5e-324}, {123.456}, {0.0}, {-1.0}, {kInf}, {kNaN}}},
    {"sin", 1, 1, [](double x, double) { return std::sin(x); },
     {{0.0}, {-0.0}, {0.5}, {1.0}, {-1.0}, {kPi}, {kPi / 2}, {2 * kPi}, {3.0}, {10.0},
      {-100.0}, {1e-8}, {355.0}, {1e6}, {1e9}, {22.0}, {kInf}, {kNaN}}},
    {"cos", 1, 1, [](double x, double) { return std::cos(x); },
     {{0.0}, {0.5}, {1.0}, {-1.0}, {kPi}, {kPi / 2}, {2 * kPi}, {3.0}, {10.0}, {-100.0},
      {1e-8}, {355.0}, {1e6}, {1e9}, {kInf}, {kNaN}}},
    {"pow", 2, 1, [](double x, double y) { return std::pow(x, y); },
     {{2.0, 10.0},  {2.0, 0.5},     {10.0, -3.0}, {-2.0, 3.0},   {-2.0, 2.0},  {-8.0, 1.0 / 3},
      {0.0, 5.0},   {0.0, -1.0},    {-0.0, -1.0}, {-0.0, 3.0},   {1.0, kNaN},  {kNaN, 0.0},
      {1.5, 100.0}, {0.9, 1000.0},  {3.7, -2.2},  {2.0, 1023.5}, {2.0, -1074}, {10.0, 308.0},
      {10.0, 400.0}, {-1.0, kInf},  {0.5, kInf},  {2.0, -kInf},  {kInf, -1.0}, {-kInf, 3.0},
      {1.0000001, 1e7}, {7.0, 0.0}, {123.456, 1.5}}},
    {"atan2", 2, 1, [](double y, double x) { return std::atan2(y, x); },
     {{1.0, 1.0},   {1.0, -1.0},   {-1.0, -1.0}, {-1.0, 1.0}, {0.0, -0.0}, {-0.0, -0.0},
      {0.0, 0.0},   {1.0, 0.0},    {-1.0, 0.0},  {1e-300, 1e300}, {3.0, 4.0}, {kInf, kInf},
      {kNaN, 1.0},  {0.5, -2.0}}},
};

// Every row's result r printed with 100 decimals, which gives the double back when |r| is not
// tiny; r times 2^1000 the same way for a tiny r; and whether r has its sign bit (as the sign
// of atan2(r, -1)).
TEST(LibraryMath, FunctionsAgainstTheCLibrary) {
    std::string source = "start [\n    let float r = 0.0:\n";
    for (const MathCase& c : kMath) {
        for (const std::vector<double>& a : c.args) {
            std::string call = std::string(c.name) + "(" + literal(a[0]) +
                               (c.arity == 2 ? ", " + literal(a[1]) : "") + ")";
            // The result is stored first, so that all three printed fields describe the same
            // value.
            source += "    r = " + call + ":\n";
            // Comparing r with 0.0 could not tell the zeros apart, but atan2(-0.0, -1.0) is -pi
            // and atan2(0.0, -1.0) is +pi. The scaled field may overflow for a large r; it is read
            // only for tiny ones.
            source += "    kplog(format_float(r, 100), format_float(r * " +
                      literal(std::ldexp(1.0, 1000)) + ", 100), atan2(r, -1.0) < 0.0):\n";
        }
    }
    source += "]\n";
    Outcome r = run_both_ways(source);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::vector<std::string> lines = lines_of(r.out);
    // Index of the output line for the current row. It stays in step because these loops nest and
    // run exactly as those that wrote the program.
    std::size_t at = 0;
    for (const MathCase& c : kMath) {
        for (const std::vector<double>& a : c.args) {
            // Stops the test if output is short, before lines[at] would read past the end.
            ASSERT_LT(at, lines.size());
            std::istringstream fields(lines[at]);
            std::string plain, scaled, negative;
            fields >> plain >> scaled >> negative;
            double got = std::strtod(plain.c_str(), nullptr);
            // With 100 decimals, 1e-300 prints as all zeros, while 1e-300 * 2^1000 is about 10.7
            // and keeps its digits. Scaling by a power of two is exact both ways here: even 5e-324
            // becomes the ordinary double 2^-74.
            if (std::fabs(got) < 1e-30) got = std::ldexp(std::strtod(scaled.c_str(), nullptr), -1000);
            // format_float drops the sign of a negative zero, so it is put back from the third
            // field.
            if (got == 0 && negative == "1") got = -0.0;
            if (plain == "nan") got = kNaN;
            double want = c.reference(a[0], c.arity == 2 ? a[1] : 0.0);
            EXPECT_LE(ulps_apart(got, want), c.ulps)
                << c.name << "(" << literal(a[0]) << (c.arity == 2 ? ", " + literal(a[1]) : "")
                << ") gave " << lines[at] << ", the C library " << want;
            // the sign of a zero result too
            if (got == 0 && want == 0) {
                // Needed beside the distance check, which counts -0.0 and 0.0 as equal.
                EXPECT_EQ(std::signbit(got), std::signbit(want)) << c.name;
            }
            ++at;
        }
    }
}

// Integers, and numbers held in an any variable, must be converted to float before the call:
// sqrt(v) with v = 9 gives 3. Infinity must not count as NaN, and atan2(0, -1) must equal pi()
// exactly.
TEST(LibraryMath, PiIsNanAndIntArguments) {
    Outcome r = run_both_ways(
        "start [\n"
        "    kplog(format_float(pi(), 20), is_nan(sqrt(-1.0)), is_nan(1.0 / 3.0), is_nan(1e308 * 10.0)):\n"
        "    let any v = 9:\n"
        "    let any w = 2.25:\n"
        "    kplog(sqrt(16), pow(2, 3), sqrt(v), sqrt(w), atan2(0, -1) == pi()):\n"
        "]\n");
    EXPECT_EQ(r.out, crlf({"3.14159265358979311600 1 0 0", "4 8 3 1.5 1"})) << r.err;
}

// format_float against printf's %.*f, except that a negative zero has no sign, as in kplog.
TEST(LibraryMath, FormatFloatIsExactlyRounded) {
    struct Row {
        double x;
        int digits;
    };
    // 0.125 and 2.5 are exact ties at their digit counts, whereas 1.005 is stored slightly below
    // its decimal form and rounds to 1.00. The digit counts -5 and 1000 lie outside the accepted
    // range.
    const std::vector<Row> rows = {
        {2500238345.9441666, 6}, {0.125, 2},  {0.375, 2},     {2.5, 0},     {3.5, 0},
        {-2.5, 0},               {1.005, 2},  {0.1, 20},      {1.0 / 3, 17}, {-0.001, 2},
        {-0.0, 3},               {0.0, 0},    {9.995, 2},     {999.9996, 3}, {1e22, 1},
        {1.7976931348623157e308, 2},          {5e-324, 100},  {123.456, 0}, {-7.0, 4},
        {0.5, 0},                {1.5, 0},    {2.675, 2},     {1e-7, 6},    {-1e-7, 6},
        {4503599627370495.5, 0}, {18446744073709551616.0, 3}, {0.3, -5},    {0.3, 1000},
    };
    std::string source = "start [\n";
    for (const Row& row : rows) {
        source += "    kplog(format_float(" + literal(row.x) + ", " + std::to_string(row.digits) +
                  ")):\n";
    }
    source += "    kplog(format_float(1e308 * 10.0, 2), format_float(-1e308 * 10.0, 2), "
              "format_float(sqrt(-1.0), 2)):\n]\n";
    Outcome r = run_both_ways(source);
    std::string expected;
    for (const Row& row : rows) {
        // Digit counts are clamped to 0 through 100, so the row with -5 expects no decimals and
        // the one with 1000 expects a hundred.
        int digits = row.digits < 0 ? 0 : row.digits > 100 ? 100 : row.digits;
        // Room for the longest case: the largest double has 309 digits before the point, and at
        // most 100 follow it.
        std::vector<char> buf(512);
        std::snprintf(buf.data(), buf.size(), "%.*f", digits, row.x);
        std::string want = buf.data();
        // The test is on the value, not on the printed text: -0.0 loses its minus, but -0.001 at
        // two digits is still expected as "-0.00".
        if (row.x == 0 && want.front() == '-') want.erase(0, 1);
        expected += want + "\r\n";
    }
    // Written out by hand, because C leaves printf some choice in how it spells infinities and
    // NaN.
    expected += "inf -inf nan\r\n";
    EXPECT_EQ(r.out, expected) << r.err;
}

// kplog writes at most six decimals, correctly rounded, without trailing zeros.
TEST(LibraryMath, PrintedFloatsAreCorrectlyRounded) {
    const std::vector<double> values = {
        2500238345.9441666, 0.1,  2.5, 3.0,        -0.5,       1e-7,     -1e-7,
        0.0000005,          1e22, 1e300 * 10,      123.4564995, 0.1234565, 9.9999995,
        4294967296.0000005, 1.0 / 3, -1234567.8901234};
    std::string source = "start [\n";
    for (double v : values) source += "    kplog(" + literal(v) + "):\n";
    source += "    kplog(-0.0, 1e308 * 10.0, 0.0 - 1e308 * 10.0):\n]\n";
    Outcome r = run_both_ways(source);
    std::string expected;
    for (double v : values) {
        std::vector<char> buf(512);
        std::snprintf(buf.data(), buf.size(), "%.6f", v);
        std::string want = buf.data();
        // %.6f always writes a point, so this cannot eat zeros of the whole part: 3.0 goes from
        // "3.000000" to "3." and then to "3". -1e-7 ends as "-0", keeping its sign, unlike the
        // zero in the last line of the program.
        want.erase(want.find_last_not_of('0') + 1);
        if (want.back() == '.') want.pop_back();
        expected += want + "\r\n";
    }
    expected += "0 inf -inf\r\n";
    EXPECT_EQ(r.out, expected) << r.err;
}

// Besides the spellings of an exponent, this checks that 1e-320, below the normal range, does not
// become zero, and that e and e2 still work as variable names.
TEST(LibraryMath, ExponentLiterals) {
    Outcome r = run_both_ways(
        "start [\n"
        "    kplog(1e5, 2.5e-3, 1E+10, 1.5E3, 3e0 + 1, -2e2, 1e-320 > 0.0):\n"
        "    let float e = 1e5:\n"
        "    let int e2 = 2:\n"
        "    kplog(e * e2):\n"
        "]\n");
    EXPECT_EQ(r.out, crlf({"100000 0.0025 10000000000 1500 4 -200 1", "200000"})) << r.err;
}

}  // namespace
}  // namespace kelpa::test
