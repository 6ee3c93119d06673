// Texts compared with short literals: the optimized build compares the bytes in line, reading
// no byte past either text's end. Built both ways, the answers must agree with each other and
// with the table.
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/library_programs.h"

namespace kelpa::test {
namespace {

TEST(TextCompare, ShortLiteralsByteByByte) {
    // Each row: one text against literals of 0, 1, 2 and 8 bytes, one of 9 (longer than the
    // bytes compared in line), one with an escape and one of two UTF-8 bytes; "==" then "!=".
    const std::string program =
        "fn row(text a) -> text [\n"
        "    let text r = \"\":\n"
        "    when a == \"\" [ r = r + \"e\": ] when a == \"A\" [ r = r + \"1\": ]\n"
        "    when a == \"AB\" [ r = r + \"2\": ] when a == \"abcdefgh\" [ r = r + \"8\": ]\n"
        "    when a == \"abcdefghi\" [ r = r + \"9\": ] when a == \"q\\\"\" [ r = r + \"q\": ]\n"
        "    when a == \"\xc3\xa9\" [ r = r + \"u\": ] when a != \"AB\" [ r = r + \"n\": ]\n"
        "    give \"[\" + r + \"]\":\n"
        "]\n"
        "start [\n"
        "    kplog(row(\"\"), row(\"A\"), row(\"AB\"), row(\"ABC\"), row(\"B\"), row(\"a\")):\n"
        "    kplog(row(\"abcdefgh\"), row(\"abcdefg\"), row(\"abcdefghi\"), row(\"abcdefgh!\")):\n"
        "    kplog(row(\"q\\\"\"), row(\"q\"), row(\"\xc3\xa9\"), row(\"\xc3\")):\n"
        "]\n";
    Outcome out = run_both_ways(program);
    EXPECT_EQ(out.out, crlf({"[en] [1n] [2] [n] [n] [n]", "[8n] [n] [9n] [n]", "[qn] [n] [un] [n]"}));
    EXPECT_EQ(out.exit_code, 0) << out.err;
}

}  // namespace
}  // namespace kelpa::test
