#include "fold/fold.h"

#include <gtest/gtest.h>

#include <sstream>

namespace kelpa::fold {
namespace {

std::string folded(std::string_view ir) {
    std::ostringstream out;
    fold_program(ir, out);
    return out.str();
}

// Whatever line ends the input has, the output is the same program with CR LF after every
// line; blank lines go, and STR operands keep their spaces and escapes byte for byte.
TEST(FoldTest, CopiesTheProgramWithNormalLineEnds) {
    std::string expected =
        "fn f int\r\nparam int a\r\nLOAD a\r\nRET\r\nRETN\r\nend\r\n"
        "main\r\nSTR  two  spaces \\\\n \"q\"\r\nLOG info 1\r\n.L0\r\nHALT\r\nend\r\n";
    EXPECT_EQ(folded(expected), expected);
    EXPECT_EQ(folded("fn f int\nparam int a\n\nLOAD a\r\nRET\nRETN\nend\n\r\nmain\n"
                     "STR  two  spaces \\\\n \"q\"\nLOG info 1\n.L0\nHALT\nend"),
              expected);
    EXPECT_EQ(folded(""), "");
}

}  // namespace
}  // namespace kelpa::fold
