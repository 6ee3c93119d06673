#include "uninstall/uninstall.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <sstream>

#include "platform/files.h"
#include "setup/memory_settings.h"

namespace kelpa::uninstall {
namespace {
namespace fs = std::filesystem;

// The part both variants of the script share. It compares whole Path entries, so a folder below
// the install directory keeps its entry, and it drops empty ones: "A;;B" becomes "A;B". A missing
// or empty Path is left unwritten.
constexpr std::string_view kPathPart = R"ps(Set-Location $env:TEMP
$installDir = "$env:LOCALAPPDATA/Kelpa"
$userPath = [Environment]::GetEnvironmentVariable("Path","User")
if ($userPath) {
  $parts = ($userPath -split ";") | Where-Object { $_ -ne $installDir -and $_ -ne "" }
  [Environment]::SetEnvironmentVariable("Path", ($parts -join ";"), "User")
}
)ps";

// Follows the Path part when no outer installer package is in charge. SilentlyContinue lets a key
// that is already gone pass without an error, and -Recurse takes the subkeys of the file type
// along.
constexpr std::string_view kRemovalPart =
    R"ps(Remove-Item -Path "HKCU:/Software/Classes/.kp" -Force -ErrorAction SilentlyContinue
Remove-Item -Path "HKCU:/Software/Classes/KelpaFile.kp" -Recurse -Force -ErrorAction SilentlyContinue
Remove-Item -Path "HKCU:/Software/Microsoft/Windows/CurrentVersion/Uninstall/Kelpa" -Force -ErrorAction SilentlyContinue
$sig = '[System.Runtime.InteropServices.DllImport("shell32.dll")] public static extern void SHChangeNotify(int e,int f,IntPtr a,IntPtr b);'
Add-Type -MemberDefinition $sig -Namespace WinAPI -Name Explorer
[WinAPI.Explorer]::SHChangeNotify(0x8000000, 0x1000, [IntPtr]::Zero, [IntPtr]::Zero)
Write-Host "Removed PATH entry, file association, and Control Panel entry."
)ps";

TEST(WindowsScript, FullAndFromInnoTexts) {
    // The texts are compared whole, so a change to the script, even to its line ends, has to be
    // made in the constants above as well.
    EXPECT_EQ(windows_script(false), std::string(kPathPart) + std::string(kRemovalPart));
    EXPECT_EQ(windows_script(true),
              std::string(kPathPart) + "Write-Host \"Removed PATH entry.\"\n");
}

// An install directory with a running uninstaller in it and a temporary folder, in a scratch
// folder; one uninstaller run with a typed answer, a stand-in for PowerShell, a settings store
// in memory and a stand-in that records the clean-up it is asked to start.
class WindowsUninstall : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test name keep tests that run at the same time in separate
        // folders.
        root_ = fs::temp_directory_path() /
                ("kelpa_uninstall_test_" + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        install_ = (root_ / "local/Kelpa").string();
        temp_ = (root_ / "temp").string();
        // Creates the install directory too, as the parent of docs. The subfolder makes the
        // removal prove that it works recursively.
        fs::create_directories(install_ + "/docs");
        fs::create_directories(temp_);
        platform::write_file(install_ + "/uninstall.exe", "me");
        platform::write_file(install_ + "/kelpa.exe", "kelpa");
        platform::write_file(install_ + "/docs/guide.md", "guide");
        // What the installer left in the settings.
        for (const install::Registration& r : install::registrations(install_)) {
            for (const platform::UserSetting& setting : r.settings) {
                std::string ignored;
                settings_.store().write(setting, &ignored);
            }
        }
        // Four entries: one to keep, the install directory, an empty one and another to keep.
        // After an uninstall "C:\Tools;D:\x" must be left.
        settings_.values[{"Environment", "Path"}] = "C:\\Tools;" + install_ + ";;D:\\x";
    }
    void TearDown() override {
        // Steps out of the scratch folder first, since a current directory that has been deleted
        // makes later path calls fail.
        fs::current_path(fs::temp_directory_path());
        fs::remove_all(root_);
    }

    // Returns the exit code of one uninstall. The records are emptied first so that a second call
    // in the same test sees its own results alone.
    int run(bool from_inno, std::string answer) {
        out_.str("");
        err_.str("");
        scripts_.clear();
        started_.clear();
        install::Console console(out_, err_);
        Context context;
        context.from_inno = from_inno;
        context.install_dir = install_;
        context.temp_dir = temp_;
        context.console = &console;
        context.read_line = [answer] { return answer; };
        context.run_script = [this](const std::string& path) {
            script_path_ = path;
            scripts_.push_back(platform::read_file(path).value_or("<none>"));
            // An empty result counts as success: runs that get it can still end with exit code 0.
            return std::string();
        };
        context.settings = settings_.store();
        context.executable = install_ + "/uninstall.exe";
        context.start_detached = [this](const platform::Command& c, std::string* error) {
            // The command is recorded but not run, so the moved uninstaller and its clean-up
            // script stay in TEMP for the test to look at.
            started_.push_back(c);
            if (refuse_start_) *error = "no cmd.exe";
            return !refuse_start_;
        };
        return uninstall_windows(context);
    }

    std::string question() const {
        return "=======================================\r\n Uninstall Kelpa\r\n"
               "=======================================\r\nThis will remove Kelpa from: " +
               install_ + "\r\nContinue? [y/N]: ";
    }

    // The folders in TEMP that hold a moved uninstaller.
    std::vector<std::string> moved() const {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(temp_)) {
            std::string name = entry.path().filename().string();
            // rfind with position 0 tests for a prefix. The directory check matters because the
            // clean-up script beside the folder begins with the same name.
            if (entry.is_directory() && name.rfind("kelpa-uninstall-", 0) == 0) {
                found.push_back(entry.path().string());
            }
        }
        return found;
    }

    fs::path root_;
    std::string install_, temp_, script_path_;
    std::vector<std::string> scripts_;
    std::vector<platform::Command> started_;
    bool refuse_start_ = false;
    install::MemorySettings settings_;
    std::ostringstream out_, err_;
};

