// The REPL end to end: transcripts fed on standard input. The stand-in IR generator of
// driver_toolbox.h turns each line of the session program into a printed line, so the
// transcript shows exactly what every line's program holds.
#include <gtest/gtest.h>

#include "tests/e2e/driver_toolbox.h"

namespace kelpa::test {
namespace {

const std::string kBanner = crlf(
    {"Kelpa v1.0.0 \xE2\x80\x94 interactive REPL", "Type \".help\" for more information.", ""});
const std::string kHelp = crlf({
    "End a line with ':' to run it as a statement, e.g.:",
    "    let text m = \"hello world\": kplog(m):",
    "Leave off the trailing ':' to evaluate and print an expression, e.g.:",
    "    m",
    "",
    "Commands:",
    "  .clear    forget all variables/state from this session",
    "  .exit     quit the REPL",
});
const std::string kNotSaved = crlf({"  (not saved to session state \xE2\x80\x94 fix and retry)"});

struct Transcript {
    const char* name;
    std::string input;
    std::string out;
    std::string err;
};

void PrintTo(const Transcript& c, std::ostream* os) {
    *os << c.name;
}

class KelpaRepl : public ::testing::TestWithParam<Transcript> {};

TEST_P(KelpaRepl, Transcript) {
    const Transcript& c = GetParam();
    Toolbox box;
    Outcome r = box.kelpa({}, c.input);
    EXPECT_EQ(r.out, kBanner + c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.exit_code, 0);
    // The session's files go with the session.
    EXPECT_TRUE(std::filesystem::is_empty(box.temp() + "/kelpa_repl"));
    EXPECT_EQ(build_files(box), std::vector<std::string>{});
}

const std::string kLong = "kplog(\"" + std::string(300, 'x') + "\"):";

INSTANTIATE_TEST_SUITE_P(
    Repl, KelpaRepl,
    ::testing::Values(
        // A statement runs once: later programs only declare the variables it declared (their
        // values come from the session's state). An expression is printed through printout
        // and kplog, its typed lines kept as they are; a failing line changes nothing; .clear
        // forgets everything; a command in capitals is an expression; the end of input ends
        // the loop.
        Transcript{"session", "let text m = \"hi\":\nm\nm oops\nlet int n = 2:\n.clear\nm\n.EXIT\n",
                   "kelpa> let text m = \"hi\":\r\n"
                   "let text m:\r\nprintout(\"=> \"): kplog(\r\nm\r\n):\r\n"
                   "[kelpac] ERROR in 1/6  check (exit 1)\r\n" +
                       kNotSaved +
                       "let text m:\r\nlet int n = 2:\r\n"
                       "(session state cleared)\r\n"
                       "printout(\"=> \"): kplog(\r\nm\r\n):\r\n"
                       "printout(\"=> \"): kplog(\r\n.EXIT\r\n):\r\n"
                       "kelpa> kelpa> kelpa> Goodbye!\r\n",
                   "[err] [type error] oops near oops\n"},
        Transcript{"help_and_quit", "\xEF\xBB\xBF.help\n  .quit  \nnever:\n",
                   "kelpa> " + kHelp + "Goodbye!\r\n", ""},
        // Two empty lines do not end the loop; three in a row do, blanks counting as empty.
        Transcript{"three_empty_lines", "\n \nfirst:\n\t\n\n \nnever:\n",
                   "kelpa> first:\r\nGoodbye!\r\n", ""},
        // A comment line builds nothing and is not kept.
        Transcript{"comment_line", "// note to self\nfirst:\n.exit\n",
                   "kelpa> first:\r\nGoodbye!\r\n", ""},
        // A line longer than one read stays one line.
        Transcript{"long_line", kLong + "\n.exit\n", "kelpa> " + kLong + "\r\nGoodbye!\r\n", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KelpaReplFolder, RefusesAFolderThatIsALink) {
    Toolbox box;
    std::filesystem::create_directory(box.work("elsewhere"));
    std::filesystem::create_directory_symlink(box.work("elsewhere"), box.temp() + "/kelpa_repl");
    Outcome r = box.kelpa({}, "x:\n");
    EXPECT_EQ(r.out, kBanner + crlf({"[kelpa] error: refusing to use " + box.temp() +
                                     "/kelpa_repl: it is a symbolic link"}));
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(std::filesystem::is_empty(box.work("elsewhere")));
}

}  // namespace
}  // namespace kelpa::test
