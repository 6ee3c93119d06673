#include "uninstall/uninstall.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "platform/files.h"

namespace kelpa::uninstall {
namespace {
namespace fs = std::filesystem;

constexpr std::string_view kPathPart = R"ps(Set-Location $env:TEMP
$installDir = "$env:LOCALAPPDATA/Kelpa"
$userPath = [Environment]::GetEnvironmentVariable("Path","User")
if ($userPath) {
  $parts = ($userPath -split ";") | Where-Object { $_ -ne $installDir -and $_ -ne "" }
  [Environment]::SetEnvironmentVariable("Path", ($parts -join ";"), "User")
}
)ps";

constexpr std::string_view kRemovalPart =
    R"ps(Remove-Item -Path "HKCU:/Software/Classes/.kp" -Force -ErrorAction SilentlyContinue
Remove-Item -Path "HKCU:/Software/Classes/KelpaFile.kp" -Recurse -Force -ErrorAction SilentlyContinue
Remove-Item -Path "HKCU:/Software/Microsoft/Windows/CurrentVersion/Uninstall/Kelpa" -Force -ErrorAction SilentlyContinue
$sig = '[System.Runtime.InteropServices.DllImport("shell32.dll")] public static extern void SHChangeNotify(int e,int f,IntPtr a,IntPtr b);'
Add-Type -MemberDefinition $sig -Namespace WinAPI -Name Explorer
[WinAPI.Explorer]::SHChangeNotify(0x8000000, 0x1000, [IntPtr]::Zero, [IntPtr]::Zero)
$deleteCmd = "Set-Location $env:TEMP; Start-Sleep -Seconds 3; Remove-Item -Recurse -Force '$installDir'"
Start-Process powershell -ArgumentList @('-NoProfile','-WindowStyle','Hidden','-Command',$deleteCmd) -WindowStyle Hidden
Write-Host "Removed PATH entry, file association, and Control Panel entry."
)ps";

TEST(WindowsScript, FullAndFromInnoTexts) {
    EXPECT_EQ(windows_script(false), std::string(kPathPart) + std::string(kRemovalPart));
    EXPECT_EQ(windows_script(true),
              std::string(kPathPart) + "Write-Host \"Removed PATH entry.\"\n");
}

// An install directory and a temporary folder in a scratch folder, and one uninstaller run
// with a typed answer and a stand-in for PowerShell.
class WindowsUninstall : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() /
                ("kelpa_uninstall_test_" + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        install_ = (root_ / "local/Kelpa").string();
        temp_ = (root_ / "temp").string();
        fs::create_directories(install_);
        fs::create_directories(temp_);
    }
    void TearDown() override { fs::remove_all(root_); }

    int run(bool from_inno, std::string answer) {
        out_.str("");
        err_.str("");
        scripts_.clear();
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
        };
        return uninstall_windows(context);
    }

    std::string question() const {
        return "=======================================\r\n Uninstall Kelpa\r\n"
               "=======================================\r\nThis will remove Kelpa from: " +
               install_ + "\r\nContinue? [y/N]: ";
    }

    fs::path root_;
    std::string install_, temp_, script_path_;
    std::vector<std::string> scripts_;
    std::ostringstream out_, err_;
};

TEST_F(WindowsUninstall, OnlyYesInOneLetterProceeds) {
    struct Case {
        std::string answer;  // as the line reader gives it: its line end already removed
        bool proceeds;
    };
    for (const Case& c : std::vector<Case>{{"y", true},
                                           {"Y", true},
                                           {" y ", true},
                                           {"\ty\t", true},
                                           {"n", false},
                                           {"yes", false},
                                           {"", false},  // an empty line or end of input
                                           {"y y", false}}) {
        SCOPED_TRACE("answer [" + c.answer + "]");
        EXPECT_EQ(run(false, c.answer), 0);
        if (c.proceeds) {
            EXPECT_EQ(out_.str(), question() +
                                      "\r\nKelpa has been uninstalled.\r\n(The install folder "
                                      "finishes removing itself in the background\r\n a few "
                                      "seconds after this window closes.)\r\n");
            ASSERT_EQ(scripts_.size(), 1u);
            EXPECT_EQ(scripts_[0], windows_script(false));
            EXPECT_EQ(script_path_, temp_ + "/kelpa_uninstall.ps1");
            EXPECT_FALSE(fs::exists(script_path_));
        } else {
            EXPECT_EQ(out_.str(), question() + "Cancelled.\r\n");
            EXPECT_TRUE(scripts_.empty());
        }
        EXPECT_EQ(err_.str(), "");
        EXPECT_TRUE(fs::exists(install_));  // the script removes it, not this program
    }
}

TEST_F(WindowsUninstall, FromInnoAsksNothingAndPrintsNothing) {
    EXPECT_EQ(run(true, "n"), 0);
    EXPECT_EQ(out_.str(), "");
    ASSERT_EQ(scripts_.size(), 1u);
    EXPECT_EQ(scripts_[0], windows_script(true));
    EXPECT_FALSE(fs::exists(script_path_));
}

TEST_F(WindowsUninstall, AnOldScriptIsReplaced) {
    platform::write_file(temp_ + "/kelpa_uninstall.ps1", std::string(5000, 'x'));
    EXPECT_EQ(run(true, ""), 0);
    ASSERT_EQ(scripts_.size(), 1u);
    EXPECT_EQ(scripts_[0], windows_script(true));
}

TEST_F(WindowsUninstall, AScriptThatCannotBeWrittenEndsWithExitCodeOne) {
    fs::remove_all(temp_);
    EXPECT_EQ(run(false, "y"), 1);
    EXPECT_EQ(out_.str(), question());
    EXPECT_EQ(err_.str(), "runtime error: cannot open file\r\n");
    EXPECT_TRUE(scripts_.empty());
}

}  // namespace
}  // namespace kelpa::uninstall
