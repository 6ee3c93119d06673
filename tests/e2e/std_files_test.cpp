// std.kp through real programs: line files, the library's runtime errors, and the library as
// the checker sees it.
#include <gtest/gtest.h>

#include "tests/e2e/std_programs.h"

namespace kelpa::test {
namespace {

// Each test runs small programs and compares their output with exact text, and most also check the
// exit code or the files left behind. The Workspace is the meeting point: the test puts files in
// it, the program reads or writes them by relative name, and the test then reads the results back
// itself. One test runs nothing and scans the text of lib/std.kp instead. The last two start the
// separate tools and are skipped where these are not built.
TEST(StdFiles, ReadLinesSplitsAtLineFeeds) {
    Workspace ws;
    // A final line feed starts one more, empty line, hence three items here. Only the line feed
    // splits, so crlf.txt keeps its \r at the end of x, and an empty file is one empty line rather
    // than no lines.
    ws.write("two.txt", "a\nb\n");
    ws.write("crlf.txt", "x\r\ny");
    ws.write("empty.txt", "");
    expect_lines(ws, "",
                 {
                     {R"(show_list(read_lines("two.txt")))", "3:[a][b][]"},
                     {R"(show_list(read_lines("crlf.txt")))", "2:[x\r][y]"},
                     {R"(show_list(read_lines("empty.txt")))", "1:[]"},
                 });
}

TEST(StdFiles, WriteLinesJoinsWithoutAFinalLineFeed) {
    Workspace ws;
    // Longer than its replacement, so that a write which failed to cut the old content off would
    // leave a tail after "new".
    ws.write("old.txt", "something much longer than what replaces it\n");
    // The last row reads what the first one wrote, so the rows must run in this order.
    expect_lines(ws, "",
                 {
                     {R"(write_lines({"one", "two"}, "out.txt"))", "1"},
                     {R"(write_lines({}, "none.txt"))", "1"},
                     {R"(write_lines({"new"}, "old.txt"))", "1"},
                     {R"(show_list(read_lines("out.txt")))", "2:[one][two]"},
                 });
    EXPECT_EQ(platform::read_file(ws.path("out.txt")), "one\ntwo");
    EXPECT_EQ(platform::read_file(ws.path("none.txt")), "");
    EXPECT_EQ(platform::read_file(ws.path("old.txt")), "new");
}

TEST(StdFiles, MissingFilesRaiseTheRuntimeError) {
    Workspace ws;
    // Both texts start as "nothing", so a call that raises no error shows up as a wrong line. The
    // second path fails because its folder does not exist.
    expect_lines(ws, R"(
    let text caught = "nothing":
    try [
        read_lines("no_such_file.txt"):
    ] catch [
        caught = lasterror():
    ]
    let text caught2 = "nothing":
    try [
        write_lines({"a"}, "no_such_dir/out.txt"):
    ] catch [
        caught2 = lasterror():
    ]
    )",
                 {
                     {"caught", "runtime error: cannot open file"},
                     {"caught2", "runtime error: cannot open file"},
                 });

    // Without a try, the same message goes to the error output and the program ends with exit code
    // 1.
    Outcome r = run_kelpa(ws, "use \"std.kp\":\nstart [\n    read_lines(\"missing.txt\"):\n]\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, crlf({"runtime error: cannot open file"}));
    EXPECT_EQ(r.exit_code, 1);
}

// Programs get the functions in the documented order, after the one global, and nothing else
// that could clash with their own names.
TEST(StdFiles, DeclaresItsGlobalAndFortyNineFunctionsInOrder) {
    auto source = platform::read_file(std::string(KELPA_SOURCE_DIR) + "/lib/std.kp");
    ASSERT_TRUE(source);
    std::vector<std::string> names;
    // If the line is missing, find gives npos, the largest value, so the EXPECT_LT below fails in
    // that case too.
    std::size_t global = source->find("\nlet int random_state = 2463534242:\n");
    for (std::size_t at = source->find("\nfn "); at != std::string::npos;
         at = source->find("\nfn ", at + 1)) {
        // "\nfn " is four characters long: with at = 100 and "trim" as the name, the parenthesis
        // is at 108 and the length is 108 - 100 - 4 = 4.
        names.push_back(source->substr(at + 4, source->find('(', at) - at - 4));
    }
    EXPECT_LT(global, source->find("\nfn "));
    const std::vector<std::string> expected = {
        "is_space",   "is_upper",       "is_lower",      "is_alpha",      "is_digit",
        "is_alnum",   "trim_left",      "trim_right",    "trim",          "upper",
        "lower",      "index_of",       "starts_with",   "ends_with",     "contains",
        "replace",    "split",          "join",          "repeat",        "count",
        "reverse",    "pad_left",       "pad_right",     "text_less",     "text_greater",
        "text_equal", "new_list",       "list_contains", "list_index_of", "list_reverse",
        "list_slice", "list_remove_at", "list_concat",   "sort_texts",    "sort_ints",
        "int_pow",    "isqrt",          "gcd",           "lcm",           "is_prime",
        "clamp",      "sign",           "seed_random",   "next_random",   "random_range",
        "random_bit", "random_percent", "read_lines",    "write_lines"};
    // Compares order and count as well, so any function added to std.kp at the start of a line,
    // even a helper, must also be entered in the list above.
    EXPECT_EQ(names, expected);
}

// The libraries must pass the checker without a diagnostic, so that every program that uses
// them can be built by kelpac.
TEST(StdFiles, LibrariesPassTheChecker) {
    if (!tool_built("kpverify")) GTEST_SKIP() << "kpverify is not built yet";
    Workspace ws;
    std::string src = ws.write("uses.kp",
                               "use \"std.kp\":\nuse \"kelpaweb.kp\":\nstart [\n"
                               "    kplog(trim(\"  ok  \")):\n]\n");
    Outcome r = run_tool("kpverify", src + "\n", {}, ws.dir().string());
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("--- check done: 0 error(s) ---"), std::string::npos) << r.out;
    EXPECT_EQ(r.exit_code, 0);
}

// The way users run programs: kelpa in a folder of their own, which holds no std.kp, so the
// library comes from beside the tools.
TEST(StdFiles, KelpaRunsAProgramUsingTheLibraryFromAnyFolder) {
    if (!tool_built("kelpa")) GTEST_SKIP() << "kelpa is not built yet";
    Workspace ws;
    std::string src = ws.write("words.kp", R"(use "std.kp":
start [
    kplog(join(sort_texts(split(argv(0), ",")), " < ")):
]
)");
    // Upper case sorts first in byte order ("F" is 70, "a" is 97), so Fig comes before apple.
    Outcome r = run_tool("kelpa", "", {src, "pear,Fig,apple"}, ws.dir().string());
    EXPECT_EQ(r.out, crlf({"Fig < apple < pear"}));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exit_code, 0);
}

}  // namespace
}  // namespace kelpa::test
