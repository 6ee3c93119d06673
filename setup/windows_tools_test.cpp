/*
 * Exercises the Windows tool search, and the editing of the user's Path, on invented folders. The
 * fixture builds a small machine under a scratch folder and hands its folders to the search; tests
 * add empty-looking tool files and check which path wins and how it is said to be found. Since
 * every search reads the disk as it stands, tests put files in stages, and the order of those
 * steps matters.
 */
#include "setup/windows_tools.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform/files.h"
#include "setup/registry.h"

namespace kelpa::setup {
namespace {
namespace fs = std::filesystem;

// A machine's folders in a scratch folder: two program folders, PATH and LIB.
class WindowsToolSearch : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test's name keep tests that run at the same time out of each
        // other's folders; what an earlier run left under the same name is deleted first.
        root_ = (fs::temp_directory_path() /
                 ("kelpa_tools_test_" + std::to_string(::getpid()) + "_" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name()))
                    .string();
        fs::remove_all(root_);
        pf_ = root_ + "/Program Files";
        pf86_ = root_ + "/Program Files (x86)";
        install_ = root_ + "/Kelpa";
        search_.program_files = {pf_, pf86_};
        search_.path_dirs = {root_ + "/path1", root_ + "/path2"};
        search_.lib_dirs = {root_ + "/lib"};
        for (const char* lib : {"kernel32.lib", "ws2_32.lib", "msvcrt.lib"}) {
            put(install_ + "/" + lib);
        }
    }
    void TearDown() override { fs::remove_all(root_); }
    // Makes the parent folders first and returns the path, so a test can compare a search result
    // with the very file it put there.
    std::string put(const std::string& path, const std::string& text = "x") {
        fs::create_directories(fs::path(path).parent_path());
        EXPECT_TRUE(platform::write_file(path, text));
        return path;
    }
    WindowsTools find(const driver::ToolConfig& script = {}) {
        return find_windows_tools(search_, script, install_);
    }

    std::string root_, pf_, pf86_, install_;
    // locate_visual_studio stays empty unless a test sets it, and calling an empty std::function
    // throws, so the search has to cope without one.
    WindowsSearch search_;
};

TEST_F(WindowsToolSearch, NothingInstalledLeavesOnlyWhatKelpaShips) {
    WindowsTools t = find();
    EXPECT_EQ(t.link.path, "");
    EXPECT_EQ(t.rc.path, "");
    EXPECT_EQ(t.nasm.path, "");  // not copied here
    EXPECT_EQ(t.kernel32.path, install_ + "/kernel32.lib");
    EXPECT_EQ(t.kernel32.how, "shipped with Kelpa");
    // A tool that was not found keeps its key with an empty value. The order of the lines differs
    // from the order of the members in WindowsTools.
    EXPECT_EQ(windows_config_text(t), "NASM=\nLINK=\nRC=\nMSVCRT=" + install_ +
                                          "/msvcrt.lib\nKERNEL32=" + install_ +
                                          "/kernel32.lib\nWS2_32=" + install_ + "/ws2_32.lib\n");
}

TEST_F(WindowsToolSearch, TheVisualStudioLocatorComesFirst) {
    put(pf86_ + "/Microsoft Visual Studio/Installer/vswhere.exe");
    std::string vs = pf_ + "/Microsoft Visual Studio/2022/BuildTools";
    // The version file ends in CRLF, which must be cut off before 14.38.33130 can serve as a
    // folder name.
    put(vs + "/VC/Auxiliary/Build/Microsoft.VCToolsVersion.default.txt", "14.38.33130\r\n");
    std::string msvc = vs + "/VC/Tools/MSVC/14.38.33130";
    put(msvc + "/bin/HostX64/x64/link.exe");
    put(msvc + "/lib/x64/msvcrt.lib");
    // A rival on PATH: the locator's link.exe must still win.
    put(root_ + "/path1/lld-link.exe");
    std::vector<std::string> asked;
    search_.locate_visual_studio = [&](const std::string& vswhere) {
        asked.push_back(vswhere);
        return vs;
    };
    WindowsTools t = find();
    // Comparing the whole list also proves that the locator ran exactly once.
    EXPECT_EQ(asked,
              std::vector<std::string>{pf86_ + "/Microsoft Visual Studio/Installer/vswhere.exe"});
    EXPECT_EQ(t.link.path, msvc + "/bin/HostX64/x64/link.exe");
    EXPECT_EQ(t.link.how, "found by the Visual Studio locator");
    EXPECT_EQ(t.msvcrt.path, msvc + "/lib/x64/msvcrt.lib");
    EXPECT_EQ(t.msvcrt.how, "beside the linker");
}