TEST_F(WindowsUninstall, OnlyYesInOneLetterProceeds) {
    struct Case {
        std::string answer;  // as the line reader gives it: its line end already removed
        bool proceeds;
    };
    // The accepted answer has to come last: it removes the install directory, which the refused
    // cases expect to find. A refusal also ends with exit code 0.
    for (const Case& c : std::vector<Case>{{"n", false},
                                           {"yes", false},
                                           {"", false},  // an empty line or end of input
                                           {"y y", false},
                                           {" y ", true}}) {
        SCOPED_TRACE("answer [" + c.answer + "]");
        EXPECT_EQ(run(false, c.answer), 0);
        if (c.proceeds) {
            EXPECT_EQ(out_.str(),
                      question() + "Removed " + install_ + " from your user Path.\r\n" +
                          "Removed the .kp file type.\r\nRemoved the uninstall entry.\r\n" +
                          "Removed " + install_ + ".\r\n\r\nKelpa has been uninstalled.\r\n");
            ASSERT_EQ(scripts_.size(), 1u);
            EXPECT_EQ(scripts_[0], windows_script(false));
            EXPECT_EQ(script_path_, temp_ + "/kelpa_uninstall.ps1");
            EXPECT_FALSE(fs::exists(script_path_));
            EXPECT_FALSE(fs::exists(install_));
        } else {
            EXPECT_EQ(out_.str(), question() + "Cancelled.\r\n");
            EXPECT_TRUE(scripts_.empty());
            EXPECT_TRUE(fs::exists(install_ + "/uninstall.exe"));
        }
        EXPECT_EQ(err_.str(), "");
    }
}

// Everything the installer made goes: the Path entry (other entries stay, empty ones go), the
// registrations, and the folder, whose running uninstaller is moved into TEMP for a clean-up
// that runs after its end.
TEST_F(WindowsUninstall, RemovesTheSettingsAndTheFolder) {
    EXPECT_EQ(run(false, "y"), 0) << err_.str();
    using Key = std::pair<std::string, std::string>;
    // The removal has to come from the program here, as the script was recorded and not run.
    EXPECT_EQ(settings_.values[Key("Environment", "Path")], "C:\\Tools;D:\\x");
    EXPECT_EQ(settings_.keys, std::set<std::string>{"Environment"});
    EXPECT_EQ(settings_.announced, 1);
    EXPECT_FALSE(fs::exists(install_));
    EXPECT_TRUE(fs::exists(root_ / "local"));

    std::vector<std::string> folders = moved();
    // Stops the test before folders[0] is read from an empty list.
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(platform::read_file(folders[0] + "/uninstall.exe"), "me");
    ASSERT_EQ(started_.size(), 1u);
    std::string script = folders[0] + ".cmd";
    // The script is named without its folder, so it is found through the working directory checked
    // next, which must be TEMP.
    EXPECT_EQ(started_[0].argv, (std::vector<std::string>{"cmd.exe", "/d", "/c",
                                                          fs::path(script).filename().string()}));
    EXPECT_EQ(started_[0].cwd, temp_);
    // The second argument is empty because the install directory was already gone once the running
    // file had been moved out.
    EXPECT_EQ(platform::read_file(script), cleanup_script(folders[0], ""));

    // Once more: nothing is left to remove, and nothing is said about it.
    fs::create_directories(install_);
    // Puts back the folder but not the settings, so the second run may report the folder alone.
    platform::write_file(install_ + "/uninstall.exe", "me");
    EXPECT_EQ(run(false, "y"), 0) << err_.str();
    EXPECT_EQ(out_.str(),
              question() + "Removed " + install_ + ".\r\n\r\nKelpa has been uninstalled.\r\n");
}

