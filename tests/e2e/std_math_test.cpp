// std.kp through real programs: integer arithmetic and the random-number generator, whose
// sequence must be the same on every run and after every seed_random with the same value.
#include <gtest/gtest.h>

#include "tests/e2e/std_programs.h"

namespace kelpa::test {
namespace {

// Pins the edge results of the integer functions. An exponent of zero or below gives 1, even for
// base 0; isqrt rounds down and answers 0 for a negative number; gcd and lcm drop the signs of
// their operands, and lcm is 0 when either operand is 0.
TEST(StdMath, PowersRootsAndDivisors) {
    // The largest isqrt row has an exact border: 3037000499 squared is 9223372030926249001, which
    // still fits in 64 signed bits, while 3037000500 squared does not, so a root search that
    // squares its guesses must not rely on that product. The lowest integer is written as
    // -9223372036854775807 - 1 because its positive counterpart has no 64-bit signed form; it is
    // -2^63, so its only prime factor is 2 and its gcd with 6 is 2.
    expect_lines("", {
                         {"int_pow(2, 10)", "1024"},
                         {"int_pow(5, 0)", "1"},
                         {"int_pow(2, -1)", "1"},
                         {"int_pow(0, 0)", "1"},
                         {"int_pow(0, 5)", "0"},
                         {"int_pow(-3, 3)", "-27"},
                         {"int_pow(10, 18)", "1000000000000000000"},
                         {"int_pow(2, 63)", "-9223372036854775808"},  // products wrap
                         {"int_pow(2, 64)", "0"},
                         {"int_pow(1, 1000000000)", "1"},
                         {"isqrt(15)", "3"},
                         {"isqrt(16)", "4"},
                         {"isqrt(0)", "0"},
                         {"isqrt(-5)", "0"},
                         {"isqrt(1)", "1"},
                         {"isqrt(2)", "1"},
                         {"isqrt(3)", "1"},
                         {"isqrt(99)", "9"},
                         {"isqrt(1000000000000)", "1000000"},
                         {"isqrt(9223372036854775807)", "3037000499"},  // no wrap at the top
                         {"gcd(-12, 18)", "6"},
                         {"gcd(0, 0)", "0"},
                         {"gcd(0, 5)", "5"},
                         {"gcd(7, 0)", "7"},
                         {"gcd(17, 5)", "1"},
                         {"gcd(-4, -6)", "2"},
                         {"gcd(6, -9223372036854775807 - 1)", "2"},
                         {"lcm(4, 6)", "12"},
                         {"lcm(0, 5)", "0"},
                         {"lcm(5, 0)", "0"},
                         {"lcm(-4, 6)", "12"},
                         {"lcm(21, 6)", "42"},
                         {"lcm(3000000000, 2000000000)", "6000000000"},  // divides first
                     });
}

// The composites 9 and 25 are squares of primes, so trial division that stopped just short of the
// root would call them prime. Numbers below 2 are not prime, negative ones included.
TEST(StdMath, PrimesClampAndSign) {
    // 2147483647 is 2^31 - 1, a prime, and 2147483649 is 3 * 715827883, so the pair checks values
    // on both sides of the 32-bit signed limit. In the swapped-bounds row, 5 is below the lower
    // bound 10 and gives 10 before the upper bound 0 matters.
    expect_lines("", {
                         {"is_prime(1)", "0"},
                         {"is_prime(2)", "1"},
                         {"is_prime(3)", "1"},
                         {"is_prime(4)", "0"},
                         {"is_prime(9)", "0"},
                         {"is_prime(25)", "0"},
                         {"is_prime(97)", "1"},
                         {"is_prime(0)", "0"},
                         {"is_prime(-7)", "0"},
                         {"is_prime(7919)", "1"},
                         {"is_prime(2147483647)", "1"},
                         {"is_prime(2147483649)", "0"},
                         {"clamp(5, 10, 0)", "10"},  // the lower bound is tested first
                         {"clamp(5, 0, 10)", "5"},
                         {"clamp(-1, 0, 10)", "0"},
                         {"clamp(11, 0, 10)", "10"},
                         {"clamp(10, 0, 10)", "10"},
                         {"sign(5)", "1"},
                         {"sign(-5)", "-1"},
                         {"sign(0)", "0"},
                         {"sign(-9223372036854775807 - 1)", "-1"},
                     });
}

// The expected numbers follow from state = state * 1664525 + 1013904223 (wrapping), starting
// at 2463534242, each result being the state's absolute value.
TEST(StdMath, RandomSequenceIsReproducible) {
    // The rows share one generator state and run in order, so moving, adding or removing a draw
    // changes the numbers after it up to the next seed_random. A seed is stepped before it is
    // returned: 7 * 1664525 + 1013904223 = 1025555898. From that draw random_range(-10, 10) takes
    // the remainder by 20, 18, and adds -10 to give 8; random_bit takes the remainder by 2, 0;
    // random_percent takes it by 101, 80.
    expect_lines("", {
                         {"random_state", "2463534242"},  // set where the use directive stands
                         {"next_random()", "4100615348069273"},
                         {"next_random()", "281454973486446628"},
                         {"next_random()", "3119497472895015629"},
                         {"seed_random(7)", "0"},
                         {"next_random()", "1025555898"},
                         {"next_random()", "1707064445022673"},
                         {"seed_random(7)", "0"},
                         {"next_random()", "1025555898"},  // the same seed, the same sequence
                         {"seed_random(-5)", "0"},
                         {"next_random()", "1005581598"},
                         {"random_range(5, 5)", "5"},  // empty ranges give lo, drawing nothing
                         {"random_range(9, 3)", "9"},
                         {"next_random()", "1673816723315173"},
                         {"seed_random(7)", "0"},
                         {"random_range(-10, 10)", "8"},
                         {"random_range(-10, 10)", "3"},
                         {"random_range(-10, 10)", "-6"},
                         {"seed_random(7)", "0"},
                         {"random_bit()", "0"},
                         {"random_bit()", "1"},
                         {"seed_random(7)", "0"},
                         {"random_percent()", "80"},
                         {"random_percent()", "32"},
                         {"random_percent()", "48"},
                         {"random_percent()", "95"},
                     });
}

// Many draws stay inside their ranges (a check of the modulo arithmetic on large states).
TEST(StdMath, RandomValuesStayInRange) {
    // The bounds differ: random_range leaves out its upper end, so 4 is already wrong, while
    // random_percent may return 100. The test for a negative next_random matters because the
    // absolute value of the lowest 64-bit integer wraps back to itself. A pass adds at most one to
    // bad, however many of its values are wrong.
    expect_lines(R"(
    let int bad = 0:
    loop 2000 [
        let int r = random_range(-3, 4):
        let int p = random_percent():
        let int b = random_bit():
        when r < -3 or r >= 4 or p < 0 or p > 100 or b < 0 or b > 1 or next_random() < 0 [
            bad = bad + 1:
        ]
    ]
    )",
                 {{"bad", "0"}});
}

}  // namespace
}  // namespace kelpa::test
