/*
 * Checks the shell line that puts a folder on PATH, its adding to and removal from a profile text,
 * and the PATH look-ups. Most expectations are exact texts, but the quoting is also tried by
 * running the line in a real sh. The look-up for programs works on a small tree of files with
 * different permissions in the temporary directory.
 */
#include "setup/profile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform/files.h"
#include "platform/platform.h"

namespace kelpa::install {
namespace {
namespace fs = std::filesystem;

// The dollar sign and the backquotes need no escape between single quotes; just the apostrophe is
// rewritten. A CR is refused as well as an LF.
TEST(Profile, TheLineQuotesTheFolderForTheShell) {
    EXPECT_EQ(path_command("/home/u/.local/share/Kelpa"),
              "export PATH=\"$PATH\":'/home/u/.local/share/Kelpa'");
    EXPECT_EQ(profile_line("/home/u/.local/share/Kelpa"),
              "case \":$PATH:\" in *:'/home/u/.local/share/Kelpa':*) ;; *) export "
              "PATH=\"$PATH\":'/home/u/.local/share/Kelpa' ;; esac # added by kelpa_setup");
    EXPECT_EQ(path_command("/h/it's $HOME `x`/Kelpa"),
              "export PATH=\"$PATH\":'/h/it'\\''s $HOME `x`/Kelpa'");
    EXPECT_EQ(profile_line("/h/a\nb"), "");
    EXPECT_EQ(path_command("/h/a\rb"), "");
}

TEST(Profile, TheQuotedLineGivesTheFolderBackThroughAShell) {
    // The shell is the judge of the quoting: run the line twice, as a start-up file sourced
    // by another would, and print PATH: the folder is added once.
    std::string dir = "/h/it's \"$HOME\" `x` \\ ;|&*?/Kelpa";
    // The first line fixes PATH to a known value, so the result does not depend on the machine.
    // The profile line is there twice: the first adds the folder, the second must find it in PATH
    // and do nothing.
    std::string script = "PATH=/bin:/usr/bin\n" + profile_line(dir) + "\n" + profile_line(dir) +
                         "\nprintf %s \"$PATH\"";
    // The output goes to a file named after the process id, so parallel runs do not mix.
    std::string out_path =
        (fs::temp_directory_path() / ("kelpa_profile_" + std::to_string(::getpid()))).string();
    platform::Command sh;
    sh.argv = {"sh", "-c", script};
    sh.out = platform::Stream::file(out_path);
    // ASSERT stops the test here, since the output means nothing if the shell rejected the line.
    ASSERT_EQ(platform::run(sh).exit_code, 0);
    // The folder must come back byte for byte and once.
    EXPECT_EQ(platform::read_file(out_path).value_or(""), "/bin:/usr/bin:" + dir);
    fs::remove(out_path);
}

TEST(Profile, AddingAndRemovingKeepsEveryOtherLine) {
    std::string line = profile_line("/k");
    EXPECT_EQ(with_profile_line("", line), line + "\n");
    EXPECT_EQ(with_profile_line("a\nb", line), "a\nb\n" + line + "\n");  // no line end: added
    EXPECT_EQ(with_profile_line("a\n", line), "a\n" + line + "\n");

    // Starts at a value no count can have, so the later check shows that the function sets it.
    int removed = -1;
    // Holds the marked line twice, once ended by LF and once by CR LF, and a line where more text
    // follows the marker. That last one belongs to the user and must stay.
    std::string profile = "a\n" + line + "\nb\r\n" + line + "\r\n# added by kelpa_setup later\nc";
    EXPECT_TRUE(has_profile_line(profile));
    EXPECT_EQ(without_profile_lines(profile, &removed), "a\nb\r\n# added by kelpa_setup later\nc");
    EXPECT_EQ(removed, 2);
    EXPECT_EQ(without_profile_lines("a\nb", &removed), "a\nb");
    // The count starts anew with each call; the 2 from before is not carried over.
    EXPECT_EQ(removed, 0);
    EXPECT_FALSE(has_profile_line("a\n# added by kelpa_setup later\n"));
    EXPECT_TRUE(has_profile_line(line));  // the last line without a line end
}

TEST(Path, EntriesMatchWholeWithOrWithoutATrailingSlash) {
    struct Case {
        std::string path, dir;
        bool on;
    };
    // "/kk" and "/a/k" contain the folder's text without being that entry. The last two rows hold
    // nothing but empty entries, which never match.
    for (const Case& c : std::vector<Case>{{"/a:/k:/b", "/k", true},
                                           {"/k/", "/k", true},
                                           {"/a:/k", "/k/", true},
                                           {"/a:/kk:/b", "/k", false},
                                           {"/a/k", "/k", false},
                                           {"", "/k", false},
                                           {"::", "/k", false}}) {
        EXPECT_EQ(on_path(c.path, c.dir), c.on) << c.path << " " << c.dir;
    }
}

TEST(Path, FindProgramTakesTheFirstExecutableFile) {
    fs::path dir = fs::temp_directory_path() / ("kelpa_find_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    // In "c", tool is a folder, so the name exists there without being a file.
    for (const char* sub : {"a", "b", "c", "c/tool"}) fs::create_directories(dir / sub);
    platform::write_file((dir / "a/tool").string(), "not executable");
    platform::write_file((dir / "b/tool").string(), "#!/bin/sh\n");
    // Just "b/tool" gets an execute bit, so it is the one valid hit.
    fs::permissions(dir / "b/tool", fs::perms::owner_all);
    std::string a = (dir / "a").string(), b = (dir / "b").string(), c = (dir / "c").string();

    // Passes over the folder in "c" and the plain file in "a". The slash after "b" must not be
    // doubled in the result.
    EXPECT_EQ(find_program(c + ":" + a + ":" + b + "/", "tool"), b + "/tool");
    EXPECT_EQ(find_program(c + ":" + a, "tool"), "");  // a folder and a plain file do not count
    // The two empty entries in front are skipped rather than read as the current folder.
    EXPECT_EQ(find_program("::" + b, "tool"), b + "/tool");
    EXPECT_EQ(find_program("", "tool"), "");
    fs::remove_all(dir);
}

}  // namespace
}  // namespace kelpa::install
