#include "setup/setup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <sstream>

#include "platform/files.h"
#include "setup/memory_settings.h"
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

// The 21 lines that follow the 48 common ones when no outer package has registered anything. They
// use $installDir, which the first line of the common part sets, so they work only when appended
// to it. In this raw string a backslash, as in "$installDir\kelpa.exe,0", stands for itself.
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

// Counts line feeds, not pieces of text, so a last line without its line feed would make the total
// one too small.
std::size_t count_lines(std::string_view text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// The full comparison already fixes the text; the count and the search for a carriage return make
// a wrong line total or a CRLF slip show up as a short message instead of a long text difference.
TEST(WindowsScript, FromInnoHasTheFortyEightLinesOnly) {
    std::string script = windows_script(true);
    EXPECT_EQ(script, kExpectedScript);
    EXPECT_EQ(count_lines(script), 48u);
    EXPECT_EQ(script.find('\r'), std::string::npos);
}

// The registry lines come after the common script, not in between: 48 + 21 = 69 line feeds.
TEST(WindowsScript, WithoutFromInnoTheRegistryLinesFollow) {
    std::string script = windows_script(false);
    EXPECT_EQ(script, std::string(kExpectedScript) + std::string(kExpectedRegistry));
    EXPECT_EQ(count_lines(script), 69u);
    EXPECT_EQ(script.find('\r'), std::string::npos);
}

// A payload folder and an install directory in a scratch folder, and one Windows installer run
// over them with a stand-in for PowerShell that records what it was given, a settings store in
// memory and a search that looks only into the scratch folder.
class Installer : public ::testing::Test {
  protected:
    // Prepares the payload and tool folders but deliberately not the install directory: a run has
    // to create it, or a test puts files there, and one test needs it to be absent.
    void SetUp() override {
        // The process id and the test's name keep tests that run at the same time in separate
        // processes out of each other's folders.
        root_ = fs::temp_directory_path() /
                ("kelpa_setup_test_" + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an earlier run that ended without TearDown may have left under the same
        // name; old files there would change which demos are skipped and which tools are found.
        fs::remove_all(root_);
        payload_ = (root_ / "payload").string();
        install_ = (root_ / "local" / "Kelpa").string();
        bin_ = (root_ / "bin").string();
        fs::create_directories(payload_);
        fs::create_directories(bin_);
        // The search's LIB and program folders stay empty, so a Visual Studio or Windows SDK on
        // the test machine cannot influence a result. A linker can come only from bin_ or from
        // kelpa_paths.cfg, and the import libraries fall back to the shipped ones.
        search_.path_dirs = {bin_};
    }
    void TearDown() override { fs::remove_all(root_); }

    // Creates missing parent folders first, so tests can name nested files directly. A failed
    // ASSERT_TRUE records the failure but returns only from this helper; the calling test goes on.
    void put(const std::string& path, const std::string& bytes) {
        fs::create_directories(fs::path(path).parent_path());
        ASSERT_TRUE(platform::write_file(path, bytes)) << path;
    }
    std::string get(const std::string& path) {
        return platform::read_file(path).value_or("<none>");
    }
    // Every file and folder a payload holds, each file holding its own name.
    void full_payload() {
        // Walks the installer's own list, so a file added to kWindowsFiles is in the test payload
        // at once. With its own name as content, a file copied to the wrong place is noticed.
        for (std::string_view name : kWindowsFiles) {
            put(payload_ + "/" + std::string(name), std::string(name));
        }
        // One file in each of the two folders is enough for the folder to exist; the other nine
        // listed demos are absent and give skip lines.
        put(payload_ + "/docs/guide.md", "guide");
        put(payload_ + "/demos/01_hello.kp", "use \"d:/Kelpa/std.kp\":\n");
    }

    // Performs one complete Windows installation and returns its exit code. Output and recorded
    // scripts are cleared first, so assertions see the latest run only, while the scratch folders
    // and settings_ carry over to the next call.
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
        // The script is read during the call because the installer deletes it after the run;
        // afterwards only the saved text and path are left to check.
        context.run_script = [this](const std::string& path) {
            script_path_ = path;
            scripts_.push_back(get(path));
            // With a null script_writes_ no kelpa_paths.cfg appears, as when PowerShell did
            // nothing, and the installer has to find the tools itself.
            if (script_writes_) put(install_ + "/kelpa_paths.cfg", script_writes_);
            out_ << "(script output)\r\n";
            // An empty text means that PowerShell started; any other text is the reason it did
            // not, which the installer prints.
            return powershell_error_;
        };
        context.settings = settings_.store();
        context.search = search_;
        return install_windows(context);
    }

    fs::path root_;
    std::string payload_, install_, bin_, script_path_;
    std::vector<std::string> scripts_;
    // Not owned: the text it points to must stay alive and unchanged until run() returns.
    const char* script_writes_ = nullptr;  // what the stand-in writes as kelpa_paths.cfg
    std::string powershell_error_;
    install::MemorySettings settings_;
    WindowsSearch search_;
    std::ostringstream out_, err_;
};

// Builds expected console text. Each item gets CRLF, the last one included, and an empty item
// becomes a blank line; the installed text files are compared with plain LF instead.
std::string lines(std::initializer_list<std::string_view> items) {
    std::string text;
    for (auto item : items) (text += item) += "\r\n";
    return text;
}

// The skip lines for demos that cannot be opened. The caller must name them in the order of
// kWindowsDemos, because the whole output is compared as one text.
std::string skipped(std::initializer_list<std::string_view> demos) {
    std::string text;
    for (auto demo : demos) {
        text += "    (skipped " + std::string(demo) + ": runtime error: cannot open file)\r\n";
    }
    return text;
}

// The banner of a successful run, with its leading blank line; tests of failed runs expect a
// different ending.
std::string closing(const std::string& dir) {
    return lines({"", "=======================================", " Kelpa installed to " + dir,
                  " Restart your terminal, then run:  kelpa --version",
                  "======================================="});
}

// The full run with a script that found nothing, so each path in kelpa_paths.cfg and each
// registration must come from the installer's own steps.
TEST_F(Installer, CopiesInListOrderFixesDemosAndCompletesWhatTheScriptDidNot) {
    full_payload();
    put(payload_ + "/docs/guide/intro.md", "intro");
    // Two uses of the old root in one file, to show that replacing does not stop at the first.
    put(payload_ + "/demos/01_hello.kp", "use \"d:/Kelpa/std.kp\":\nuse \"d:/Kelpa/web.kp\":\n");
    put(payload_ + "/demos/02_add.kp", "no root here\n");
    put(payload_ + "/demos/extra.kp", "use \"d:/Kelpa/std.kp\":\n");
    // The only linker on this machine as the search sees it. As bin_ holds no link.exe, the PATH
    // search falls through to lld-link.exe and reports "on PATH".
    put(bin_ + "/lld-link.exe", "linker");

    EXPECT_EQ(run(false), 0) << err_.str();
    std::string copying;
    for (std::string_view name : kWindowsFiles)
        copying += "  copying " + std::string(name) + "\r\n";
    // Compared as one text, so the order of steps counts too: files, folders, demo fixes, script,
    // then the checks. 02_add.kp has no old root but can be opened, so it gets no skip line; only
    // the eight absent demos do.
    std::string expected =
        lines({"=======================================", " Kelpa Setup",
               "=======================================", "Install directory: " + install_, "",
               "Source (payload):  " + payload_}) +
        copying + lines({"  copying docs/", "  copying demos/", "  fixing demo use-paths..."}) +
        skipped({"03_list.kp", "04_forloop.kp", "05_objects_functions_trycatch.kp",
                 "06_class_style.kp", "07_map_float.kp", "demo.kp", "demo2.kp", "demoweb.kp"}) +
        lines({"", "Detecting Visual Studio / Windows SDK, updating PATH...", "(script output)",
               "Checking the installation...",
               "  nasm: " + install_ + "/tools/nasm.exe (shipped with Kelpa)",
               "  linker: " + bin_ + "/lld-link.exe (on PATH)",
               "  msvcrt.lib: " + install_ + "/msvcrt.lib (shipped with Kelpa)",
               "  kernel32.lib: " + install_ + "/kernel32.lib (shipped with Kelpa)",
               "  ws2_32.lib: " + install_ + "/ws2_32.lib (shipped with Kelpa)",
               "  resource compiler: not found (programs are built without icons and manifests)",
               "  kelpa_paths.cfg: written", "  PATH: added " + install_ + " to your user Path",
               "  the .kp file type: registered", "  the uninstall entry: registered"}) +
        closing(install_);
    EXPECT_EQ(out_.str(), expected);
    EXPECT_EQ(err_.str(), "");

    EXPECT_EQ(get(install_ + "/kelpac.exe"), "kelpac.exe");
    EXPECT_EQ(get(install_ + "/tools/nasm-LICENSE.txt"), "tools/nasm-LICENSE.txt");
    EXPECT_EQ(get(install_ + "/docs/guide/intro.md"), "intro");
    // Both occurrences of the old root are replaced; a demo outside the list is left alone.
    EXPECT_EQ(get(install_ + "/demos/01_hello.kp"),
              "use \"" + install_ + "/std.kp\":\nuse \"" + install_ + "/web.kp\":\n");
    EXPECT_EQ(get(install_ + "/demos/02_add.kp"), "no root here\n");
    EXPECT_EQ(get(install_ + "/demos/extra.kp"), "use \"d:/Kelpa/std.kp\":\n");

    ASSERT_EQ(scripts_.size(), 1u);
    EXPECT_EQ(script_path_, install_ + "/_kelpa_setup.ps1");
    EXPECT_EQ(scripts_[0], windows_script(false));
    EXPECT_FALSE(fs::exists(script_path_));  // deleted after its run

    // The paths keep the forward slashes of the scratch folders, since a name is joined with a
    // backslash only to a folder written with one. RC stays empty because no resource compiler is
    // shipped to fall back on.
    EXPECT_EQ(get(install_ + "/kelpa_paths.cfg"),
              "NASM=" + install_ + "/tools/nasm.exe\nLINK=" + bin_ +
                  "/lld-link.exe\nRC=\nMSVCRT=" + install_ + "/msvcrt.lib\nKERNEL32=" + install_ +
                  "/kernel32.lib\nWS2_32=" + install_ + "/ws2_32.lib\n");
    using Key = std::pair<std::string, std::string>;
    // The user's Path receives the directory with backslashes, unlike kelpa_paths.cfg and the
    // messages, so the expected value is converted here.
    std::string backslashed = install_;
    for (char& c : backslashed) {
        if (c == '/') c = '\\';
    }
    EXPECT_EQ(settings_.values[Key("Environment", "Path")], backslashed);
    EXPECT_EQ(settings_.values[Key("Software/Classes/.kp", "")], "KelpaFile.kp");
    EXPECT_EQ(settings_.values[Key("Software/Microsoft/Windows/CurrentVersion/Uninstall/Kelpa",
                                   "UninstallString")],
              "\"" + install_ + "\\uninstall.exe\"");
    // One announcement serves the file type and the uninstall entry together.
    EXPECT_EQ(settings_.announced, 1);

    // Again, with everything in place: nothing is added twice or announced.
    settings_.values[Key("Environment", "Path")] = "C:\\Tools;" + install_ + "\\";
    // The entry is now spelled with forward slashes and a final backslash, unlike what the first
    // run added. It must still count as the same directory, and the user's spelling must stay
    // untouched.
    EXPECT_EQ(run(false), 0) << err_.str();
    EXPECT_NE(out_.str().find("  PATH: " + install_ + " is on your user Path\r\n"),
              std::string::npos);
    EXPECT_EQ(settings_.values[Key("Environment", "Path")], "C:\\Tools;" + install_ + "\\");
    EXPECT_EQ(settings_.announced, 1);
}

// A payload that lacks files: each one is an error, not a copying line; the rest is installed.
TEST_F(Installer, WhatThePayloadLacksIsAnError) {
    // The removals below are in a different order from the expected errors: those follow
    // kWindowsFiles, where kpemit.exe precedes tools/nasm.exe, and folders come after files.
    full_payload();
    fs::remove(payload_ + "/tools/nasm.exe");
    fs::remove(payload_ + "/kpemit.exe");
    fs::remove_all(payload_ + "/docs");
    put(bin_ + "/lld-link.exe", "linker");
    EXPECT_EQ(run(false), 1);
    EXPECT_EQ(err_.str(), lines({"kelpa_setup: the payload has no kpemit.exe",
                                 "kelpa_setup: the payload has no tools/nasm.exe",
                                 "kelpa_setup: the payload has no docs/"}));
    EXPECT_EQ(out_.str().find("copying kpemit.exe"), std::string::npos);
    EXPECT_EQ(out_.str().find("copying docs/"), std::string::npos);
    // The assembler is looked for only in kelpa_paths.cfg and the install directory, so a payload
    // without it leaves nothing to find.
    EXPECT_NE(out_.str().find("  nasm: not found\r\n"), std::string::npos);
    EXPECT_TRUE(
        out_.str().ends_with(lines({"", "Kelpa setup did not complete: see the errors above."})))
        << out_.str();
    EXPECT_EQ(get(install_ + "/kelpac.exe"), "kelpac.exe");
}

// Without any linker the installer says so, what to install and where its path goes, and
// fails; kelpa_paths.cfg is written all the same, for the user to complete.
TEST_F(Installer, WithoutALinkerSaysWhatToDoAndFails) {
    full_payload();
    // A link.exe with ln.exe in the same folder is passed over as a file-linking tool. No
    // lld-link.exe is there either, so the search ends empty although a link.exe exists.
    put(bin_ + "/link.exe", "the Unix tool that makes hard links");
    put(bin_ + "/ln.exe", "its sibling");
    EXPECT_EQ(run(false), 1);
    EXPECT_NE(out_.str().find("  linker: not found\r\n"), std::string::npos);
    std::string cfg = install_ + "/kelpa_paths.cfg";
    // The message shows the configuration file's path with backslashes, while the install
    // directory on its last line keeps its own slashes.
    std::string windows_cfg = cfg;
    for (char& c : windows_cfg) {
        if (c == '/') c = '\\';
    }
    EXPECT_TRUE(out_.str().ends_with(lines(
        {"", "ERROR: no linker was found: neither Visual Studio's link.exe (through its locator,",
         "on PATH or in its usual folders) nor LLVM's lld-link.exe (on PATH or in",
         "its usual folder).", "Install Visual Studio Build Tools (\"Desktop development with",
         "C++\" workload) or LLVM, then re-run the Kelpa installer; or put",
         "the path of link.exe or lld-link.exe on the LINK= line of", "  " + windows_cfg,
         "Kelpa is installed to " + install_ + ", but cannot build programs until then."})))
        << out_.str();
    // The line feeds on both sides make this match only an empty LINK= line, not one that has a
    // path.
    EXPECT_NE(get(cfg).find("\nLINK=\n"), std::string::npos) << get(cfg);
    // Everything else is in place.
    EXPECT_EQ(settings_.announced, 1);
}

// What the setup script (or an earlier installation, or the user) wrote is kept where it
// names a file that exists; a PowerShell that cannot start is said calmly.
TEST_F(Installer, TheScriptsFindingsAreKeptWhereTheyExist) {
    full_payload();
    // These two files lie outside the searched folders, so only the prepared kelpa_paths.cfg can
    // lead the installer to them.
    std::string link = (root_ / "vs" / "link.exe").string();
    put(link, "MSVC");
    std::string rc = (root_ / "kit" / "rc.exe").string();
    put(rc, "rc");
    // Three cases in one file: NASM, LINK and RC name files that exist and are kept; MSVCRT names
    // a missing file and is replaced by the shipped library; an empty KERNEL32 or WS2_32 counts as
    // not found.
    std::string cfg = "NASM=" + install_ + "/tools/nasm.exe\nLINK=" + link + "\nRC=" + rc +
                      "\nMSVCRT=C:/gone/msvcrt.lib\nKERNEL32=\nWS2_32=\n";
    script_writes_ = cfg.c_str();
    // A start failure alone does not fail the installation: the exit code below is still 0,
    // because the installer's own checks find what is needed.
    powershell_error_ = "CreateProcessW: powershell: File not found";
    EXPECT_EQ(run(false), 0) << out_.str() << err_.str();
    EXPECT_NE(out_.str().find(
                  lines({"(script output)",
                         "  (PowerShell could not be started: CreateProcessW: powershell: File not "
                         "found)",
                         "Checking the installation...",
                         "  nasm: " + install_ + "/tools/nasm.exe (from kelpa_paths.cfg)",
                         "  linker: " + link + " (from kelpa_paths.cfg)",
                         "  msvcrt.lib: " + install_ + "/msvcrt.lib (shipped with Kelpa)"})),
              std::string::npos)
        << out_.str();
    EXPECT_NE(get(install_ + "/kelpa_paths.cfg").find("RC=" + rc + "\n"), std::string::npos);
}

TEST_F(Installer, FromInnoCopiesNothingAndLeavesTheRegistrationsAlone) {
    // Present in the payload so that its absence from the install directory afterwards proves that
    // nothing was copied.
    put(payload_ + "/kelpac.exe", "driver");
    // Stands for what the outer package has already installed. It also creates the install
    // directory, without which the script could not be written.
    put(install_ + "/demos/demo.kp", "use \"d:/Kelpa/std.kp\":\n");
    put(install_ + "/tools/nasm.exe", "nasm");
    put(bin_ + "/lld-link.exe", "linker");

    EXPECT_EQ(run(true), 0) << err_.str();
    // There is no "Source (payload)" line and no copying line in this mode. The skip lines are in
    // two groups because demo.kp, between them in the list, exists and is fixed.
    std::string expected =
        lines({"=======================================", " Kelpa Setup",
               "=======================================", "Install directory: " + install_, "",
               "  fixing demo use-paths..."}) +
        skipped({"01_hello.kp", "02_add.kp", "03_list.kp", "04_forloop.kp",
                 "05_objects_functions_trycatch.kp", "06_class_style.kp", "07_map_float.kp"}) +
        skipped({"demo2.kp", "demoweb.kp"}) +
        lines({"", "Detecting Visual Studio / Windows SDK, updating PATH...", "(script output)",
               "Checking the installation..."});
    // Only the beginning and the end are compared; the lines about each tool in between are
    // covered by the full run above.
    EXPECT_EQ(out_.str().substr(0, expected.size()), expected);
    EXPECT_TRUE(out_.str().ends_with(
        lines({"  kelpa_paths.cfg: written", "  PATH: added " + install_ + " to your user Path"}) +
        closing(install_)))
        << out_.str();
    EXPECT_FALSE(fs::exists(install_ + "/kelpac.exe"));
    EXPECT_EQ(get(install_ + "/demos/demo.kp"), "use \"" + install_ + "/std.kp\":\n");
    ASSERT_EQ(scripts_.size(), 1u);
    EXPECT_EQ(scripts_[0], kExpectedScript);
    EXPECT_FALSE(fs::exists(script_path_));
    // The Path was the only setting touched: no key for the file type or the uninstall entry was
    // opened for writing.
    EXPECT_EQ(settings_.keys, std::set<std::string>{"Environment"});
}

TEST_F(Installer, SettingsThatCannotBeChangedAreReported) {
    full_payload();
    put(bin_ + "/lld-link.exe", "linker");
    // Each of the three changes is refused and reported separately, so the first failure does not
    // keep the later steps from being tried. For the Path the user is also told what to add by
    // hand.
    settings_.refuse = true;
    EXPECT_EQ(run(false), 1);
    EXPECT_EQ(err_.str(),
              lines({"kelpa_setup: PATH not set: cannot change the user's Path: access denied",
                     "  add " + install_ + " to your user Path yourself",
                     "kelpa_setup: the .kp file type is not registered: access denied",
                     "kelpa_setup: the uninstall entry is not registered: access denied"}));
    EXPECT_TRUE(
        out_.str().ends_with(lines({"", "Kelpa setup did not complete: see the errors above."})));
}

TEST_F(Installer, ASecondRunOverwritesFilesAndKeepsFixedDemos) {
    full_payload();
    // Replaces the content full_payload gave this file, so that the later "new" shows an
    // overwrite.
    put(payload_ + "/std.kp", "old");
    put(payload_ + "/demos/demo.kp", "use \"d:/Kelpa/std.kp\":\n");
    put(bin_ + "/lld-link.exe", "linker");
    ASSERT_EQ(run(false), 0);
    put(payload_ + "/std.kp", "new");
    // A file that the payload does not have: it survives only if the docs folder is copied over
    // the existing one and not replaced as a whole.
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
    // The skip lines for the missing demos go to the normal output, so the error stream holds just
    // the failed write.
    EXPECT_EQ(err_.str(), "runtime error: cannot open file\r\n");
    EXPECT_TRUE(scripts_.empty());
    EXPECT_EQ(out_.str().find("Detecting"), std::string::npos);
}

TEST_F(Installer, OnLinuxWithoutBuildToolsSaysWhatIsMissing) {
    // The Linux flow over the same scratch folders: no tool on PATH, no profile yet.
    put(payload_ + "/kpemit", "emitter");
    // The only import library in this payload, so KERNEL32 gets a path below while MSVCRT and
    // WS2_32 stay empty.
    put(payload_ + "/kernel32.lib", "lib");
    put(payload_ + "/demos/b.kp", "use \"d:/Kelpa/std.kp\":\n");
    put(payload_ + "/demos/a.kp", "start [ ]\n");
    std::string profile = (root_ / "home/.profile").string();
    std::string bashrc = (root_ / "home/.bashrc").string();
    fs::create_directories(root_ / "home");
    // Has no line feed at its end, so the installer must add one before its own line; otherwise
    // the new line would become part of the comment. The .profile does not exist and is created.
    put(bashrc, "# mine");
    install::Console console(out_, err_);
    Context context;
    context.payload_dir = payload_;
    context.install_dir = install_;
    context.console = &console;
    // This folder is never created, so nothing can be found there, whatever tools the test machine
    // has on its real PATH.
    context.path_value = (root_ / "empty").string();
    context.profile_paths = install::profile_paths((root_ / "home").string());
    std::vector<std::string> prepared;
    context.prepare_runner = [&](const std::string& runner, const std::string&) {
        prepared.push_back(runner);
    };

    // The missing nasm and lld-link make this a failure, while the missing wine gives just a
    // warning, as programs can be built without it. Copying, demo fixes and the PATH lines are
    // still carried out.
    EXPECT_EQ(install_linux(context), 1);
    // Neither demo is on the Windows list, yet b.kp is fixed and no skip line appears: the Linux
    // flow takes the demos that are there.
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
                     "ERROR: nasm or lld-link was not found on PATH.",
                     "Install lld (Debian: sudo apt-get install lld), then re-run the Kelpa",
                     "installer; or put the path of lld-link on the LINK= line of",
                     "Install nasm (Debian: sudo apt-get install nasm), then re-run the Kelpa",
                     "installer; or put the path of nasm on the NASM= line of",
                     "  " + install_ + "/kelpa_paths.cfg",
                     "WARNING: wine was not found on PATH; built programs cannot be run.",
                     "Added " + install_ + " to your PATH in " + profile + ".",
                     "Added " + install_ + " to your PATH in " + bashrc + ".",
                     "",
                     "Kelpa is installed to " + install_ + ", but cannot build programs until",
                     "nasm and lld-link are found (see above)."}));
    EXPECT_EQ(err_.str(), "");
    // The context leaves wine_prefix empty, and the file still names the wine folder inside the
    // install directory. RUNNER is empty because no wine was found.
    EXPECT_EQ(get(install_ + "/kelpa_paths.cfg"),
              "NASM=\nLINK=\nRC=\nMSVCRT=\nKERNEL32=" + install_ +
                  "/kernel32.lib\nWS2_32=\nRUNNER=\nWINEPREFIX=" + install_ + "/wine\n");
    EXPECT_EQ(get(install_ + "/demos/b.kp"), "use \"" + install_ + "/std.kp\":\n");
    EXPECT_EQ(get(profile), install::profile_line(install_) + "\n");
    EXPECT_EQ(get(bashrc), "# mine\n" + install::profile_line(install_) + "\n");
    EXPECT_EQ(prepared, std::vector<std::string>{});  // no wine was found
}

// The option counts only as the first argument after the program name; anything after it is
// ignored.
TEST(Arguments, OnlyAFirstFromInnoCounts) {
    struct Case {
        std::vector<std::string> args;
        bool from_inno;
    };
    // The last three cases fail by position, by letter case and by a trailing space: the match is
    // exact, with no trimming or case folding.
    for (const Case& c : std::vector<Case>{{{"kelpa_setup"}, false},
                                           {{"kelpa_setup", "--from-inno"}, true},
                                           {{"kelpa_setup", "--from-inno", "x"}, true},
                                           {{"kelpa_setup", "x", "--from-inno"}, false},
                                           {{"kelpa_setup", "--FROM-INNO"}, false},
                                           {{"kelpa_setup", "--from-inno "}, false}}) {
        // The last argument is added to the failure message to tell which case went wrong.
        EXPECT_EQ(install::from_inno(c.args), c.from_inno) << c.args.back();
    }
}

}  // namespace
}  // namespace kelpa::setup