// Without the locator: link.exe on PATH (not a Unix tool set's), then lld-link.exe on PATH,
// then the newest Visual Studio in its usual folders, then LLVM's.
TEST_F(WindowsToolSearch, LinkersOnPathThenInTheUsualFolders) {
    std::string llvm = put(pf_ + "/LLVM/bin/lld-link.exe");
    EXPECT_EQ(find().link.path, llvm);
    EXPECT_EQ(find().link.how, "in LLVM's folder");

    std::string vs = pf86_ + "/Microsoft Visual Studio/2019/Community/VC/Tools/MSVC/";
    // Versions compare by number: as text 14.9.0 would sort after 14.29.30133, but 29 is greater
    // than 9.
    put(vs + "14.9.0/bin/HostX64/x64/link.exe");
    std::string newest = put(vs + "14.29.30133/bin/HostX64/x64/link.exe");
    EXPECT_EQ(find().link.path, newest);
    EXPECT_EQ(find().link.how, "in Visual Studio's folder");

    std::string lld = put(root_ + "/path2/lld-link.exe");
    EXPECT_EQ(find().link.path, lld);
    put(root_ + "/path1/link.exe");  // Git's or MSYS's tool that makes hard links
    put(root_ + "/path1/ln.exe");
    EXPECT_EQ(find().link.path, lld);
    // No ln.exe stands beside this one, so it counts, and it outranks the lld-link.exe in the same
    // folder.
    std::string msvc = put(root_ + "/path2/link.exe");
    EXPECT_EQ(find().link.path, msvc);
    EXPECT_EQ(find().link.how, "on PATH");

    // What kelpa_paths.cfg names wins while it exists.
    driver::ToolConfig script;
    // LLVM's linker ranked last in the search above, so its win here comes from the entry alone.
    script.link = llvm;
    EXPECT_EQ(find(script).link.path, llvm);
    EXPECT_EQ(find(script).link.how, "from kelpa_paths.cfg");
    script.link = root_ + "/gone/link.exe";
    EXPECT_EQ(find(script).link.path, msvc);
}

TEST_F(WindowsToolSearch, LibrariesFromLibThenTheNewestSdk) {
    std::string kit = pf86_ + "/Windows Kits/10/";
    // The capitals differ from the lower-case names Kelpa ships, so on a case-sensitive file
    // system the search must ignore case and return the spelling on disk.
    put(kit + "Lib/10.0.19041.0/um/x64/kernel32.Lib");
    put(kit + "Lib/10.0.19041.0/um/x64/WS2_32.Lib");
    std::string newest = put(kit + "Lib/10.0.22621.0/um/x64/kernel32.Lib");
    put(kit + "Lib/10.0.99999.0/um/arm64/kernel32.Lib");  // no x64 libraries there
    std::string rc = put(kit + "bin/10.0.22621.0/x64/rc.exe");
    WindowsTools t = find();
    EXPECT_EQ(t.kernel32.path, newest);
    EXPECT_EQ(t.kernel32.how, "in the Windows SDK");
    // Each library is looked up separately: 10.0.22621.0 has no WS2_32.Lib here, so the older kit
    // supplies it.
    EXPECT_EQ(t.ws2_32.path, kit + "Lib/10.0.19041.0/um/x64/WS2_32.Lib");
    EXPECT_EQ(t.rc.path, rc);

    std::string from_lib = put(root_ + "/lib/kernel32.Lib");
    EXPECT_EQ(find().kernel32.path, from_lib);
    EXPECT_EQ(find().kernel32.how, "in a LIB folder");
    std::string rc_on_path = put(root_ + "/path2/rc.exe");
    EXPECT_EQ(find().rc.path, rc_on_path);
}

// The Path entry of an installation: added once, removed wherever it stands, however written.
TEST(UserPath, AddedOnceAndRemovedInAnySpelling) {
    EXPECT_EQ(install::path_with("", "C:/Users/a/Kelpa"), "C:\\Users\\a\\Kelpa");
    // A semicolon already at the end is not doubled, so this gives the same result as the next
    // line.
    EXPECT_EQ(install::path_with("C:\\x;", "C:/K"), "C:\\x;C:\\K");
    EXPECT_EQ(install::path_with("C:\\x", "C:/K"), "C:\\x;C:\\K");
    EXPECT_TRUE(install::same_folder("c:\\users\\a\\kelpa\\", "C:\\Users\\a/Kelpa"));
    // Whole folder names are compared; a shared beginning is not enough.
    EXPECT_FALSE(install::same_folder("C:\\Users\\a\\Kelpa2", "C:\\Users\\a\\Kelpa"));
    int removed = 0;
    // Both spellings of C:\K go and count as 2; the empty entry between the semicolons is dropped
    // too, but not counted.
    EXPECT_EQ(install::path_without("C:\\K;C:\\x;;c:/k/;D:\\y", "C:\\K", &removed), "C:\\x;D:\\y");
    EXPECT_EQ(removed, 2);
    EXPECT_EQ(install::path_without("C:\\K", "C:/K", &removed), "");
    // The count is set afresh by each call, not added to the 2 from before.
    EXPECT_EQ(removed, 1);
    EXPECT_EQ(install::path_without("C:\\x", "C:/K", &removed), "C:\\x");
    EXPECT_EQ(removed, 0);
}

}  // namespace
}  // namespace kelpa::setup
