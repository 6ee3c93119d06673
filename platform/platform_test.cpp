/*
 * Checks the platform functions against the real system: RunTest starts ordinary POSIX programs
 * such as sh, cat and printf, and reads what they did from exit codes and from files in a scratch
 * folder. The remaining tests call the folder, lookup and file functions directly, some on folders
 * they build and remove themselves. Two of them change this process's own environment and put it
 * back at their end, because the functions under test read it live.
 */
#include "platform/platform.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <set>

#include "platform/files.h"

namespace kelpa::platform {
namespace {

// A default Stream is Kind::Inherit, so a test names only the streams it redirects; the working
// folder and shielding keep the defaults of Command.
Command make(std::vector<std::string> argv, Stream in = {}, Stream out = {}, Stream err = {},
             std::vector<std::pair<std::string, std::string>> env = {}) {
    Command c;
    c.argv = std::move(argv);
    c.in = std::move(in);
    c.out = std::move(out);
    c.err = std::move(err);
    c.env = std::move(env);
    return c;
}

// The process id in the folder name keeps test programs running at the same time apart. Tests
// within one process reuse the name, so TearDown must empty it or a later test could read an
// earlier "out".
class RunTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("kelpa_platform_test_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string path(const char* name) { return (dir_ / name).string(); }
    std::filesystem::path dir_;
};

TEST_F(RunTest, TextOnStdinReachesTheChildExactly) {
    // Quotes, a dollar sign, shell operators and "\r\n" would all change if a shell or a text-mode
    // conversion stood between the two ends.
    Command c = make({"cat"}, Stream::from_text("a \"b\" $HOME;|&\r\n"), Stream::file(path("out")));
    RunResult r = run(c);
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(read_file(path("out")).value(), "a \"b\" $HOME;|&\r\n");
}

TEST_F(RunTest, ArgumentsAreNeverSplitOrInterpreted) {
    // printf repeats its format for each argument left, so every argument ends in one bar.
    // Splitting "a b" would give "a|b|", and an expanded "*" would give file names.
    Command c = make({"printf", "%s|", "a b", "\"q\"", "$(x)", "*"}, {}, Stream::file(path("out")));
    EXPECT_EQ(run(c).exit_code, 0);
    EXPECT_EQ(read_file(path("out")).value(), "a b|\"q\"|$(x)|*|");
}

TEST_F(RunTest, ExitCodesSignalsAndMissingPrograms) {
    EXPECT_EQ(run(make({"sh", "-c", "exit 3"})).exit_code, 3);
    // The shell puts its own process id for $$ and so kills itself: signal 9 is reported as 128 +
    // 9 = 137.
    EXPECT_EQ(run(make({"sh", "-c", "kill -9 $$"})).exit_code, 137);
    RunResult missing = run(make({"/nonexistent/kelpa-tool"}));
    EXPECT_EQ(missing.exit_code, 127);
    EXPECT_NE(missing.error.find("/nonexistent/kelpa-tool"), std::string::npos);
}

TEST_F(RunTest, NullStreamsAndEnvironment) {
    // cat meets end of input at once and adds nothing, and "gone" goes to the null stream, so the
    // file holds only what printf wrote.
    Command c = make({"sh", "-c", "cat; printf '[%s]' \"$KELPA_T\"; echo gone >&2"}, Stream::null(),
                     Stream::file(path("out")), Stream::null(), {{"KELPA_T", "x y"}});
    EXPECT_EQ(run(c).exit_code, 0);
    EXPECT_EQ(read_file(path("out")).value(), "[x y]");
}

TEST_F(RunTest, ChildThatIgnoresLargeInputDoesNotHang) {
    // 1 << 20 is 1048576 bytes, more than a pipe holds by default, so the write cannot finish
    // unless someone reads. Once the child exits, the write fails with EPIPE instead of blocking,
    // and the exit code is still the child's own.
    Command c = make({"true"}, Stream::from_text(std::string(1 << 20, 'x')));
    EXPECT_EQ(run(c).exit_code, 0);
}

TEST_F(RunTest, BackgroundProcessCanBeWaitedOrTerminated) {
    std::string error;
    auto p = Process::start(make({"sh", "-c", "exit 4"}), &error);
    ASSERT_TRUE(p) << error;
    EXPECT_EQ(p->wait(), 4);
    auto sleeper = Process::start(make({"sleep", "30"}), &error);
    ASSERT_TRUE(sleeper) << error;
    sleeper->terminate();  // returns promptly instead of after 30 s
}

// A helper reading held input keeps waiting while we run other programs (which must not
// inherit the pipe) and sees end of input once its Process is ended.
TEST_F(RunTest, HeldInputWaitsUntilTheProcessIsEnded) {
    std::string error;
    // The argument after the script becomes $0, which hands over the path without quoting it into
    // the script. The file appears only after cat has seen end of input.
    auto reader = Process::start(
        make({"sh", "-c", "cat; echo done > \"$0\"", path("held")}, Stream::held()), &error);
    ASSERT_TRUE(reader) << error;
    EXPECT_EQ(run(make({"true"})).exit_code, 0);
    EXPECT_FALSE(std::filesystem::exists(path("held")));
    // wait closes our end of the pipe before it waits; in the other order both sides would wait
    // for each other.
    EXPECT_EQ(reader->wait(), 0);
    EXPECT_EQ(read_file(path("held")).value_or(""), "done\n");
    EXPECT_EQ(run(make({"cat"}, Stream::held())).exit_code, 127);
}

TEST(HostTest, TempRootPrefersTempThenTmpdir) {
    auto saved_temp = env("TEMP");
    auto saved_tmpdir = env("TMPDIR");
    ::setenv("TEMP", "/t1", 1);
    ::setenv("TMPDIR", "/t2", 1);
    EXPECT_EQ(temp_root(), "/t1");
    ::unsetenv("TEMP");
    EXPECT_EQ(temp_root(), "/t2");
    ::unsetenv("TMPDIR");
    EXPECT_EQ(temp_root(), "/tmp");
    // A variable that was unset before needs no step here, since the test has already unset both.
    if (saved_temp) ::setenv("TEMP", saved_temp->c_str(), 1);
    if (saved_tmpdir) ::setenv("TMPDIR", saved_tmpdir->c_str(), 1);
}

TEST(HostTest, ExecutableDirIsTheFolderOfThisTest) {
    std::string dir = executable_dir();
    EXPECT_TRUE(std::filesystem::exists(dir + "/platform_test"));
}

// Each call makes a new private folder, however many share the prefix.
TEST(HostTest, UniqueFoldersAreNewAndPrivate) {
    namespace fs = std::filesystem;
    fs::path root = fs::temp_directory_path() / ("kelpa_unique_" + std::to_string(::getpid()));
    fs::create_directories(root);
    std::set<std::string> made;
    for (int i = 0; i < 20; ++i) {
        std::string error;
        auto dir = make_unique_dir(root.string(), "prog.", &error);
        ASSERT_TRUE(dir) << error;
        EXPECT_EQ(fs::path(*dir).parent_path(), root);
        // rfind with position 0 can match only at the start, so 0 means the name begins with the
        // prefix.
        EXPECT_EQ(fs::path(*dir).filename().string().rfind("prog.", 0), 0u) << *dir;
        EXPECT_EQ(fs::status(*dir).permissions() & fs::perms::all, fs::perms::owner_all);
        EXPECT_TRUE(made.insert(*dir).second) << *dir;
    }
    std::string error;
    // Only the last folder is created, never its parent, so a missing parent is an error that
    // names the path.
    EXPECT_FALSE(make_unique_dir((root / "missing").string(), "p.", &error));
    EXPECT_NE(error.find("missing"), std::string::npos) << error;
    fs::remove_all(root);
}

// PATH as the drivers look programs up in it: empty entries mean nothing, a file that may not
// be run is no program, and a name with a folder is not looked up at all.
TEST(HostTest, ProgramsAreFoundAlongPath) {
    EXPECT_EQ(path_entries("/a::/b:"), (std::vector<std::string>{"/a", "/b"}));
    EXPECT_EQ(path_entries(""), std::vector<std::string>{});
    namespace fs = std::filesystem;
    fs::path root = fs::temp_directory_path() / ("kelpa_path_test_" + std::to_string(::getpid()));
    fs::create_directories(root / "first");
    fs::create_directories(root / "second");
    // This file comes first on PATH but gets no execute permission, so the lookup has to pass over
    // it and go on to the second folder.
    ASSERT_TRUE(write_file((root / "first/tool").string(), "data, not a program"));
    ASSERT_TRUE(write_file((root / "second/tool").string(), "#!/bin/sh\n"));
    fs::permissions(root / "second/tool", fs::perms::owner_all);
    std::string saved = env("PATH").value_or("");
    setenv("PATH", ((root / "first").string() + "::" + (root / "second").string()).c_str(), 1);
    EXPECT_EQ(find_program("tool"), (root / "second/tool").string());
    EXPECT_EQ(find_program("missing"), "");
    EXPECT_EQ(find_program((root / "second/tool").string()), "");
    EXPECT_EQ(find_program(""), "");
    setenv("PATH", saved.c_str(), 1);
    EXPECT_EQ(fs::path(executable_path()).parent_path().string(), executable_dir());
    fs::remove_all(root);
}

TEST(FilesTest, ReadFileRefusesMissingFilesAndFolders) {
    EXPECT_FALSE(read_file("/nonexistent/file").has_value());
    // POSIX lets a folder be opened for reading, so a successful open alone does not show that the
    // path is a file.
    EXPECT_FALSE(read_file("/tmp").has_value());
    EXPECT_FALSE(read_file("").has_value());
}

}  // namespace
}  // namespace kelpa::platform
