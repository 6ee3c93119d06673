#include "setup/setup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "platform/files.h"
#include "setup/profile.h"

namespace kelpa::setup {
namespace {
namespace fs = std::filesystem;

// The setup script as PowerShell must receive it, with LF line ends.
constexpr std::string_view kExpectedScript = R"ps($installDir = "$env:LOCALAPPDATA/Kelpa"
$vswhere = "C:/Program Files (x86)/Microsoft Visual Studio/Installer/vswhere.exe"
$link = ""
$msvcrt = ""
$kernel32 = ""
$ws2 = ""
if (Test-Path $vswhere) {
  $vsPath = & $vswhere -latest -products * -requires Microsoft.VisualStudio.Component.VC.Tools.x86.x64 -property installationPath
  if ($vsPath) {
    $verFile = "$vsPath/VC/Auxiliary/Build/Microsoft.VCToolsVersion.default.txt"
    if (Test-Path $verFile) {
      $ver = (Get-Content $verFile).Trim()
      $link = "$vsPath/VC/Tools/MSVC/$ver/bin/HostX64/x64/link.exe"
      $msvcrt = "$vsPath/VC/Tools/MSVC/$ver/lib/x64/msvcrt.lib"
    }
  }
}
$sdkRoot = "C:/Program Files (x86)/Windows Kits/10/Lib"
$rc = ""
if (Test-Path $sdkRoot) {
  $sdkVer = Get-ChildItem $sdkRoot -Directory | Where-Object { Test-Path "$($_.FullName)/um/x64/kernel32.Lib" } | Sort-Object Name -Descending | Select-Object -First 1
  if ($sdkVer) {
    $kernel32 = "$($sdkVer.FullName)/um/x64/kernel32.Lib"
    $ws2 = "$($sdkVer.FullName)/um/x64/WS2_32.Lib"
    $rcPath = "C:/Program Files (x86)/Windows Kits/10/bin/$($sdkVer.Name)/x64/rc.exe"
    if (Test-Path $rcPath) { $rc = $rcPath }
  }
}
$cfg = @()
$cfg += "NASM=$installDir/tools/nasm.exe"
$cfg += "LINK=$link"
$cfg += "RC=$rc"
$cfg += "MSVCRT=$msvcrt"
$cfg += "KERNEL32=$kernel32"
$cfg += "WS2_32=$ws2"
$cfg | Set-Content -Encoding ASCII "$installDir/kelpa_paths.cfg"
if ($link -eq "") {
  Write-Host "WARNING: Visual Studio Build Tools (Desktop development with C++ workload) was not found."
  Write-Host "Install it, then re-run this installer, to enable compiling .kp programs."
}
$userPath = [Environment]::GetEnvironmentVariable("Path","User")
if ($userPath -notlike "*$installDir*") {
  $newPath = "$userPath;$installDir"
  [Environment]::SetEnvironmentVariable("Path", $newPath, "User")
  Write-Host "Added $installDir to your PATH. Restart your terminal for it to take effect."
} else {
  Write-Host "$installDir is already on PATH."
}
)ps";

constexpr std::string_view kExpectedRegistry =
    R"ps(New-Item -Path "HKCU:/Software/Classes/.kp" -Force | Out-Null
Set-ItemProperty -Path "HKCU:/Software/Classes/.kp" -Name "(Default)" -Value "KelpaFile.kp"
New-Item -Path "HKCU:/Software/Classes/KelpaFile.kp" -Force | Out-Null
Set-ItemProperty -Path "HKCU:/Software/Classes/KelpaFile.kp" -Name "(Default)" -Value "Kelpa File"
New-Item -Path "HKCU:/Software/Classes/KelpaFile.kp/DefaultIcon" -Force | Out-Null
Set-ItemProperty -Path "HKCU:/Software/Classes/KelpaFile.kp/DefaultIcon" -Name "(Default)" -Value "$installDir\kelpa.exe,0"
$uninstKey = "HKCU:/Software/Microsoft/Windows/CurrentVersion/Uninstall/Kelpa"
New-Item -Path $uninstKey -Force | Out-Null
Set-ItemProperty -Path $uninstKey -Name "DisplayName" -Value "Kelpa Programming Language"
Set-ItemProperty -Path $uninstKey -Name "DisplayVersion" -Value "1.0.0"
Set-ItemProperty -Path $uninstKey -Name "Publisher" -Value "Morvane"
Set-ItemProperty -Path $uninstKey -Name "DisplayIcon" -Value "$installDir\kelpa.exe,0"
Set-ItemProperty -Path $uninstKey -Name "InstallLocation" -Value "$installDir"
$q = [char]34
Set-ItemProperty -Path $uninstKey -Name "UninstallString" -Value ($q + $installDir + "\uninstall.exe" + $q)
Set-ItemProperty -Path $uninstKey -Name "NoModify" -Value 1 -Type DWord
Set-ItemProperty -Path $uninstKey -Name "NoRepair" -Value 1 -Type DWord
$sig = '[System.Runtime.InteropServices.DllImport("shell32.dll")] public static extern void SHChangeNotify(int e,int f,IntPtr a,IntPtr b);'
Add-Type -MemberDefinition $sig -Namespace WinAPI -Name Explorer
[WinAPI.Explorer]::SHChangeNotify(0x8000000, 0x1000, [IntPtr]::Zero, [IntPtr]::Zero)
Write-Host "Registered .kp file icon and Control Panel entry."
)ps";