// The clean-up script removes the moved uninstaller and a folder that is left once they can
// be, tries for about a minute, and ends with the uninstaller's folder and itself; "%" in a path is
// doubled for the command interpreter.
TEST(CleanupScript, RemovesWhatIsLeftThenItsOwnFolder) {
    // Slashes become backslashes, and "a%b" becomes "a%%b" so that the interpreter reads one plain
    // percent sign. Whether a pass succeeded is judged by what still exists, not by the result of
    // del or rmdir. Each failed pass adds 1 to n and waits about a second through ping; at 60 the
    // loop gives up and goes on to the last two lines. The script's own deletion must stay last,
    // as the interpreter reads the file while running it.
    EXPECT_EQ(cleanup_script("C:/Temp/kelpa-uninstall-ab12cd", "C:/Users/a%b/Kelpa"),
              "@echo off\r\n"
              "set n=0\r\n"
              ":again\r\n"
              "if exist \"C:\\Temp\\kelpa-uninstall-ab12cd\\uninstall.exe\" del /f /q "
              "\"C:\\Temp\\kelpa-uninstall-ab12cd\\uninstall.exe\" >nul 2>nul\r\n"
              "if exist \"C:\\Users\\a%%b\\Kelpa\" rmdir /s /q \"C:\\Users\\a%%b\\Kelpa\"\r\n"
              "if exist \"C:\\Users\\a%%b\\Kelpa\" goto wait\r\n"
              "if exist \"C:\\Temp\\kelpa-uninstall-ab12cd\\uninstall.exe\" goto wait\r\n"
              "goto done\r\n"
              ":wait\r\n"
              "set /a n+=1\r\n"
              "if %n% geq 60 goto done\r\n"
              "ping -n 2 127.0.0.1 >nul 2>nul\r\n"
              "goto again\r\n"
              ":done\r\n"
              "rmdir /s /q \"C:\\Temp\\kelpa-uninstall-ab12cd\"\r\n"
              "del \"%~f0\"\r\n");
}

// Settings that cannot be removed are said, with the reason, and the exit code is 1.
TEST_F(WindowsUninstall, WhatStaysIsSaidPlainly) {
    // Makes the settings store turn down changes, while the files can still be removed.
    settings_.refuse = true;
    EXPECT_EQ(run(false, "y"), 1);
    EXPECT_EQ(err_.str(),
              "uninstall: the PATH entry stays: cannot change the user's Path: access denied\r\n"
              "uninstall: the .kp file type stays: access denied\r\n"
              "uninstall: the uninstall entry stays: access denied\r\n");
    // The folder is removed even though all three settings stayed: one failure does not stop the
    // later steps, it changes the closing message and the exit code.
    EXPECT_TRUE(out_.str().ends_with("Removed " + install_ +
                                     ".\r\n\r\nKelpa was not completely uninstalled: see the "
                                     "errors above.\r\n"))
        << out_.str();
}

TEST_F(WindowsUninstall, FromInnoOnlyTakesThePathEntry) {
    // The answer "n" has no effect, since this mode goes ahead without asking; the expected output
    // holds no question.
    EXPECT_EQ(run(true, "n"), 0);
    EXPECT_EQ(out_.str(), "Removed " + install_ + " from your user Path.\r\n");
    ASSERT_EQ(scripts_.size(), 1u);
    EXPECT_EQ(scripts_[0], windows_script(true));
    EXPECT_FALSE(fs::exists(script_path_));
    EXPECT_TRUE(fs::exists(install_ + "/uninstall.exe"));
    // The uninstall key is left for the outer package to remove, as are the files.
    EXPECT_EQ(settings_.keys.count(install::kUninstallKey), 1u);
}

TEST_F(WindowsUninstall, AnOldScriptIsReplaced) {
    // The old text is far longer than the new script, so a write that failed to cut the file short
    // would leave a tail of x and break the comparison.
    platform::write_file(temp_ + "/kelpa_uninstall.ps1", std::string(5000, 'x'));
    EXPECT_EQ(run(true, ""), 0);
    ASSERT_EQ(scripts_.size(), 1u);
    EXPECT_EQ(scripts_[0], windows_script(true));
}

TEST_F(WindowsUninstall, AScriptThatCannotBeWrittenEndsWithExitCodeOne) {
    // Without the folder the script cannot be created. The failure comes after the confirmation,
    // so the question is printed, but before PowerShell is called or the install directory is
    // touched.
    fs::remove_all(temp_);
    EXPECT_EQ(run(false, "y"), 1);
    EXPECT_EQ(out_.str(), question());
    EXPECT_EQ(err_.str(), "runtime error: cannot open file\r\n");
    EXPECT_TRUE(scripts_.empty());
    EXPECT_TRUE(fs::exists(install_ + "/uninstall.exe"));
}

}  // namespace
}  // namespace kelpa::uninstall
