#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "driver/build.h"
#include "driver/config.h"
#include "driver/paths.h"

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
        "NASM=/n\r\nLINK=/l\r\nMSVCRT=/m\nKERNEL32=/k\nWS2_32=/w\nRC=/r\nRUNNER=/run\n", false);
    EXPECT_EQ(c.nasm, "/n");
    EXPECT_EQ(c.link, "/l");
    EXPECT_EQ(c.msvcrt, "/m");
    EXPECT_EQ(c.kernel32, "/k");
    EXPECT_EQ(c.ws2_32, "/w");
    EXPECT_EQ(c.rc, "/r");
    EXPECT_EQ(c.runner, "/run");

    ToolConfig empty = parse_tool_config("", false);
    EXPECT_EQ(empty.nasm, "");
    EXPECT_EQ(empty.link, "");
    EXPECT_EQ(empty.rc, "");
    // The runner is the host's, not the installer's business.
    EXPECT_EQ(empty.runner, "wine");
    EXPECT_EQ(parse_tool_config("", true).runner, "");
}

TEST(ConfigTest, DefaultsPerHost) {
    ToolConfig linux_host = default_tool_config("/opt/kelpa", false);
    EXPECT_EQ(linux_host.nasm, "nasm");
    EXPECT_EQ(linux_host.link, "lld-link");
    EXPECT_EQ(linux_host.kernel32, "/opt/kelpa/kernel32.lib");
    EXPECT_EQ(linux_host.rc, "llvm-rc");
    EXPECT_EQ(linux_host.runner, "wine");
    ToolConfig windows_host = default_tool_config("C:/Kelpa", true);
    EXPECT_EQ(windows_host.nasm, "C:/Kelpa/tools/nasm.exe");
    EXPECT_EQ(windows_host.link,
              "C:/Program Files/Microsoft Visual Studio/18/Community/VC/Tools/MSVC/14.51.36231/"
              "bin/HostX64/x64/link.exe");
    EXPECT_EQ(windows_host.ws2_32,
              "C:/Program Files (x86)/Windows Kits/10/Lib/10.0.28000.0/um/x64/WS2_32.Lib");
    EXPECT_EQ(windows_host.runner, "");
    EXPECT_FALSE(missing_tools_message(linux_host));
    EXPECT_FALSE(missing_tools_message(windows_host));
}

TEST(ConfigTest, MissingNasmOrLinkGivesTheThreeLines) {
    const std::string expected =
        "[kelpac] error: NASM or the MSVC linker could not be located.\r\n"
        "[kelpac] Install Visual Studio Build Tools (\"Desktop development with\r\n"
        "[kelpac] C++\" workload), then re-run the Kelpa installer.\r\n";
    EXPECT_EQ(missing_tools_message(parse_tool_config("LINK=/l\n", false)), expected);
    EXPECT_EQ(missing_tools_message(parse_tool_config("NASM=/n\n", false)), expected);
    EXPECT_FALSE(missing_tools_message(parse_tool_config("NASM=/n\nLINK=/l\n", false)));
}

TEST(RunnerTest, ProgramsRunDirectlyOrThroughTheRunner) {
    ToolConfig tools;
    platform::Command direct = program_command(tools, "p.exe", {"a b", ""});
    EXPECT_EQ(direct.argv, (std::vector<std::string>{"p.exe", "a b", ""}));
    EXPECT_TRUE(direct.env.empty());
    tools.runner = "/usr/bin/wine64";
    platform::Command wine = program_command(tools, "p.exe", {"x"});
    EXPECT_EQ(wine.argv, (std::vector<std::string>{"/usr/bin/wine64", "p.exe", "x"}));
    EXPECT_TRUE(runner_is_wine(tools));
    tools.runner = "qemu";
    EXPECT_FALSE(runner_is_wine(tools));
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

}  // namespace
}  // namespace kelpa::driver