std::size_t count_lines(std::string_view text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST(WindowsScript, FromInnoHasTheFortyEightLinesOnly) {
    std::string script = windows_script(true);
    EXPECT_EQ(script, kExpectedScript);
    EXPECT_EQ(count_lines(script), 48u);
    EXPECT_EQ(script.find('\r'), std::string::npos);
}

TEST(WindowsScript, WithoutFromInnoTheRegistryLinesFollow) {
    std::string script = windows_script(false);
    EXPECT_EQ(script, std::string(kExpectedScript) + std::string(kExpectedRegistry));
    EXPECT_EQ(count_lines(script), 69u);
    EXPECT_EQ(script.find('\r'), std::string::npos);
}

// A payload folder and an install directory in a scratch folder, and one Windows installer run
// over them with a stand-in for PowerShell that records what it was given.
class Installer : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() /
                ("kelpa_setup_test_" + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        payload_ = (root_ / "payload").string();
        install_ = (root_ / "local" / "Kelpa").string();
        fs::create_directories(payload_);
    }
    void TearDown() override { fs::remove_all(root_); }

    void put(const std::string& path, const std::string& bytes) {
        fs::create_directories(fs::path(path).parent_path());
        ASSERT_TRUE(platform::write_file(path, bytes)) << path;
    }
    std::string get(const std::string& path) {
        return platform::read_file(path).value_or("<none>");
    }

    int run(bool from_inno) {
        out_.str("");
        err_.str("");
        scripts_.clear();
        install::Console console(out_, err_);
        Context context;
        context.from_inno = from_inno;
        context.payload_dir = payload_;
        context.install_dir = install_;
        context.console = &console;
        context.run_script = [this](const std::string& path) {
            script_path_ = path;
            scripts_.push_back(get(path));
            out_ << "(script output)\r\n";
        };
        return install_windows(context);
    }

    fs::path root_;
    std::string payload_, install_, script_path_;
    std::vector<std::string> scripts_;
    std::ostringstream out_, err_;
};

std::string lines(std::initializer_list<std::string_view> items) {
    std::string text;
    for (auto item : items) (text += item) += "\r\n";
    return text;
}

std::string skipped(std::initializer_list<std::string_view> demos) {
    std::string text;
    for (auto demo : demos) {
        text += "    (skipped " + std::string(demo) + ": runtime error: cannot open file)\r\n";
    }
    return text;
}

std::string closing(const std::string& dir) {
    return lines({"", "=======================================", " Kelpa installed to " + dir,
                  " Restart your terminal, then run:  kelpa --version",
                  "======================================="});
}

