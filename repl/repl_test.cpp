#include <gtest/gtest.h>

#include "repl/kelpa.h"

namespace kelpa::repl {
namespace {

std::vector<std::string> lines_of(std::initializer_list<std::string_view> reads) {
    InputLines input;
    for (std::string_view bytes : reads) take_read(input, bytes);
    return {input.pending.begin(), input.pending.end()};
}

using Lines = std::vector<std::string>;

TEST(InputTest, ReadsBecomeTrimmedLines) {
    // One read from a pipe may hold several lines.
    EXPECT_EQ(lines_of({"a:\r\n  b  \r\n\r\nc\n"}), (Lines{"a:", "b", "", "c"}));
    // A typed line ends with its line feed; an unfinished line waits for the rest.
    EXPECT_EQ(lines_of({"let x = 1:\n", "x"}), (Lines{"let x = 1:"}));
    EXPECT_EQ(lines_of({"kplog(\"ab", "cd\"):\nx\n"}), (Lines{"kplog(\"abcd\"):", "x"}));
    // The end of input finishes an unfinished line, then gives empty lines.
    EXPECT_EQ(lines_of({"x", "", ""}), (Lines{"x", ""}));
    EXPECT_EQ(lines_of({"", "", ""}), (Lines{"", "", ""}));
}

TEST(InputTest, ByteOrderMarkOnlyAtTheStart) {
    EXPECT_EQ(lines_of({"\xEF\xBB\xBF.help\n"}), (Lines{".help"}));
    EXPECT_EQ(lines_of({"\xEF\xBB\xBF", ".help\n"}), (Lines{".help"}));
    EXPECT_EQ(lines_of({"a\n", "\xEF\xBB\xBFx\n"}), (Lines{"a", "\xEF\xBB\xBFx"}));
}

}  // namespace
}  // namespace kelpa::repl
