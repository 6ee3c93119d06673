// kelpac end to end: its failure table, real builds beside the source (stand-in checker and
// IR generator, real kpfold, kpemit, nasm and lld-link), stage failures and resources.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <regex>
#include <thread>

#include "tests/e2e/driver_toolbox.h"

namespace kelpa::test {
namespace {

constexpr const char* kPrompt = "[err] Source (.kp): \r\n";
// What kelpac says without an assembler or a linker; "{cfg}" stands for the configuration
// file of the test's toolchain folder.
const std::string kMissingBoth = crlf({
    "[kelpac] error: NASM or the MSVC linker could not be located.",
    "[kelpac] assembler: no NASM= line gives its path",
    "[kelpac] linker: no LINK= line gives its path",
    "[kelpac] Install lld (Debian: sudo apt-get install lld), then re-run the Kelpa",
    "[kelpac] installer; or put the path of lld-link on the LINK= line of",
    "[kelpac] Install nasm (Debian: sudo apt-get install nasm), then re-run the Kelpa",
    "[kelpac] installer; or put the path of nasm on the NASM= line of",
    "[kelpac]   {cfg}",
});
const std::string kMissingLink = crlf({
    "[kelpac] error: NASM or the MSVC linker could not be located.",
    "[kelpac] linker: no LINK= line gives its path",
    "[kelpac] Install lld (Debian: sudo apt-get install lld), then re-run the Kelpa",
    "[kelpac] installer; or put the path of lld-link on the LINK= line of",
    "[kelpac]   {cfg}",
});

struct FailureCase {
    const char* name;
    std::optional<std::string> config;  // nothing: no kelpa_paths.cfg (the defaults apply)
    std::string typed;
    std::string out;
    bool prompted;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class KelpacFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(KelpacFailure, PrintsTheMessageAndExitsWithOne) {
    const FailureCase& c = GetParam();
    Toolbox box;
    if (c.config) box.config(*c.config);
    Outcome r = box.kelpac(c.typed);
    std::string out = c.out;
    if (std::size_t at = out.find("{cfg}"); at != std::string::npos) {
        out.replace(at, 5, box.tools() + "/kelpa_paths.cfg");
    }
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.err, c.prompted ? kPrompt : "");
    EXPECT_EQ(r.exit_code, 1);
}

const std::string kNoSource = crlf({"[kelpac] error: no source file given"});
const std::string kNoName = crlf({"[kelpac] error: cannot parse filename"});

INSTANTIATE_TEST_SUITE_P(
    Driver, KelpacFailure,
    ::testing::Values(
        FailureCase{"no_source", std::nullopt, "\n", kNoSource, true},
        FailureCase{"end_of_input", std::nullopt, "", kNoSource, true},
        FailureCase{"only_blanks_and_bom", std::nullopt, "\xEF\xBB\xBF \t\r\n", kNoSource, true},
        FailureCase{"only_quotes", std::nullopt, "\"\"\n", kNoName, true},
        FailureCase{"trailing_separator", std::nullopt, "src/\n", kNoName, true},
        FailureCase{"trailing_backslash", std::nullopt, "\"C:\\src\\\"\r\n", kNoName, true},
        // A file that gives NASM and LINK works; later non-empty lines fill an empty one.
        FailureCase{"config_later_value", "NASM=\n# tools\n  LINK=lld-link  \nNASM=nasm\n", "\n",
                    kNoSource, true},
        FailureCase{"config_empty", "", "hello.kp\n", kMissingBoth, false},
        FailureCase{"config_lower_case_keys", "nasm=nasm\nlink=lld-link\n", "hello.kp\n",
                    kMissingBoth, false},
        FailureCase{"config_space_before_equals", "NASM=nasm\nLINK =lld-link\n", "hello.kp\n",
                    kMissingLink, false},
        FailureCase{"config_without_link", "NASM=nasm\nRC=llvm-rc\n", "hello.kp\n", kMissingLink,
                    false},
        // A linker that is named but not there is found out at the start, not at stage 6.
        FailureCase{"config_link_not_there", "NASM=nasm\nLINK=/no/such/lld-link\n", "hello.kp\n",
                    crlf({"[kelpac] error: NASM or the MSVC linker could not be located.",
                          "[kelpac] linker: /no/such/lld-link does not exist",
                          "[kelpac] Install lld (Debian: sudo apt-get install lld), then re-run "
                          "the Kelpa",
                          "[kelpac] installer; or put the path of lld-link on the LINK= line of",
                          "[kelpac]   {cfg}"}),
                    false}),
    [](const auto& info) { return std::string(info.param.name); });

// The progress lines of a successful build; the time in the done line varies.
std::string success_pattern(const std::string& source, const std::string& exe) {
    auto escape = [](const std::string& s) {
        return std::regex_replace(s, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
    };
    return escape(crlf({"[kelpac] source : " + source, "[kelpac] output : " + exe,
                        "[kelpac] -------", "[kelpac] 1/6  check", "[kelpac] 2/6  irgen",
                        "[kelpac] 3/6  kpfold", "[kelpac] 4/6  cg   ", "[kelpac] 5/6  nasm ",
                        "[kelpac] 6/6  link ", "[kelpac] -------"})) +
           R"(\[kelpac\] done in [0-9]+ ms  ->  )" + escape(exe) + "\r\n";
}

struct BuildCase {
    const char* name;
    std::string file;    // the source, inside the work folder
    std::string typed;   // what the user types
    std::string source;  // the path kelpac then uses
    std::string exe;     // the executable it writes, inside the work folder
};

void PrintTo(const BuildCase& c, std::ostream* os) {
    *os << c.name;
}

class KelpacBuild : public ::testing::TestWithParam<BuildCase> {};

// Whatever form the path is typed in, the program is built beside the source, runs, and the
// build folder is left without intermediates.
TEST_P(KelpacBuild, WritesTheExecutableBesideTheSource) {
    const BuildCase& c = GetParam();
    Toolbox box;
    box.write(c.file, "start [\n]\n");
    box.write(c.file + ".ir", printing_ir("built " + c.file));
    Outcome r = box.kelpac(c.typed);
    EXPECT_TRUE(std::regex_match(r.out, std::regex(success_pattern(c.source, c.exe)))) << r.out;
    EXPECT_EQ(r.err, kPrompt);
    ASSERT_EQ(r.exit_code, 0);
    Outcome run = run_exe(box.work(c.exe));
    EXPECT_EQ(run.out, "built " + c.file + "\r\n");
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(build_files(box), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Driver, KelpacBuild,
    ::testing::Values(
        BuildCase{"plain", "hello.kp", "hello.kp\n", "hello.kp", "hello.exe"},
        BuildCase{"two_dots", "a.b.kp", "a.b.kp\r\n", "a.b.kp", "a.b.exe"},
        BuildCase{"other_extension", "prog.txt", " prog.txt \n", "prog.txt", "prog.exe"},
        BuildCase{"quoted_with_spaces", "my dir/hi there.kp", "\"my dir/hi there.kp\"\n",
                  "my dir/hi there.kp", "my dir/hi there.exe"},
        BuildCase{"byte_order_mark", "sub/bom.kp", "\xEF\xBB\xBFsub/bom.kp\n", "sub/bom.kp",
                  "sub/bom.exe"},
        // Characters a command interpreter would act on reach every tool as they are.
        BuildCase{"shell_characters", "a & b; $x 'q' %p%.kp", "a & b; $x 'q' %p%.kp\n",
                  "a & b; $x 'q' %p%.kp", "a & b; $x 'q' %p%.exe"}),
    [](const auto& info) { return std::string(info.param.name); });

struct ArgumentCase {
    const char* name;
    std::vector<std::string> args;
    std::string exe;  // the executable it writes, inside the work folder
};

void PrintTo(const ArgumentCase& c, std::ostream* os) {
    *os << c.name;
}

class KelpacArguments : public ::testing::TestWithParam<ArgumentCase> {};

// The source named on the command line is built without a prompt, and nothing is read from
// the input; -o puts the executable elsewhere, under another name or into a folder.
TEST_P(KelpacArguments, BuildTheNamedSource) {
    const ArgumentCase& c = GetParam();
    Toolbox box;
    box.write("src/prog.kp", "start [\n]\n");
    box.write("src/prog.kp.ir", printing_ir("built"));
    std::filesystem::create_directories(box.work("out"));
    Outcome r = box.run("kelpac", c.args, "other.kp\n");
    EXPECT_TRUE(std::regex_match(r.out, std::regex(success_pattern("src/prog.kp", c.exe))))
        << r.out;
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(r.exit_code, 0);
    EXPECT_EQ(run_exe(box.work(c.exe)).out, "built\r\n");
    EXPECT_EQ(build_files(box), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Driver, KelpacArguments,
    ::testing::Values(
        ArgumentCase{"beside_the_source", {"src/prog.kp"}, "src/prog.exe"},
        ArgumentCase{"output_after", {"src/prog.kp", "-o", "x.exe"}, "x.exe"},
        ArgumentCase{"output_before", {"-o", "out/y.exe", "src/prog.kp"}, "out/y.exe"},
        ArgumentCase{"output_long_form", {"--output=out/z", "src/prog.kp"}, "out/z"},
        ArgumentCase{"output_folder", {"src/prog.kp", "-o", "out"}, "out/prog.exe"},
        ArgumentCase{
            "output_folder_with_separator", {"src/prog.kp", "-o", "out/"}, "out/prog.exe"}),
    [](const auto& info) { return std::string(info.param.name); });

// What cannot be built is said before any stage runs, and nothing is left behind.
TEST(KelpacArgumentFailures, SayWhatIsWrong) {
    Toolbox box;
    box.write("prog.kp", "start [\n]\n");
    const struct {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"nosuch.kp"}, "[kelpac] error: cannot open nosuch.kp: No such file or directory"},
        {{"."}, "[kelpac] error: cannot open .: it is a folder"},
        {{"prog.kp", "-o", "no/x.exe"},
         "[kelpac] error: cannot write no/x.exe: there is no folder no/"},
        {{"prog.kp", "-o", ""}, "[kelpac] error: -o needs a file name"},
        {{""}, "[kelpac] error: no source file given"},
    };
    for (const auto& c : cases) {
        Outcome r = box.run("kelpac", c.args, "prog.kp\n");
        EXPECT_EQ(r.out, c.out + "\r\n") << c.args[0];
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.exit_code, 1);
    }
    EXPECT_FALSE(std::filesystem::exists(box.build()));
    EXPECT_FALSE(std::filesystem::exists(box.work("prog.exe")));
}

// A checker diagnostic reaches the user, the build stops at once and an executable from an
// earlier build stays as it was.
TEST(KelpacStage, CheckerErrorStopsTheBuild) {
    Toolbox box;
    box.write("prog.kp", "start [\n    oops\n]\n");
    box.write("prog.exe", "old");
    Outcome r = box.kelpac("prog.kp\n");
    EXPECT_EQ(r.out,
              crlf({"[kelpac] source : prog.kp", "[kelpac] output : prog.exe", "[kelpac] -------",
                    "[kelpac] 1/6  check", "[kelpac] ERROR in 1/6  check (exit 1)"}));
    EXPECT_EQ(r.err, std::string(kPrompt) + "[err] [type error] oops near oops\n");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(platform::read_file(box.work("prog.exe")), "old");
    EXPECT_EQ(build_files(box), std::vector<std::string>{});  // no irgen output
}

// A tool that cannot be started (here a file that may not be run; a missing one is found out
// at the start) fails its stage like any other failure, says why on the error stream, and the
// intermediates made so far stay for inspection in the build's own folder, which the failure
// line names.
TEST(KelpacStage, AnAssemblerThatCannotStartKeepsTheIntermediates) {
    Toolbox box;
    ASSERT_TRUE(platform::write_file(box.tools() + "/no-nasm", "not a program"));
    box.config("NASM=" + box.tools() + "/no-nasm\nLINK=lld-link\n");
    box.write("prog.kp", "");
    box.write("prog.kp.ir", printing_ir("x"));
    Outcome r = box.kelpac("prog.kp\n");
    std::string kept = kept_folder(r.out);
    EXPECT_NE(r.out.find("[kelpac] 5/6  nasm \r\n[kelpac] ERROR in 5/6  nasm  (exit 127); its "
                         "files are kept in " +
                         kept + "\r\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(kept.rfind(box.build("prog."), 0), 0u) << kept;
    EXPECT_NE(r.err.find("no-nasm"), std::string::npos) << r.err;
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(files_in(kept), (std::vector<std::string>{"prog.asm", "prog.ir", "prog_opt.ir"}));
    EXPECT_EQ(build_files(box).size(), 1u);
    // The next build of the same name works in a folder of its own and removes it after itself.
    std::filesystem::remove(box.tools() + "/kelpa_paths.cfg");
    EXPECT_EQ(box.kelpac("prog.kp\n").exit_code, 0);
    EXPECT_EQ(build_files(box), std::vector<std::string>{std::filesystem::path(kept).filename()});
}

// kpfold and kpemit see the IR generator's product, and a failing kpemit is a cg failure.
// kpfold reads KELPA_OPT from the environment the driver passes on: "0" leaves the program as
// it was, without the "OPT" line of an optimized one.
TEST(KelpacStage, EachToolReadsThePreviousProduct) {
    Toolbox box;
    box.script("kpemit", "#!/bin/sh\nread -r path\ncat \"$path\" > \"$TEMP/seen\"\nexit 7\n");
    box.write("prog.kp", "");
    box.write("prog.kp.ir", "main\nJMP .L1\n.L1\nHALT\nend");
    const struct {
        EnvVars env;
        const char* seen;
    } cases[] = {
        {{}, "OPT\r\nmain\r\nHALT\r\nend\r\n"},
        {{{"KELPA_OPT", "1"}}, "OPT\r\nmain\r\nHALT\r\nend\r\n"},
        {{{"KELPA_OPT", "0"}}, "main\r\nJMP .L1\r\n.L1\r\nHALT\r\nend\r\n"},
    };
    for (const auto& c : cases) {
        Outcome r = box.kelpac("prog.kp\n", c.env);
        EXPECT_NE(r.out.find("[kelpac] ERROR in 4/6  cg    (exit 7); its files are kept in "),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(platform::read_file(box.temp() + "/seen"), c.seen);
    }
}

// A link that fails shows the linker's own reason on the error stream before the failure
// line; here the output's name is taken by a folder.
TEST(KelpacStage, AFailingLinkShowsTheLinkersMessage) {
    Toolbox box;
    box.write("prog.kp", "");
    box.write("prog.kp.ir", printing_ir("x"));
    std::filesystem::create_directory(box.work("prog.exe"));
    Outcome r = box.kelpac("prog.kp\n");
    EXPECT_NE(r.out.find("[kelpac] ERROR in 6/6  link  (exit "), std::string::npos) << r.out;
    EXPECT_EQ(r.exit_code, 1);
    // lld-link names the file it could not write; what it says about it is its own business.
    std::string said = r.err.substr(std::string(kPrompt).size());
    EXPECT_NE(said.find("error"), std::string::npos) << r.err;
    EXPECT_NE(said.find("prog.exe"), std::string::npos) << r.err;
    EXPECT_TRUE(std::filesystem::is_directory(box.work("prog.exe")));
}

// A build folder that cannot be created is reported with the system's own reason, not with
// what a later look at the missing folder says ("No such file or directory").
TEST(KelpacStage, AFolderThatCannotBeMadeIsReportedWithTheReason) {
    Toolbox box;
    box.write("prog.kp", "");
    box.write("prog.kp.ir", printing_ir("x"));
    // /sys takes no new folders, whoever asks (as root too, where permissions do not count).
    errno = 0;
    ASSERT_NE(::mkdir("/sys/kelpa_build", 0700), 0);
    std::string reason = std::strerror(errno);
    Outcome r = box.kelpac("prog.kp\n", {{"TEMP", "/sys"}});
    EXPECT_EQ(r.out, crlf({"[kelpac] error: cannot create the folder /sys/kelpa_build: " + reason}));
    EXPECT_EQ(r.exit_code, 1);
}

// A source named like its own output would be destroyed by the link: nothing is built.
TEST(KelpacStage, NeverOverwritesTheSource) {
    Toolbox box;
    box.write("prog.exe", "start [\n]\n");
    box.write("prog.exe.ir", printing_ir("x"));
    Outcome r = box.kelpac("prog.exe\n");
    EXPECT_EQ(r.out, crlf({"[kelpac] error: the build would overwrite its source prog.exe with "
                           "prog.exe"}));
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(platform::read_file(box.work("prog.exe")), "start [\n]\n");
}

// The build folder runs what it holds, so one planted as a link to somewhere else is refused.
TEST(KelpacStage, RefusesABuildFolderThatIsALink) {
    Toolbox box;
    std::filesystem::create_directory(box.work("elsewhere"));
    std::filesystem::create_directory_symlink(box.work("elsewhere"), box.temp() + "/kelpa_build");
    box.write("prog.kp", "");
    Outcome r = box.kelpac("prog.kp\n");
    EXPECT_EQ(r.out, crlf({"[kelpac] error: refusing to use " + box.temp() +
                           "/kelpa_build: it is a symbolic link"}));
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(std::filesystem::is_empty(box.work("elsewhere")));
}

// A one-pixel icon whose image bytes are easy to find again in an executable.
const std::string kIconImage = std::string("\x28\0\0\0\x01\0\0\0\x02\0\0\0\x01\0\x20\0", 16) +
                               std::string(24, '\0') + "\xA5\x5A\xC3\x3C" + std::string(4, '\0');
const std::string kIcon = std::string("\0\0\x01\0\x01\0\x01\x01\0\0\x01\0\x20\0", 14) +
                          std::string("\x30\0\0\0\x16\0\0\0", 8) + kIconImage;
const std::string kManifest = "<?xml version=\"1.0\"?><!-- kelpa-manifest-marker -->\n";

std::string config_with(const Toolbox& box, const std::string& rc_line) {
    return "NASM=nasm\nLINK=lld-link\nMSVCRT=" + box.tools() +
           "/msvcrt.lib\nKERNEL32=" + box.tools() + "/kernel32.lib\nWS2_32=" + box.tools() +
           "/ws2_32.lib\n" + rc_line;
}

// An icon and a manifest beside the output are linked in when a resource compiler is
// configured, and silently left out when none is or when it fails. A program without a
// manifest of its own linked in carries the toolchain's UTF-8 manifest instead.
TEST(KelpacResources, IconAndManifestBesideTheOutput) {
    struct Case {
        const char* rc_line;
        bool linked;
    };
    for (const Case& c : {Case{"RC=llvm-rc\n", true}, Case{"", false}, Case{"RC=false\n", false}}) {
        Toolbox box;
        box.config(config_with(box, c.rc_line));
        box.write("prog.kp", "");
        box.write("prog.kp.ir", printing_ir("with resources"));
        box.write("prog.ico", kIcon);
        box.write("prog.manifest", kManifest);
        Outcome r = box.kelpac("prog.kp\n");
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
        EXPECT_EQ(r.err, kPrompt);
        std::string exe = platform::read_file(box.work("prog.exe")).value_or("");
        EXPECT_EQ(exe.find("kelpa-manifest-marker") != std::string::npos, c.linked) << c.rc_line;
        EXPECT_EQ(exe.find(kIconImage) != std::string::npos, c.linked) << c.rc_line;
        EXPECT_EQ(exe.find(">UTF-8</activeCodePage>") != std::string::npos, !c.linked) << c.rc_line;
        EXPECT_EQ(run_exe(box.work("prog.exe")).out, "with resources\r\n");
        EXPECT_EQ(build_files(box), std::vector<std::string>{});
    }
}

// The resource script names what the program brings, the icon first, with the paths as
// given. The resource compiler runs only for those: the UTF-8 manifest needs none.
TEST(KelpacResources, ScriptListsWhatIsPresent) {
    struct Case {
        bool icon, manifest;
        std::optional<std::string> script;  // nothing: the resource compiler did not run
    };
    const Case cases[] = {
        {true, true, "1 ICON \"res dir/prog.ico\"\n1 24 \"res dir/prog.manifest\"\n"},
        {true, false, "1 ICON \"res dir/prog.ico\"\n"},
        {false, true, "1 24 \"res dir/prog.manifest\"\n"},
        {false, false, std::nullopt},
    };
    for (const Case& c : cases) {
        Toolbox box;
        box.script("rc", "#!/bin/sh\ncp \"$1\" \"$TEMP/script\"\nexit 1\n");
        box.config(config_with(box, "RC=" + box.tools() + "/rc\n"));
        box.write("res dir/prog.kp", "");
        box.write("res dir/prog.kp.ir", printing_ir("x"));
        if (c.icon) box.write("res dir/prog.ico", kIcon);
        if (c.manifest) box.write("res dir/prog.manifest", kManifest);
        EXPECT_EQ(box.kelpac("res dir/prog.kp\n").exit_code, 0);
        EXPECT_EQ(platform::read_file(box.temp() + "/script"), c.script);
        EXPECT_EQ(build_files(box), std::vector<std::string>{});  // the script is gone too
        // The resource compiler failed, so the UTF-8 manifest stands in for the program's.
        std::string exe = platform::read_file(box.work("res dir/prog.exe")).value_or("");
        EXPECT_NE(exe.find(">UTF-8</activeCodePage>"), std::string::npos);
    }
}

// The linker writes no time stamp: the same source builds to the same bytes.
TEST(KelpacBuildTwice, GivesIdenticalExecutables) {
    Toolbox box;
    box.write("prog.kp", "");
    box.write("prog.kp.ir", printing_ir("same"));
    ASSERT_EQ(box.kelpac("prog.kp\n").exit_code, 0);
    auto first = platform::read_file(box.work("prog.exe"));
    std::filesystem::remove(box.work("prog.exe"));
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // a time stamp would differ
    ASSERT_EQ(box.kelpac("prog.kp\n").exit_code, 0);
    ASSERT_TRUE(first.has_value());
    EXPECT_TRUE(first == platform::read_file(box.work("prog.exe")));
}

}  // namespace
}  // namespace kelpa::test
