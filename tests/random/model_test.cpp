// The model decides what every random program must print, so its own rules are checked here
// against the runtime's documented behaviour, without building anything.
#include "tests/random/model.h"

#include <gtest/gtest.h>

#include "tests/random/generate.h"

namespace kprandom {
namespace {

// The cases pin the format: at most six decimals, no trailing zeros and no exponent. A negative
// value rounded to zero keeps its sign ("-0"), while -0.0 itself prints "0".
TEST(FloatText, MatchesTheRuntimesFormat) {
    struct Case {
        double value;
        const char* text;
    };
    for (const Case& c : std::vector<Case>{{2.5, "2.5"},
                                           {3.0, "3"},
                                           {0.125, "0.125"},
                                           {1.0 / 3.0, "0.333333"},
                                           {2.0 / 3.0, "0.666667"},
                                           {-1.25, "-1.25"},
                                           {0.0000004, "0"},
                                           {-0.0000004, "-0"},
                                           {-0.0, "0"},
                                           {0.0000005, "0"},
                                           {0.0000015, "0.000002"},
                                           {1e12, "1000000000000"},
                                           // correctly rounded where x * 10^6 rounds wrong
                                           {2500238345.9441666, "2500238345.944167"}}) {
        EXPECT_EQ(float_text(c.value), c.text) << c.value;
    }
    // 1e12 still has a settled form and 1e13 has none, so the model must refuse it instead of
    // guessing.
    EXPECT_THROW(float_text(1e13), Reject);
}

// Runs `main` as a program's main block and gives what it printed.
std::string run_main(const Block& main) {
    // The model takes a pointer to the program, so p is declared first and outlives it. It stays
    // empty because the statements go straight to run().
    Program p;
    Model m(&p, ModelLimits{});
    for (const Stmt& s : main) m.run(s);
    // Standard output comes first and errors after it, whatever order they were written in. A
    // block that prints nothing gives just "exit 0".
    return m.out() + m.err() + "exit " + std::to_string(m.exit_code());
}

// v must not be negative, since an IntLit never is; negative numbers are wrapped in neg().
ExprP lit(std::int64_t v) {
    Expr e;
    e.op = Op::IntLit;
    e.i = v;
    return std::make_shared<const Expr>(e);
}

ExprP neg(ExprP a) {
    Expr e;
    e.op = Op::Neg;
    e.a = {std::move(a)};
    return std::make_shared<const Expr>(e);
}

ExprP bin(const char* op, ExprP a, ExprP b) {
    Expr e;
    e.op = Op::Bin;
    e.s = op;
    e.a = {std::move(a), std::move(b)};
    return std::make_shared<const Expr>(e);
}

Stmt log(std::vector<ExprP> args) {
    Stmt s;
    s.op = St::Log;
    s.args = std::move(args);
    return s;
}

// Division truncates toward zero and the remainder takes the dividend's sign: -7 / 2 is -3 and -7
// % 2 is -1, as -3 * 2 - 1 = -7. Results past the 64-bit range wrap around.
TEST(Model, IntegerDivisionAsTheRuntimeDoesIt) {
    // 9223372036854775808 does not fit a signed 64-bit literal, so the smallest integer is made as
    // -9223372036854775807 - 1.
    ExprP smallest = bin("-", neg(lit(9223372036854775807)), lit(1));
    Block main = {
        log({bin("/", neg(lit(7)), lit(2)), bin("%", neg(lit(7)), lit(2)),
             bin("%", lit(7), neg(lit(2))), bin("/", smallest, neg(lit(1))),
             bin("%", smallest, neg(lit(1))), bin("+", lit(9223372036854775807), lit(1))}),
        log({bin("/", lit(1), lit(0))})};
    EXPECT_EQ(run_main(main),
              "-3 -1 1 -9223372036854775808 0 -9223372036854775808\r\n"
              "runtime error: division by zero\r\nexit 1");
}

// The remainder by zero leaves the try block, so 2 is not printed and the catch block logs the
// message with its "runtime error: " prefix. Being caught, the error leaves the exit code at 0.
TEST(Model, CaughtErrorsLeaveTheirMessage) {
    Stmt t;
    t.op = St::Try;
    Expr last;
    last.op = Op::Builtin;
    last.s = "lasterror";
    t.blocks = {{log({lit(1)}), log({bin("%", lit(1), lit(0))}), log({lit(2)})},
                {log({std::make_shared<const Expr>(last)})}};
    EXPECT_EQ(run_main({t}), "1\r\nruntime error: division by zero\r\nexit 0");
}

TEST(Generate, TheSameSeedGivesTheSameProgram) {
    Features f;
    Generated a = generate(42, f, 40);
    Generated b = generate(42, f, 40);
    EXPECT_EQ(a.source, b.source);
    EXPECT_EQ(a.out, b.out);
    // Without a minimum length, two nearly empty programs would pass the equality checks above.
    EXPECT_GT(a.lines, 10);
    EXPECT_NE(generate(43, f, 40).source, a.source);
}

}  // namespace
}  // namespace kprandom