TEST_F(Installer, CopiesInListOrderFixesDemosAndRunsTheFullScript) {
    put(payload_ + "/kelpac.exe", "driver");
    put(payload_ + "/std.kp", "library");
    put(payload_ + "/README.md", "readme");
    put(payload_ + "/tools/nasm.exe", "nasm");
    put(payload_ + "/docs/guide/intro.md", "intro");
    put(payload_ + "/demos/01_hello.kp", "use \"d:/Kelpa/std.kp\":\nuse \"d:/Kelpa/web.kp\":\n");
    put(payload_ + "/demos/02_add.kp", "no root here\n");
    put(payload_ + "/demos/extra.kp", "use \"d:/Kelpa/std.kp\":\n");

    EXPECT_EQ(run(false), 0);
    std::string expected =
        lines({"=======================================",
               " Kelpa Setup",
               "=======================================",
               "Install directory: " + install_,
               "",
               "Source (payload):  " + payload_,
               "  copying kelpac.exe",
               "  copying kelpa.exe",
               "  copying kpverify.exe",
               "  copying kplower.exe",
               "  copying kpfold.exe",
               "  copying kpemit.exe",
               "  copying kpemit_legacy.exe",
               "  copying std.kp",
               "  copying kelpaweb.kp",
               "  copying kelpa_utf8.manifest",
               "  copying uninstall.exe",
               "  copying LICENSE",
               "  copying README.md",
               "  copying tools/nasm.exe",
               "  copying docs/",
               "  copying demos/",
               "  fixing demo use-paths..."}) +
        skipped({"03_list.kp", "04_forloop.kp", "05_objects_functions_trycatch.kp",
                 "06_class_style.kp", "07_map_float.kp", "demo.kp", "demo2.kp", "demoweb.kp"}) +
        lines({"", "Detecting Visual Studio / Windows SDK, updating PATH...", "(script output)"}) +
        closing(install_);
    EXPECT_EQ(out_.str(), expected);
    EXPECT_EQ(err_.str(), "");

    EXPECT_EQ(get(install_ + "/kelpac.exe"), "driver");
    EXPECT_EQ(get(install_ + "/tools/nasm.exe"), "nasm");
    EXPECT_EQ(get(install_ + "/docs/guide/intro.md"), "intro");
    EXPECT_FALSE(fs::exists(install_ + "/kelpa.exe"));  // not in the payload: nothing to copy
    // Both occurrences of the old root are replaced; a demo outside the list is left alone.
    EXPECT_EQ(get(install_ + "/demos/01_hello.kp"),
              "use \"" + install_ + "/std.kp\":\nuse \"" + install_ + "/web.kp\":\n");
    EXPECT_EQ(get(install_ + "/demos/02_add.kp"), "no root here\n");
    EXPECT_EQ(get(install_ + "/demos/extra.kp"), "use \"d:/Kelpa/std.kp\":\n");

    ASSERT_EQ(scripts_.size(), 1u);
    EXPECT_EQ(script_path_, install_ + "/_kelpa_setup.ps1");
    EXPECT_EQ(scripts_[0], windows_script(false));
    EXPECT_FALSE(fs::exists(script_path_));  // deleted after its run
}

TEST_F(Installer, FromInnoCopiesNothingAndLeavesTheRegistryAlone) {
    put(payload_ + "/kelpac.exe", "driver");
    put(install_ + "/demos/demo.kp", "use \"d:/Kelpa/std.kp\":\n");

    EXPECT_EQ(run(true), 0);
    std::string expected =
        lines({"=======================================", " Kelpa Setup",
               "=======================================", "Install directory: " + install_, "",
               "  fixing demo use-paths..."}) +
        skipped({"01_hello.kp", "02_add.kp", "03_list.kp", "04_forloop.kp",
                 "05_objects_functions_trycatch.kp", "06_class_style.kp", "07_map_float.kp"}) +
        skipped({"demo2.kp", "demoweb.kp"}) +
        lines({"", "Detecting Visual Studio / Windows SDK, updating PATH...", "(script output)"}) +
        closing(install_);
    EXPECT_EQ(out_.str(), expected);
    EXPECT_FALSE(fs::exists(install_ + "/kelpac.exe"));
    EXPECT_EQ(get(install_ + "/demos/demo.kp"), "use \"" + install_ + "/std.kp\":\n");
    ASSERT_EQ(scripts_.size(), 1u);
    EXPECT_EQ(scripts_[0], kExpectedScript);
    EXPECT_FALSE(fs::exists(script_path_));
}

TEST_F(Installer, ASecondRunOverwritesFilesAndKeepsFixedDemos) {
    put(payload_ + "/std.kp", "old");
    put(payload_ + "/demos/demo.kp", "use \"d:/Kelpa/std.kp\":\n");
    ASSERT_EQ(run(false), 0);
    put(payload_ + "/std.kp", "new");
    put(install_ + "/docs/mine.txt", "kept");
    ASSERT_EQ(run(true), 0);  // the outer package's run: the demos are already fixed
    EXPECT_EQ(get(install_ + "/demos/demo.kp"), "use \"" + install_ + "/std.kp\":\n");
    ASSERT_EQ(run(false), 0);
    EXPECT_EQ(get(install_ + "/std.kp"), "new");
    EXPECT_EQ(get(install_ + "/docs/mine.txt"), "kept");
    // Recopied from the payload with the old root, then fixed again.
    EXPECT_EQ(get(install_ + "/demos/demo.kp"), "use \"" + install_ + "/std.kp\":\n");
}

