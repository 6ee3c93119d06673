// The length of a text and its one-byte pieces, whatever made the text: the runtime keeps the
// lengths of long heap texts it has measured, so every row measures each text twice and indexes
// its last byte and the first byte past its end. Under forced collections blocks freed by the
// collector come back as texts of other lengths at the same addresses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/std_programs.h"

namespace kelpa::test {
namespace {

struct LengthCase {
    const char* name;
    std::string program;
    std::string out;
    std::vector<std::string> args = {};
    std::string input = "";
    EnvVars env = {};
};

void PrintTo(const LengthCase& c, std::ostream* os) {
    *os << c.name;
}

// longer(s, n): s repeated up to exactly n bytes; show(name, s): the name, the length twice, the
// last byte and what indexing one past the end gives.
const std::string kShow =
    "use \"std.kp\":\n"
    "fn longer(text s, int n) -> text [ let text r = s: loop while len(r) < n [ r = r + r: ] "
    "give sub(r, 0, n): ]\n"
    "fn show(text name, text s) [\n"
    "    let text last = \"\":\n"
    "    when len(s) > 0 [ last = s{len(s) - 1}: ]\n"
    "    let text past = \"\":\n"
    "    try [ past = s{len(s)}: ] catch [ past = lasterror(): ]\n"
    "    kplog(name, len(s), len(s), last, past):\n"
    "]\n";

const std::string kOob = "runtime error: index out of bounds";

std::string shown(const std::string& name, int length, const std::string& last) {
    std::string n = std::to_string(length);
    return name + " " + n + " " + n + " " + last + " " + kOob;
}

// Texts whose lengths change from round to round in one size class of the heap, each measured
// twice; `bad` counts the wrong lengths.
const std::string kReuse =
    "fn build(int n) -> text [ let text r = \"\": loop i in 1 to n step 1 [ r = r + \"x\": ] "
    "give r: ]\n"
    "start [\n"
    "    let text base = build(120):\n"
    "    let int bad = 0:\n"
    "    loop k in 1 to 1500 [\n"
    "        let int n = 96 + k * 7 % 16:\n"
    "        let text t = sub(base, 0, n):\n"
    "        when len(t) != n or len(t) != n [ bad = bad + 1: ]\n"
    "    ]\n"
    "    let int total = 0:\n"
    "    loop k in 1 to 60 [\n"
    "        let int n = 64 + k * 37 % 90:\n"
    "        let text t = build(n):\n"
    "        when len(t) != n or len(t) != n or t{n - 1} != \"x\" [ bad = bad + 1: ]\n"
    "        total = total + len(t):\n"
    "    ]\n"
    "    kplog(bad, total):\n"
    "]\n";

class TextLength : public ::testing::TestWithParam<LengthCase> {};

TEST_P(TextLength, IsRightForEveryText) {
    const LengthCase& c = GetParam();
    Workspace ws;
    Build build = build_kelpa(ws, c.program);
    ASSERT_TRUE(build.ok) << build.log;
    expect_outcome(run_exe(build.exe, c.args, c.input, ws.dir().string(), c.env),
                   Outcome{c.out, "", 0});
}

const EnvVars kStress = {{"KELPA_GC_STRESS", "1"}};

INSTANTIATE_TEST_SUITE_P(
    Sources, TextLength,
    ::testing::Values(
        LengthCase{
            "every_source",
            kShow + "start [\n"
                    "    show(\"literal\", \"01234567890123456789012345678901234567890123456789"
                    "01234567890123456789z\"):\n"
                    "    show(\"joined\", longer(\"ab\", 301) + \"!\"):\n"
                    "    show(\"totext\", totext(-1234567890123)):\n"
                    "    show(\"argv\", argv(0)):\n"
                    "    show(\"ask\", ask(\"\")):\n"
                    "    show(\"ask_short\", ask(\"\")):\n"
                    "    writefile(\"big.txt\", longer(\"xyz\", 5000) + \"q\"):\n"
                    "    show(\"readfile\", readfile(\"big.txt\")):\n"
                    "    let int h = file_open(\"big.txt\"):\n"
                    "    show(\"chunk\", file_read_chunk(h, 4000)):\n"
                    "    show(\"chunk_rest\", file_read_chunk(h, 4000)):\n"
                    "    file_close(h):\n"
                    "    show(\"getenv\", getenv(\"KELPA_LONG\")):\n"
                    "    let text s = longer(\"hello world \", 200):\n"
                    "    show(\"sub\", sub(s, 3, 150)):\n"
                    "    show(\"trim\", trim(\"   \" + s + \"   \")):\n"
                    "    show(\"upper\", upper(s)):\n"
                    "    show(\"replace\", replace(s, \"o\", \"00\")):\n"
                    "    show(\"split\", split(s, \" \"){2}):\n"
                    "    show(\"join\", join(split(s, \" \"), \"--\")):\n"
                    "    show(\"reverse\", reverse(s)):\n"
                    "    show(\"repeat\", repeat(\"abc\", 70)):\n"
                    "    show(\"empty\", sub(s, 10, 10)):\n"
                    "]\n",
            crlf({shown("literal", 71, "z"), shown("joined", 302, "!"), shown("totext", 14, "3"),
                  shown("argv", 100, "Z"), shown("ask", 300, "R"), shown("ask_short", 2, "k"),
                  shown("readfile", 5001, "q"), shown("chunk", 4000, "x"),
                  shown("chunk_rest", 1001, "q"), shown("getenv", 200, "!"), shown("sub", 147, " "),
                  shown("trim", 200, "o"), shown("upper", 200, "O"), shown("replace", 234, "0"),
                  shown("split", 5, "o"), shown("join", 233, "o"), shown("reverse", 200, "h"),
                  shown("repeat", 210, "c"), "empty 0 0  " + kOob}),
            {std::string(99, 'A') + "Z"},
            std::string(299, 'r') + "R\nok\n",
            {{"KELPA_LONG", std::string(199, 'L') + "!"}}},
        // One-byte texts: every byte value through chr, ord and indexing, equal by content to
        // the same byte made any other way; chr(0) and the low byte of a bigger number.
        LengthCase{"one_byte_texts",
                   "start [\n"
                   "    let text all = \"\":\n"
                   "    loop n in 1 to 255 [ all = all + chr(n): ]\n"
                   "    let int ok = 0:\n"
                   "    loop i in 0 to 254 [\n"
                   "        let text c = all{i}:\n"
                   "        when ord(c) == i + 1 and len(c) == 1 and c == chr(i + 1) and c == "
                   "sub(all, i, i + 1) [ ok = ok + 1: ]\n"
                   "    ]\n"
                   "    let text s = \"a\xc3\xa9"
                   "z\":\n"
                   "    kplog(len(all), ok, s{0} + s{0} + s{3}, s{0} == \"a\", s{1} == \"a\", "
                   "len(chr(0)), chr(0) == \"\", chr(256 + 66), ord(s{1}), ord(s{2})):\n"
                   "    let text joined = \"\":\n"
                   "    loop i in 0 to len(s) - 1 [ joined = joined + s{i}: ]\n"
                   "    kplog(joined == s, len(joined)):\n"
                   "]\n",
                   crlf({"255 255 aaz 1 0 0 1 B 195 169", "1 4"})},
        // Freed blocks come back as texts of other lengths; also without forced collections.
        LengthCase{"reused_blocks_collected_each_time", kReuse, crlf({"0 6570"}), {}, "", kStress},
        LengthCase{"reused_blocks", kReuse, crlf({"0 6570"})}),
    case_name);

}  // namespace
}  // namespace kelpa::test
