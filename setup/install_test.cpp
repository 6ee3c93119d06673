/*
 * Checks the text helpers, the console and the file operations of setup and uninstall by their
 * visible results. The text tests run tables of inputs and expected outputs, and the console test
 * writes to string streams. The file tests share a fixture that gives each test an empty folder
 * under the system's temporary directory and a console whose error text can be read back. They
 * work on real files, hard links and symbolic links, because replacing by rename shows its effect
 * just there.
 */
#include "setup/install.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "platform/files.h"

namespace kelpa::install {
namespace {
namespace fs = std::filesystem;

TEST(Text, TrimRemovesSpacesTabsAndLineEndsAtBothEndsOnly) {
    struct Case {
        std::string in, out;
    };
    // The blank-only and empty inputs cover the case where the two ends meet; the last row holds a
    // vertical tab and a form feed, which must stay.
    for (const Case& c : std::vector<Case>{{" y ", "y"},
                                           {"\t\r\n y\r\n", "y"},
                                           {"a  b", "a  b"},
                                           {" \t\r\n", ""},
                                           {"", ""},
                                           {"\vy\f", "\vy\f"}}) {  // only four bytes count
        EXPECT_EQ(trim(c.in), c.out) << "[" << c.in << "]";
    }
}

TEST(Text, ReplaceIsLeftToRightAndNonOverlapping) {
    struct Case {
        std::string s, old, with, out;
    };
    // The rows cover an overlapping match, two hits in one text, an empty pattern, an empty text,
    // an empty replacement, and a replacement that contains the pattern and must not be searched
    // again.
    for (const Case& c : std::vector<Case>{
             {"aaa", "aa", "b", "ba"},
             {"d:/Kelpa/a d:/Kelpa/b", "d:/Kelpa", "C:\\L/Kelpa", "C:\\L/Kelpa/a C:\\L/Kelpa/b"},
             {"abc", "", "x", "abc"},
             {"", "a", "b", ""},
             {"abab", "ab", "", ""},
             {"x", "x", "xx", "xx"}}) {
        EXPECT_EQ(replace(c.s, c.old, c.with), c.out) << c.s << " / " << c.old;
    }
}

TEST(ConsoleTest, LinesEndWithCrLfAndThePromptHasNone) {
    std::ostringstream out, err;
    Console console(out, err);
    console.line("a");
    // The default argument is an empty text, so this writes a bare CR LF.
    console.line();
    console.prompt("q? ");
    console.error("bad");
    EXPECT_EQ(out.str(), "a\r\n\r\nq? ");
    EXPECT_EQ(err.str(), "bad\r\n");
}

// The process id in the folder name keeps test programs that run at the same time apart.
class Files : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("kelpa_install_test_" + std::to_string(::getpid()));
        // Clears what an interrupted run with the same process id may have left behind.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string path(const std::string& name) { return (dir_ / name).string(); }
    std::string get(const std::string& name) {
        return platform::read_file(path(name)).value_or("<none>");
    }
    fs::path dir_;
    std::ostringstream out_, err_;
    // Declared after the two streams, since members are initialised in this order and the console
    // keeps references to them.
    Console console_{out_, err_};
};

TEST_F(Files, CopyFileReplacesTargetsAndSkipsMissingSources) {
    platform::write_file(path("a"), "new");
    // Longer than the new text, so a copy that wrote over the old bytes without cutting the file
    // would show.
    platform::write_file(path("b"), "old and longer");
    EXPECT_EQ(copy_file(path("a"), path("b"), &console_), CopyResult::Copied);
    EXPECT_EQ(get("b"), "new");
    EXPECT_EQ(copy_file(path("missing"), path("c"), &console_), CopyResult::Missing);
    EXPECT_FALSE(fs::exists(path("c")));
    // A missing source must not print anything either.
    EXPECT_EQ(err_.str(), "");
}

TEST_F(Files, CopyReplacesARunningToolsFileInsteadOfWritingIntoIt) {
    // A hard link stands for the running program's open file: it keeps the old contents.
    platform::write_file(path("new"), "new tool");
    platform::write_file(path("tool"), "old tool");
    // Both names now refer to one file. Writing into "tool" would change "running" too; a rename
    // gives "tool" a new file and leaves the old one to "running".
    fs::create_hard_link(path("tool"), path("running"));
    EXPECT_EQ(copy_file(path("new"), path("tool"), &console_), CopyResult::Copied);
    EXPECT_EQ(get("tool"), "new tool");
    EXPECT_EQ(get("running"), "old tool");
    EXPECT_FALSE(fs::exists(path("tool.kelpa-new")));
}

TEST_F(Files, CopyingAFileOntoItselfKeepsIt) {
    platform::write_file(path("a"), "keep me");
    EXPECT_EQ(copy_file(path("a"), path("a"), &console_), CopyResult::Copied);
    // The same file under another spelling, which a comparison of the two path texts would miss.
    EXPECT_EQ(copy_file(path("a"), (dir_ / "." / "a").string(), &console_), CopyResult::Copied);
    EXPECT_EQ(get("a"), "keep me");
}

TEST_F(Files, CopyFailuresAreReported) {
    platform::write_file(path("a"), "x");
    // The folder of the target does not exist and copy_file does not create it, so the temporary
    // copy already fails.
    EXPECT_EQ(copy_file(path("a"), path("no/such/folder/a"), &console_), CopyResult::Failed);
    EXPECT_NE(err_.str().find("cannot copy " + path("a")), std::string::npos) << err_.str();
}

TEST_F(Files, CopyTreeMergesIntoAnExistingFolder) {
    platform::write_file(path("a"), "");
    // The empty folder makes sure that folders are created for their own sake and not just when a
    // file needs them.
    fs::create_directories(path("from/sub/empty"));
    platform::write_file(path("from/sub/x.kp"), "new");
    fs::create_directories(path("to/sub"));
    platform::write_file(path("to/sub/x.kp"), "old");
    // Has no counterpart in the source, so the merge must leave it alone.
    platform::write_file(path("to/mine.txt"), "kept");
    EXPECT_EQ(copy_tree(path("from"), path("to"), &console_), CopyResult::Copied);
    EXPECT_EQ(get("to/sub/x.kp"), "new");
    EXPECT_EQ(get("to/mine.txt"), "kept");
    EXPECT_TRUE(fs::is_directory(path("to/sub/empty")));
    // A missing source returns before the target folder is created, as the next check confirms.
    EXPECT_EQ(copy_tree(path("none"), path("to2"), &console_), CopyResult::Missing);
    EXPECT_FALSE(fs::exists(path("to2")));
    EXPECT_EQ(copy_tree(path("from"), path("from"), &console_), CopyResult::Copied);
    EXPECT_EQ(get("from/sub/x.kp"), "new");
}

TEST_F(Files, RewriteFileKeepsTheLinkAndThePermissions) {
    platform::write_file(path("real"), "old");
    // Read and write for the owner alone, which differs from what a new file gets under a usual
    // umask, so a lost permission shows.
    fs::permissions(path("real"), fs::perms::owner_read | fs::perms::owner_write);
    // The link text is relative, so it has to be resolved against the folder of the link.
    fs::create_symlink("real", path("link"));
    EXPECT_EQ(rewrite_file(path("link"), "new"), "");
    // Would be false if the rename had gone over the link instead of the file it names.
    EXPECT_TRUE(fs::is_symlink(path("link")));
    EXPECT_EQ(get("real"), "new");
    EXPECT_EQ(fs::status(path("real")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_FALSE(fs::exists(path("real.kelpa-new")));

    EXPECT_EQ(rewrite_file(path("fresh"), "made"), "");  // a missing file is created
    EXPECT_EQ(get("fresh"), "made");
    EXPECT_NE(rewrite_file(path("no/such/dir/file"), "x"), "");
}

}  // namespace
}  // namespace kelpa::install
