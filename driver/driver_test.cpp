#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "driver/build.h"
#include "driver/config.h"
#include "driver/paths.h"
#include "platform/files.h"
#include "platform/platform.h"

namespace kelpa::driver {
namespace {

struct NameCase {
    const char* path;
    const char* directory;
    const char* name;
};

TEST(PathsTest, DirectoryAndBaseName) {
    const NameCase cases[] = {
        {"hello.kp", "", "hello"},
        {"dir/hello.kp", "dir/", "hello"},
        {"C:\\src\\a.b.kp", "C:\\src\\", "a.b"},
        {"mixed\\dir/prog.txt", "mixed\\dir/", "prog"},
        {"noext", "", "noext"},
        {"dir.d/noext", "dir.d/", "noext"},  // a dot in the folder is no extension
        {".hidden", "", ".hidden"},          // nor is a dot that starts the name
        {"dir/", "dir/", ""},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(directory_of(c.path), c.directory) << c.path;
        EXPECT_EQ(base_name(c.path), c.name) << c.path;
    }
}

TEST(PathsTest, SourceFromTypedLine) {
    const std::pair<const char*, const char*> cases[] = {
        {"  hello.kp \t\r\n", "hello.kp"},
        {"\"my dir/hello.kp\"", "my dir/hello.kp"},
        {"\xEF\xBB\xBFhello.kp", "hello.kp"},
        {"\xEF\xBB\xBF\"a b.kp\"", "a b.kp"},
        {"\"\"", ""},
        {"\"", ""},
        {"\"half.kp", "\"half.kp"},  // only a pair of quotes is removed
    };
    for (const auto& [line, path] : cases) EXPECT_EQ(source_from_line(line), path) << line;
    for (const char* nothing : {"", "  \r\n", "\xEF\xBB\xBF"}) {
        EXPECT_EQ(source_from_line(nothing), std::nullopt) << nothing;
    }
}

TEST(ConfigTest, ConfigValueTakesTheFirstNonEmptyExactKey) {
    struct Case {
        std::vector<std::string_view> lines;
        const char* value;
    };
    const Case cases[] = {
        {{"NASM=/a/nasm"}, "/a/nasm"},
        {{"NASM=", "# comment", "NASM=/later"}, "/later"},
        {{"NASM=/first", "NASM=/second"}, "/first"},
        {{"  \tNASM=C:/Program Files/nasm.exe  \r"}, "C:/Program Files/nasm.exe"},
        {{"NASM= \"quoted\""}, " \"quoted\""},
        {{"NASM =/x"}, "default"},
        {{"nasm=/x"}, "default"},
        {{"NASMX=/x", "NASM"}, "default"},
        {{}, "default"},
    };
    for (const auto& c : cases) EXPECT_EQ(config_value(c.lines, "NASM", "default"), c.value);
}

TEST(ConfigTest, FileValuesNeverMixWithDefaults) {
    ToolConfig c = parse_tool_config(
        "NASM=/n\r\nLINK=/l\r\nMSVCRT=/m\nKERNEL32=/k\nWS2_32=/w\nRC=/r\nRUNNER=/run\n"
        "WINEPREFIX=/p\n",
        "/opt/kelpa", false);
    EXPECT_EQ(c.nasm, "/n");
    EXPECT_EQ(c.link, "/l");
    EXPECT_EQ(c.msvcrt, "/m");
    EXPECT_EQ(c.kernel32, "/k");
    EXPECT_EQ(c.ws2_32, "/w");
    EXPECT_EQ(c.rc, "/r");
    EXPECT_EQ(c.runner, "/run");
    EXPECT_EQ(c.wine_prefix, "/p");
    EXPECT_EQ(c.file, "/opt/kelpa/kelpa_paths.cfg");

    ToolConfig empty = parse_tool_config("", "/opt/kelpa", false);
    EXPECT_EQ(empty.nasm, "");
    EXPECT_EQ(empty.link, "");
    EXPECT_EQ(empty.rc, "");
    // The runner and its prefix are the host's, not the installer's business.
    EXPECT_EQ(empty.runner, "wine");
    EXPECT_EQ(empty.wine_prefix, "/opt/kelpa/wine");
    EXPECT_EQ(parse_tool_config("", "C:/Kelpa", true).runner, "");
    EXPECT_EQ(parse_tool_config("", "C:/Kelpa", true).wine_prefix, "");
}

TEST(ConfigTest, DefaultsPerHost) {
    ToolConfig linux_host = default_tool_config("/opt/kelpa", false);
    EXPECT_EQ(linux_host.nasm, "nasm");
    EXPECT_EQ(linux_host.link, "lld-link");
    EXPECT_EQ(linux_host.kernel32, "/opt/kelpa/kernel32.lib");
    EXPECT_EQ(linux_host.rc, "llvm-rc");
    EXPECT_EQ(linux_host.runner, "wine");
    EXPECT_EQ(linux_host.wine_prefix, "/opt/kelpa/wine");
    ToolConfig windows_host = default_tool_config("C:/Kelpa", true);
    EXPECT_EQ(windows_host.nasm, "C:/Kelpa/tools/nasm.exe");
    EXPECT_EQ(windows_host.link,
              "C:/Program Files/Microsoft Visual Studio/18/Community/VC/Tools/MSVC/14.51.36231/"
              "bin/HostX64/x64/link.exe");
    EXPECT_EQ(windows_host.ws2_32,
              "C:/Program Files (x86)/Windows Kits/10/Lib/10.0.28000.0/um/x64/WS2_32.Lib");
    EXPECT_EQ(windows_host.runner, "");
    EXPECT_EQ(windows_host.file, "C:/Kelpa/kelpa_paths.cfg");
    // nasm and lld-link are on this machine's PATH.
    EXPECT_FALSE(missing_tools_message(linux_host));
}

// The assembler and the linker must name programs that exist, whether as paths or as names
// found on PATH; the message says which one is missing, why, and what to do on each host.
TEST(ConfigTest, MissingNasmOrLinkIsExplained) {
    std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                ("kelpa_config_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::string real = (dir / "linker").string();
    ASSERT_TRUE(platform::write_file(real, ""));
    const std::string cfg = "/opt/kelpa/kelpa_paths.cfg";

    struct Case {
        std::string text;
        std::string problems;  // the reason lines of the message
    };
    const Case cases[] = {
        {"LINK=" + real + "\n", "[kelpac] assembler: no NASM= line gives its path\r\n"},
        {"NASM=nasm\nLINK=/no/such/lld-link\n",
         "[kelpac] linker: /no/such/lld-link does not exist\r\n"},
        {"NASM=no-such-nasm\nLINK=lld-link\n",
         "[kelpac] assembler: no-such-nasm is not on PATH\r\n"},
        {"RC=x\n",
         "[kelpac] assembler: no NASM= line gives its path\r\n"
         "[kelpac] linker: no LINK= line gives its path\r\n"},
    };
    for (const Case& c : cases) {
        ToolConfig config = parse_tool_config(c.text, "/opt/kelpa", false);
        auto message = missing_tools_message(config, false);
        ASSERT_TRUE(message) << c.text;
        EXPECT_EQ(
            message->rfind(
                "[kelpac] error: NASM or the MSVC linker could not be located.\r\n" + c.problems,
                0),
            0u)
            << *message;
        EXPECT_NE(message->find("\r\n[kelpac]   " + cfg + "\r\n"), std::string::npos) << *message;
    }
    EXPECT_FALSE(missing_tools_message(
        parse_tool_config("NASM=nasm\nLINK=" + real + "\n", "/opt/kelpa", false), false));

    // Only the linker is missing: what to install for it, and where its path goes.
    ToolConfig windows = parse_tool_config("NASM=" + real + "\n", "C:/Users/me/Kelpa", true);
    EXPECT_EQ(missing_tools_message(windows, true),
              "[kelpac] error: NASM or the MSVC linker could not be located.\r\n"
              "[kelpac] linker: no LINK= line gives its path\r\n"
              "[kelpac] Install Visual Studio Build Tools (\"Desktop development with\r\n"
              "[kelpac] C++\" workload) or LLVM, then re-run the Kelpa installer; or put\r\n"
              "[kelpac] the path of link.exe or lld-link.exe on the LINK= line of\r\n"
              "[kelpac]   C:\\Users\\me\\Kelpa\\kelpa_paths.cfg\r\n");
    ToolConfig linux_host = parse_tool_config("NASM=/no/nasm\nLINK=" + real + "\n", "/k", false);
    EXPECT_EQ(missing_tools_message(linux_host, false),
              "[kelpac] error: NASM or the MSVC linker could not be located.\r\n"
              "[kelpac] assembler: /no/nasm does not exist\r\n"
              "[kelpac] Install nasm (Debian: sudo apt-get install nasm), then re-run the Kelpa\r\n"
              "[kelpac] installer; or put the path of nasm on the NASM= line of\r\n"
              "[kelpac]   /k/kelpa_paths.cfg\r\n");
    std::filesystem::remove_all(dir);
}

TEST(RunnerTest, ProgramsRunDirectlyOrThroughTheRunner) {
    ToolConfig tools;
    platform::Command direct = program_command(tools, "p.exe", {"a b", ""});
    EXPECT_EQ(direct.argv, (std::vector<std::string>{"p.exe", "a b", ""}));
    EXPECT_TRUE(direct.env.empty());
    tools.runner = "/usr/bin/wine64";
    EXPECT_TRUE(runner_is_wine(tools));
    tools.runner = "qemu";
    EXPECT_FALSE(runner_is_wine(tools));
}

// wine runs quietly in the configured prefix, unless the user's environment says otherwise;
// a prefix that wine has to create adds nothing to the user's desktop.
TEST(RunnerTest, WineRunsInTheConfiguredPrefix) {
    ToolConfig tools;
    tools.runner = "/usr/bin/wine64";
    tools.wine_prefix = "/opt/kelpa/wine";
    auto env_of = [&] {
        platform::Command c = program_command(tools, "p.exe", {"x"});
        EXPECT_EQ(c.argv, (std::vector<std::string>{"/usr/bin/wine64", "p.exe", "x"}));
        return c.env;
    };
    using Env = std::vector<std::pair<std::string, std::string>>;
    const std::pair<std::string, std::string> quiet = {"WINEDLLOVERRIDES",
                                                       std::string(kWineQuietOverrides)};
    // The test suite runs with its own prefix in WINEPREFIX; each case sets what it needs.
    struct Saved {
        const char* name;
        std::optional<std::string> value = platform::env(name);
        ~Saved() {
            if (value) {
                setenv(name, value->c_str(), 1);
            } else {
                unsetenv(name);
            }
        }
    } saved[] = {{"WINEPREFIX"}, {"WINEDEBUG"}, {"WINEDLLOVERRIDES"}};
    unsetenv("WINEPREFIX");
    unsetenv("WINEDEBUG");
    unsetenv("WINEDLLOVERRIDES");
    EXPECT_EQ(env_of(), (Env{{"WINEDEBUG", "-all"}, {"WINEPREFIX", "/opt/kelpa/wine"}, quiet}));
    setenv("WINEPREFIX", "", 1);  // set but empty counts as not set
    EXPECT_EQ(env_of(), (Env{{"WINEDEBUG", "-all"}, {"WINEPREFIX", "/opt/kelpa/wine"}, quiet}));
    setenv("WINEPREFIX", "/home/me/.wine-games", 1);
    setenv("WINEDEBUG", "+seh", 1);
    setenv("WINEDLLOVERRIDES", "x=n", 1);
    EXPECT_EQ(env_of(), Env{});
    tools.wine_prefix.clear();
    unsetenv("WINEPREFIX");
    EXPECT_EQ(env_of(), Env{});
}

// How long wine's server is told to stay: KELPA_WINE_MINUTES when it is a whole number, else
// the default.
TEST(RunnerTest, WineServerMinutesComeFromTheEnvironment) {
    std::optional<std::string> saved = platform::env("KELPA_WINE_MINUTES");
    const std::pair<std::optional<std::string>, int> cases[] = {
        {std::nullopt, kDefaultWineMinutes},
        {"", kDefaultWineMinutes},
        {"0", 0},
        {"25", 25},
        {"-5", kDefaultWineMinutes},
        {"ten", kDefaultWineMinutes},
        {"99999999999999999999", 24 * 60 * 365},
    };
    for (const auto& [value, minutes] : cases) {
        if (value) {
            setenv("KELPA_WINE_MINUTES", value->c_str(), 1);
        } else {
            unsetenv("KELPA_WINE_MINUTES");
        }
        EXPECT_EQ(wine_keep_minutes(), minutes) << value.value_or("(not set)");
    }
    if (saved) {
        setenv("KELPA_WINE_MINUTES", saved->c_str(), 1);
    } else {
        unsetenv("KELPA_WINE_MINUTES");
    }
}

// The build folder holds files that are run: a link planted in its place, or a plain file,
// is refused rather than followed.
TEST(PrivateDirTest, CreatesPrivateFoldersAndRefusesLinks) {
    namespace fs = std::filesystem;
    fs::path root = fs::temp_directory_path() / ("kelpa_driver_test_" + std::to_string(getpid()));
    fs::create_directories(root);
    std::string dir = (root / "build").string();
    EXPECT_EQ(prepare_private_dir(dir), std::nullopt);
    EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(prepare_private_dir(dir), std::nullopt);  // already there: fine

    fs::create_directory_symlink(dir, root / "link");
    auto link = prepare_private_dir((root / "link").string());
    ASSERT_TRUE(link);
    EXPECT_NE(link->find("symbolic link"), std::string::npos) << *link;

    std::ofstream((root / "file").string()) << "x";
    auto file = prepare_private_dir((root / "file").string());
    ASSERT_TRUE(file);
    EXPECT_NE(file->find("not a folder"), std::string::npos) << *file;
    fs::remove_all(root);
}

// Only labels as the checker and the IR generator write them change: "line N:" and "(line N)".
TEST(RelabelTest, ReplacesLineLabelsOnly) {
    auto label = [](int n) { return std::string("L").append(std::to_string(n * 10)); };
    EXPECT_EQ(relabel_lines("[err] [type error] line 4: x near :\r\n"
                            "[err] irgen: bad at pos 3 (line 12)\r\n",
                            label),
              "[err] [type error] L40: x near :\r\n[err] irgen: bad at pos 3 (L120)\r\n");
    for (const char* kept : {"line 4", "line x: y", "a line 7 b", "line : x", "lib.kp:3: x",
                             "line 12345678901: overflow"}) {
        EXPECT_EQ(relabel_lines(kept, label), kept);
    }
}

// Caret reports: only the main source's "path:N:" locations at the start of a line change;
// the quoted source line, even one that holds such a text, and a used file's locations stay.
TEST(RelabelTest, ReplacesCaretLocationsOfTheSourceOnly) {
    auto label = [](int n) { return std::string("line ").append(std::to_string(n - 3)); };
    EXPECT_EQ(relabel_carets("/tmp/s.kp:5:7: error: undeclared identifier: y\r\n"
                             "kplog(\"/tmp/s.kp:9:\" + y):\r\n      ^\r\n"
                             "lib.kp:2:1: error: x\r\n/tmp/s.kp:x: no number\r\n",
                             "/tmp/s.kp", label),
              "line 2:7: error: undeclared identifier: y\r\n"
              "kplog(\"/tmp/s.kp:9:\" + y):\r\n      ^\r\n"
              "lib.kp:2:1: error: x\r\n/tmp/s.kp:x: no number\r\n");
}

// The main source's positions get a file of their own per label, named by it, at line 0; a
// used file's positions, lines without positions and the files named before stay as they are.
TEST(LabelPositions, EachLabelBecomesAFileOfItsOwn) {
    auto label = [](int n) {
        return n == 2 ? std::string("earlier line \"x:\"") : "line " + std::to_string(n);
    };
    EXPECT_EQ(label_positions("SOURCE 0 s.kp\r\nSOURCE 1 lib.kp\r\nmain\r\nPOS 2 0\r\nCONST 1\r\n"
                              "POS 4 1\r\nPOS 3 0\r\nPOS 2 0\r\nPOS 30 0x\r\nHALT\r\nend\r\n",
                              label),
              "SOURCE 0 s.kp\r\nSOURCE 1 lib.kp\r\nSOURCE 2 earlier line \"x:\"\r\n"
              "SOURCE 3 line 3\r\nmain\r\nPOS 0 2\r\nCONST 1\r\nPOS 4 1\r\nPOS 0 3\r\n"
              "POS 0 2\r\nPOS 30 0x\r\nHALT\r\nend\r\n");
    // Without positions nothing changes but the line ends.
    EXPECT_EQ(label_positions("main\nHALT\nend\n", label), "main\r\nHALT\r\nend\r\n");
}

}  // namespace
}  // namespace kelpa::driver