TEST_F(Installer, AScriptThatCannotBeWrittenEndsTheRunWithExitCodeOne) {
    // With "--from-inno" nothing creates the install directory, so the script has no place.
    EXPECT_EQ(run(true), 1);
    EXPECT_EQ(err_.str(), "runtime error: cannot open file\r\n");
    EXPECT_TRUE(scripts_.empty());
    EXPECT_EQ(out_.str().find("Detecting"), std::string::npos);
}

TEST_F(Installer, OnLinuxWithoutBuildToolsSaysWhatIsMissing) {
    // The Linux flow over the same scratch folders: no tool on PATH, no profile yet.
    put(payload_ + "/kpemit", "emitter");
    put(payload_ + "/kernel32.lib", "lib");
    put(payload_ + "/demos/b.kp", "use \"d:/Kelpa/std.kp\":\n");
    put(payload_ + "/demos/a.kp", "start [ ]\n");
    std::string profile = (root_ / "home/.profile").string();
    std::string bashrc = (root_ / "home/.bashrc").string();
    fs::create_directories(root_ / "home");
    put(bashrc, "# mine");
    install::Console console(out_, err_);
    Context context;
    context.payload_dir = payload_;
    context.install_dir = install_;
    context.console = &console;
    context.path_value = (root_ / "empty").string();
    context.profile_paths = install::profile_paths((root_ / "home").string());
    std::vector<std::string> prepared;
    context.prepare_runner = [&](const std::string& runner) { prepared.push_back(runner); };

    EXPECT_EQ(install_linux(context), 0);
    EXPECT_EQ(out_.str(),
              lines({"=======================================",
                     " Kelpa Setup",
                     "=======================================",
                     "Install directory: " + install_,
                     "",
                     "Source (payload):  " + payload_,
                     "  copying kpemit",
                     "  copying kernel32.lib",
                     "  copying demos/",
                     "  fixing demo use-paths...",
                     "",
                     "Detecting nasm, lld-link, llvm-rc and wine, updating PATH...",
                     "  nasm: not found",
                     "  lld-link: not found",
                     "  llvm-rc: not found",
                     "  wine: not found",
                     "WARNING: nasm or lld-link was not found on PATH.",
                     "Install them (Debian: nasm, lld), then re-run this installer, to enable "
                     "compiling .kp programs.",
                     "WARNING: wine was not found on PATH; built programs cannot be run.",
                     "Added " + install_ + " to your PATH in " + profile + ".",
                     "Added " + install_ + " to your PATH in " + bashrc + ".",
                     "",
                     "=======================================",
                     " Kelpa installed to " + install_,
                     " New terminals find kelpa on PATH.",
                     " In this terminal, run first:",
                     "   export PATH=\"$PATH\":'" + install_ + "'",
                     " then:  kelpa --version",
                     " Guide: " + install_ + "/docs/guide.md   Demos: " + install_ + "/demos",
                     "======================================="}));
    EXPECT_EQ(err_.str(), "");
    EXPECT_EQ(
        get(install_ + "/kelpa_paths.cfg"),
        "NASM=\nLINK=\nRC=\nMSVCRT=\nKERNEL32=" + install_ + "/kernel32.lib\nWS2_32=\nRUNNER=\n");
    EXPECT_EQ(get(install_ + "/demos/b.kp"), "use \"" + install_ + "/std.kp\":\n");
    EXPECT_EQ(get(profile), install::profile_line(install_) + "\n");
    EXPECT_EQ(get(bashrc), "# mine\n" + install::profile_line(install_) + "\n");
    EXPECT_EQ(prepared, std::vector<std::string>{});  // no wine was found
}

TEST(Arguments, OnlyAFirstFromInnoCounts) {
    struct Case {
        std::vector<std::string> args;
        bool from_inno;
    };
    for (const Case& c : std::vector<Case>{{{"kelpa_setup"}, false},
                                           {{"kelpa_setup", "--from-inno"}, true},
                                           {{"kelpa_setup", "--from-inno", "x"}, true},
                                           {{"kelpa_setup", "x", "--from-inno"}, false},
                                           {{"kelpa_setup", "--FROM-INNO"}, false},
                                           {{"kelpa_setup", "--from-inno "}, false}}) {
        EXPECT_EQ(install::from_inno(c.args), c.from_inno) << c.args.back();
    }
}

}  // namespace
}  // namespace kelpa::setup
