// The bit built-ins on 64-bit ints, built through kpfold and straight from kplower (as
// KELPA_OPT=0 builds): every row against the host's own arithmetic on the same words, shift
// counts outside 0..63 included (every bit shifted out).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/e2e/library_programs.h"

namespace kelpa::test {
namespace {

std::string text(std::int64_t v) {
    // the smallest int has no literal of its own
    if (v == INT64_MIN) return "(-9223372036854775807 - 1)";
    std::string digits = std::to_string(v);
    return v < 0 ? std::string("(").append(digits).append(")") : digits;
}

std::int64_t shift_left(std::int64_t x, std::int64_t n) {
    return n < 0 || n > 63 ? 0 : static_cast<std::int64_t>(static_cast<std::uint64_t>(x) << n);
}
std::int64_t shift_right(std::int64_t x, std::int64_t n) {
    return x >> (n < 0 || n > 63 ? 63 : n);
}
std::int64_t shift_right_unsigned(std::int64_t x, std::int64_t n) {
    return n < 0 || n > 63 ? 0 : static_cast<std::int64_t>(static_cast<std::uint64_t>(x) >> n);
}

TEST(LibraryBits, AgainstTheHostsArithmetic) {
    const std::vector<std::int64_t> words = {0, 1, -1, 0x5A5A, -12345, INT64_MAX, INT64_MIN,
                                             0x0123456789ABCDEF};
    const std::vector<std::int64_t> counts = {0, 1, 7, 63, 64, 65, -1, 1000, INT64_MIN};
    std::string source = "start [\n";
    std::string expected;
    for (std::int64_t a : words) {
        for (std::int64_t b : words) {
            source += "    kplog(bit_and(" + text(a) + ", " + text(b) + "), bit_or(" + text(a) +
                      ", " + text(b) + "), bit_xor(" + text(a) + ", " + text(b) + ")):\n";
            expected += std::to_string(a & b) + " " + std::to_string(a | b) + " " +
                        std::to_string(a ^ b) + "\r\n";
        }
        source += "    kplog(bit_not(" + text(a) + ")):\n";
        expected += std::to_string(~a) + "\r\n";
        for (std::int64_t n : counts) {
            source += "    kplog(shift_left(" + text(a) + ", " + text(n) + "), shift_right(" +
                      text(a) + ", " + text(n) + "), shift_right_unsigned(" + text(a) + ", " +
                      text(n) + ")):\n";
            expected += std::to_string(shift_left(a, n)) + " " + std::to_string(shift_right(a, n)) +
                        " " + std::to_string(shift_right_unsigned(a, n)) + "\r\n";
        }
    }
    source += "]\n";
    Outcome r = run_both_ways(source);
    EXPECT_EQ(r.out, expected) << r.err;
}

}  // namespace
}  // namespace kelpa::test
