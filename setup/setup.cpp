// kelpa_setup's steps on both hosts: copying the payload, fixing the demos, the Windows setup
// script and the Linux configuration and PATH line.
#include "setup/setup.h"

#include <algorithm>
#include <filesystem>

#include "driver/build.h"
#include "driver/config.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "runtime/runtime.h"
#include "setup/profile.h"

namespace kelpa::setup {
namespace fs = std::filesystem;
using install::Console;

namespace {

// The setup script up to the PATH update: finds link.exe, msvcrt.lib, the SDK libraries and
// rc.exe, writes kelpa_paths.cfg, and adds the install directory to the user's Path.
// PowerShell expands $env:LOCALAPPDATA in the first line when the script runs.
constexpr std::string_view kScriptLines[] = {
    R"ps($installDir = "$env:LOCALAPPDATA/Kelpa")ps",
    R"ps($vswhere = "C:/Program Files (x86)/Microsoft Visual Studio/Installer/vswhere.exe")ps",
    R"ps($link = "")ps",
    R"ps($msvcrt = "")ps",
    R"ps($kernel32 = "")ps",
    R"ps($ws2 = "")ps",
    R"ps(if (Test-Path $vswhere) {)ps",
    R"ps(  $vsPath = & $vswhere -latest -products * -requires Microsoft.VisualStudio.Component.VC.Tools.x86.x64 -property installationPath)ps",
    R"ps(  if ($vsPath) {)ps",
    R"ps(    $verFile = "$vsPath/VC/Auxiliary/Build/Microsoft.VCToolsVersion.default.txt")ps",
    R"ps(    if (Test-Path $verFile) {)ps",
    R"ps(      $ver = (Get-Content $verFile).Trim())ps",
    R"ps(      $link = "$vsPath/VC/Tools/MSVC/$ver/bin/HostX64/x64/link.exe")ps",
    R"ps(      $msvcrt = "$vsPath/VC/Tools/MSVC/$ver/lib/x64/msvcrt.lib")ps",
    R"ps(    })ps",
    R"ps(  })ps",
    R"ps(})ps",
    R"ps($sdkRoot = "C:/Program Files (x86)/Windows Kits/10/Lib")ps",
    R"ps($rc = "")ps",
    R"ps(if (Test-Path $sdkRoot) {)ps",
    R"ps(  $sdkVer = Get-ChildItem $sdkRoot -Directory | Where-Object { Test-Path "$($_.FullName)/um/x64/kernel32.Lib" } | Sort-Object Name -Descending | Select-Object -First 1)ps",
    R"ps(  if ($sdkVer) {)ps",
    R"ps(    $kernel32 = "$($sdkVer.FullName)/um/x64/kernel32.Lib")ps",
    R"ps(    $ws2 = "$($sdkVer.FullName)/um/x64/WS2_32.Lib")ps",
    R"ps(    $rcPath = "C:/Program Files (x86)/Windows Kits/10/bin/$($sdkVer.Name)/x64/rc.exe")ps",
    R"ps(    if (Test-Path $rcPath) { $rc = $rcPath })ps",
    R"ps(  })ps",
    R"ps(})ps",
    R"ps($cfg = @())ps",
    R"ps($cfg += "NASM=$installDir/tools/nasm.exe")ps",
    R"ps($cfg += "LINK=$link")ps",
    R"ps($cfg += "RC=$rc")ps",
    R"ps($cfg += "MSVCRT=$msvcrt")ps",
    R"ps($cfg += "KERNEL32=$kernel32")ps",
    R"ps($cfg += "WS2_32=$ws2")ps",
    R"ps($cfg | Set-Content -Encoding ASCII "$installDir/kelpa_paths.cfg")ps",
    R"ps(if ($link -eq "") {)ps",
    R"ps(  Write-Host "WARNING: Visual Studio Build Tools (Desktop development with C++ workload) was not found.")ps",
    R"ps(  Write-Host "Install it, then re-run this installer, to enable compiling .kp programs.")ps",
    R"ps(})ps",
    R"ps($userPath = [Environment]::GetEnvironmentVariable("Path","User"))ps",
    R"ps(if ($userPath -notlike "*$installDir*") {)ps",
    R"ps(  $newPath = "$userPath;$installDir")ps",
    R"ps(  [Environment]::SetEnvironmentVariable("Path", $newPath, "User"))ps",
    R"ps(  Write-Host "Added $installDir to your PATH. Restart your terminal for it to take effect.")ps",
    R"ps(} else {)ps",
    R"ps(  Write-Host "$installDir is already on PATH.")ps",
    R"ps(})ps",
};

// Registers the .kp file type and the uninstall entry, then tells the shell.
constexpr std::string_view kRegistryLines[] = {
    R"ps(New-Item -Path "HKCU:/Software/Classes/.kp" -Force | Out-Null)ps",
    R"ps(Set-ItemProperty -Path "HKCU:/Software/Classes/.kp" -Name "(Default)" -Value "KelpaFile.kp")ps",
    R"ps(New-Item -Path "HKCU:/Software/Classes/KelpaFile.kp" -Force | Out-Null)ps",
    R"ps(Set-ItemProperty -Path "HKCU:/Software/Classes/KelpaFile.kp" -Name "(Default)" -Value "Kelpa File")ps",
    R"ps(New-Item -Path "HKCU:/Software/Classes/KelpaFile.kp/DefaultIcon" -Force | Out-Null)ps",
    R"ps(Set-ItemProperty -Path "HKCU:/Software/Classes/KelpaFile.kp/DefaultIcon" -Name "(Default)" -Value "$installDir\kelpa.exe,0")ps",
    R"ps($uninstKey = "HKCU:/Software/Microsoft/Windows/CurrentVersion/Uninstall/Kelpa")ps",
    R"ps(New-Item -Path $uninstKey -Force | Out-Null)ps",
    R"ps(Set-ItemProperty -Path $uninstKey -Name "DisplayName" -Value "Kelpa Programming Language")ps",
    R"ps(Set-ItemProperty -Path $uninstKey -Name "DisplayVersion" -Value "1.0.0")ps",
    R"ps(Set-ItemProperty -Path $uninstKey -Name "Publisher" -Value "Morvane")ps",
    R"ps(Set-ItemProperty -Path $uninstKey -Name "DisplayIcon" -Value "$installDir\kelpa.exe,0")ps",
    R"ps(Set-ItemProperty -Path $uninstKey -Name "InstallLocation" -Value "$installDir")ps",
    R"ps($q = [char]34)ps",
    R"ps(Set-ItemProperty -Path $uninstKey -Name "UninstallString" -Value ($q + $installDir + "\uninstall.exe" + $q))ps",
    R"ps(Set-ItemProperty -Path $uninstKey -Name "NoModify" -Value 1 -Type DWord)ps",
    R"ps(Set-ItemProperty -Path $uninstKey -Name "NoRepair" -Value 1 -Type DWord)ps",
    R"ps($sig = '[System.Runtime.InteropServices.DllImport("shell32.dll")] public static extern void SHChangeNotify(int e,int f,IntPtr a,IntPtr b);')ps",
    R"ps(Add-Type -MemberDefinition $sig -Namespace WinAPI -Name Explorer)ps",
    R"ps([WinAPI.Explorer]::SHChangeNotify(0x8000000, 0x1000, [IntPtr]::Zero, [IntPtr]::Zero))ps",
    R"ps(Write-Host "Registered .kp file icon and Control Panel entry.")ps",
};

// Both installers open with this banner, before the first step that can fail, so error output
// always follows a title.
void say_banner(Console* console, std::string_view title) {
    console->line(install::kRule);
    console->line(title);
    console->line(install::kRule);
}

// Closes a Windows installation and is reached only when install_windows has nothing to report;
// Linux has say_linux_closing, because there the advice depends on how the PATH step ended.
void say_closing(Console* console, const std::string& install_dir) {
    console->line();
    console->line(install::kRule);
    console->line(" Kelpa installed to " + install_dir);
    console->line(" Restart your terminal, then run:  kelpa --version");
    console->line(install::kRule);
}

// Creates a folder and its parents; a failure shows later, when files are copied into it.
void make_dir(const std::string& path) {
    // The overload with an error code does not throw, and the code is dropped on purpose. A folder
    // that already exists is no error, so a repeated installation passes through here unchanged.
    std::error_code ec;
    fs::create_directories(platform::native_path(path), ec);
}

// The .kp files in `dir`, by name.
std::vector<std::string> kp_files_in(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    // A missing folder sets `ec`, so the loop body never runs and the result is empty. Stepping
    // with increment(ec) instead of ++ keeps a read error from throwing; the names gathered up to
    // then are still returned.
    for (fs::directory_iterator it(platform::native_path(dir), ec), end; !ec && it != end;
         it.increment(ec)) {
        // The comparison is exact: "a.kp" is taken, "a.KP" is not. A file called just ".kp" is
        // passed over too, because std::filesystem sees a leading dot as part of the name and
        // gives it no extension.
        if (it->path().extension() != ".kp") continue;
        // u8string gives char8_t units, which do not convert to std::string, so the UTF-8 bytes
        // are copied over one by one.
        std::u8string name = it->path().filename().u8string();
        names.emplace_back(name.begin(), name.end());
    }
    // Directory iteration has no defined order; sorting makes the messages of fix_demos come out
    // the same on repeated runs.
    std::sort(names.begin(), names.end());
    return names;
}

// The lines of kelpa_paths.cfg on Linux, in order: the build tools as found on PATH (RUNNER
// runs the built Windows programs) and the import libraries as shipped in the payload.
struct ConfigEntry {
    // Written before the "=" in kelpa_paths.cfg. write_linux_config also compares it with "NASM",
    // "LINK" and "RUNNER", so renaming a key here means changing it there as well.
    std::string_view key;
    std::string_view name;  // a program on PATH, or a file in the install directory
    bool on_path;
};
// The array order is the order of the lines in the file. Entries marked true are searched for on
// PATH, those marked false are expected directly in the install directory.
constexpr ConfigEntry kConfig[] = {
    {"NASM", "nasm", true},
    {"LINK", "lld-link", true},
    {"RC", "llvm-rc", true},
    {"MSVCRT", "msvcrt.lib", false},
    {"KERNEL32", "kernel32.lib", false},
    {"WS2_32", "ws2_32.lib", false},
    {"RUNNER", "wine", true},
};

// Where a configuration entry points; empty when it was not found.
std::string locate(const Context& context, const ConfigEntry& entry) {
    // The search uses the PATH value held by the context, the same one add_to_path checks, so both
    // steps judge by one PATH and a caller can supply its own.
    if (entry.on_path) return install::find_program(context.path_value, entry.name);
    std::string path = context.install_dir + "/" + std::string(entry.name);
    std::error_code ec;
    // Without throwing, a path that cannot be examined counts as not found. With install directory
    // /opt/kelpa, the entry msvcrt.lib gives /opt/kelpa/msvcrt.lib if that is a regular file,
    // otherwise an empty string.
    return fs::is_regular_file(platform::native_path(path), ec) ? path : std::string();
}

// What write_linux_config found.
struct LinuxTools {
    std::string runner;            // empty: no runner
    driver::ToolProblems missing;  // nasm or lld-link not on PATH
};

// Finds the build tools, writes kelpa_paths.cfg and says what was found. False when the file
// cannot be written.
bool write_linux_config(const Context& context, LinuxTools* found) {
    Console* console = context.console;
    std::string cfg;
    for (const ConfigEntry& entry : kConfig) {
        std::string value = locate(context, entry);
        // An entry that was not found still gets its line, with nothing after the "=", for example
        // "RC=". The file therefore holds the full set of keys whatever was found.
        cfg += std::string(entry.key) + "=" + value + "\n";
        // Only programs are announced on the console; the import libraries get their line in the
        // file without a message.
        if (entry.on_path) {
            console->line("  " + std::string(entry.name) + ": " +
                          (value.empty() ? std::string("not found") : value));
        }
        // Only nasm and lld-link are recorded as missing, which later makes install_linux return
        // 1. A missing llvm-rc is just printed as not found, and a missing wine leads to the
        // warning below.
        if (value.empty() && entry.key == "NASM") found->missing.nasm = "not on PATH";
        if (value.empty() && entry.key == "LINK") found->missing.link = "not on PATH";
        if (entry.key == "RUNNER") found->runner = value;
    }
    // Programs run in Kelpa's own prefix beside the tools, unless the user's WINEPREFIX says
    // otherwise when they run.
    cfg +=
        "WINEPREFIX=" + context.install_dir + "/" + std::string(driver::kWinePrefixFolder) + "\n";
    std::string cfg_path = context.install_dir + "/" + std::string(driver::kConfigFile);
    // The file is written before missing tools are reported, so it exists even when the help text
    // below refers to it. Only a failed write returns false; missing tools travel back in `found`,
    // which lets the caller go on with the PATH step.
    if (!platform::write_file(cfg_path, cfg)) {
        console->error("kelpa_setup: cannot write " + cfg_path);
        return false;
    }
    if (found->missing.any()) {
        console->line("ERROR: nasm or lld-link was not found on PATH.");
        for (const std::string& line : driver::build_tool_help(found->missing, cfg_path, false)) {
            console->line(line);
        }
    }
    if (found->runner.empty()) {
        console->line("WARNING: wine was not found on PATH; built programs cannot be run.");
    }
    return true;
}

// What add_to_path found.
enum class PathState { AlreadyOn, Added, NotAdded, Failed };

// Adds the marked PATH line to one start-up file, unless it holds one already. False when the
// file cannot be read or rewritten.
bool add_profile_line(Console* console, const std::string& file, const std::string& dir,
                      const std::string& line) {
    // A file that exists but cannot be read is left alone rather than replaced.
    std::error_code ec;
    // Asked separately from reading, because read_file gives nothing for an absent file as well as
    // for an unreadable one. An absent file is fine: the profile then starts as empty text and is
    // created with the PATH line.
    bool exists = fs::exists(platform::native_path(file), ec);
    auto read = platform::read_file(file);
    if (exists && !read) {
        console->error("kelpa_setup: cannot read " + file);
        return false;
    }
    std::string profile = read.value_or("");
    // The marked line makes the step repeatable: a second installation finds it, leaves the file
    // untouched and still counts as a success.
    if (install::has_profile_line(profile)) {
        console->line(dir + " is already added to PATH in " + file + ".");
        return true;
    }
    // rewrite_file reports through its text, where empty means success, the opposite sense of the
    // bool that write_file returns.
    std::string error = install::rewrite_file(file, install::with_profile_line(profile, line));
    if (!error.empty()) {
        console->error("kelpa_setup: " + error);
        return false;
    }
    console->line("Added " + dir + " to your PATH in " + file + ".");
    return true;
}

// Adds the marked PATH line to the start-up files unless the install directory is on PATH
// already.
PathState add_to_path(const Context& context) {
    Console* console = context.console;
    const std::string& dir = context.install_dir;
    if (install::on_path(context.path_value, dir)) {
        console->line(dir + " is already on PATH.");
        return PathState::AlreadyOn;
    }
    // Without a start-up file to edit the user is told to do it, but this is NotAdded rather than
    // Failed: install_linux still succeeds and its closing text gives the PATH command.
    if (context.profile_paths.empty()) {
        console->line("HOME is not set: add " + dir + " to your PATH yourself.");
        return PathState::NotAdded;
    }
    std::string line = install::profile_line(dir);
    // profile_line answers with empty text for a directory it cannot put on a single line.
    // Checking here, before the loop, means no start-up file is touched in that case.
    if (line.empty()) {
        console->error(
            "kelpa_setup: the install directory holds a line break; add it to your "
            "PATH yourself.");
        return PathState::Failed;
    }
    bool ok = true;
    for (const std::string& file : context.profile_paths) {
        // The call stands on the right of &=, which does not short-circuit, so the remaining files
        // are still tried after one has failed. One failure is enough to make the result Failed.
        ok &= add_profile_line(console, file, dir, line);
    }
    // Added also covers files that held the marked line from an earlier installation: new
    // terminals will have the folder, while the current PATH does not have it yet.
    return ok ? PathState::Added : PathState::Failed;
}

// The closing banner of a Linux installation: new terminals find the tools on PATH; the
// current one needs the PATH command once, unless it has the folder already.
void say_linux_closing(Console* console, const std::string& dir, PathState path) {
    console->line();
    console->line(install::kRule);
    console->line(" Kelpa installed to " + dir);
    // Failed does not get this far, since install_linux returns before the closing. AlreadyOn
    // needs no PATH command; Added and NotAdded both do, but only Added may promise that new
    // terminals find kelpa.
    if (path == PathState::AlreadyOn) {
        console->line(" Run:  kelpa --version");
    } else {
        if (path == PathState::Added) console->line(" New terminals find kelpa on PATH.");
        console->line(" In this terminal, run first:");
        console->line("   " + install::path_command(dir));
        console->line(" then:  kelpa --version");
    }
    console->line(" Guide: " + dir + "/docs/guide.md   Demos: " + dir + "/demos");
    console->line(install::kRule);
}

}  // namespace

// Joins the script's lines with a line feed after each, the last included. The registry part must
// follow the first part, because it uses the $installDir set there. For an outer package it is
// left out, matching the check of from_inno in complete_windows_setup.
std::string windows_script(bool from_inno) {
    std::string script;
    for (std::string_view line : kScriptLines) {
        script.append(line);
        script += '\n';
    }
    if (!from_inno) {
        for (std::string_view line : kRegistryLines) {
            script.append(line);
            script += '\n';
        }
    }
    return script;
}

// Rewrites the demos in place so that their library paths point into the install directory. It
// must run after the payload is copied. A demo that cannot be read or written is only mentioned as
// skipped and does not change the installer's result.
void fix_demos(const std::string& install_dir, const std::vector<std::string>& names,
               Console* console) {
    for (const std::string& name : names) {
        std::string path = install_dir + "/demos/" + name;
        auto text = platform::read_file(path);
        // The order of the two tests matters: `text` is dereferenced only once the read is known
        // to have succeeded. A failed read and a failed write end in the same message.
        if (!text ||
            !platform::write_file(path, install::replace(*text, kOldLibraryRoot, install_dir))) {
            console->line("    (skipped " + name + ": " + std::string(runtime::kCannotOpenFile) +
                          ")");
        }
    }
}

namespace {

// Copies the payload's files and folders; each one that is missing or cannot be copied is an
// error. False when anything is missing.
bool copy_windows_payload(const Context& context) {
    Console* console = context.console;
    const std::string& payload = context.payload_dir;
    const std::string& dir = context.install_dir;
    bool ok = true;
    for (std::string_view name : kWindowsFiles) {
        std::string from = payload + "/" + std::string(name);
        std::string to = dir + "/" + std::string(name);
        std::error_code ec;
        // A missing file is noted and the loop goes on, so one run names everything the payload
        // lacks instead of stopping at the first gap.
        if (!fs::is_regular_file(platform::native_path(from), ec)) {
            console->error("kelpa_setup: the payload has no " + std::string(name));
            ok = false;
            continue;
        }
        console->line("  copying " + std::string(name));
        // A name may hold a subfolder, which must exist before the copy. For "a/b.txt" the last
        // slash is at 1, so the folder "a" is made under the install directory; a name without a
        // slash needs nothing.
        std::size_t slash = name.rfind('/');
        if (slash != std::string_view::npos)
            make_dir(dir + "/" + std::string(name.substr(0, slash)));
        // Stricter than on Linux: only Copied counts as success here, whereas install_linux
        // accepts everything except Failed.
        ok &= install::copy_file(from, to, console) == install::CopyResult::Copied;
    }
    for (std::string_view folder : kWindowsFolders) {
        std::string from = payload + "/" + std::string(folder);
        std::error_code ec;
        if (!fs::is_directory(platform::native_path(from), ec)) {
            console->error("kelpa_setup: the payload has no " + std::string(folder) + "/");
            ok = false;
            continue;
        }
        console->line("  copying " + std::string(folder) + "/");
        ok &= install::copy_tree(from, dir + "/" + std::string(folder), console) ==
              install::CopyResult::Copied;
    }
    return ok;
}

// One line per tool of kelpa_paths.cfg: where it is and how it was found.
void say_tool(Console* console, std::string_view name, const FoundTool& tool,
              std::string_view missing) {
    std::string text = "  " + std::string(name) + ": ";
    // An empty path is the mark of a tool that was not found; `how` is shown only together with a
    // path. The caller words the missing case, so that the resource compiler's line can state the
    // consequence.
    if (tool.path.empty()) {
        text += missing;
    } else {
        text += tool.path + " (" + tool.how + ")";
    }
    console->line(text);
}

// Checks what the setup script did and does what it could not: kelpa_paths.cfg with the tools
// found, the Path entry and (unless an outer package did it) the registrations. False when
// something could not be done; `has_linker` tells whether a linker was found.
bool complete_windows_setup(const Context& context, bool* has_linker) {
    Console* console = context.console;
    const std::string& dir = context.install_dir;
    bool ok = true;

    std::string cfg_path = dir + "/" + std::string(driver::kConfigFile);
    // Reads back what the script wrote. If PowerShell did not start and there is no file, the
    // empty text yields a configuration without the script's findings, and find_windows_tools
    // works from the search places.
    driver::ToolConfig written =
        driver::parse_tool_config(platform::read_file(cfg_path).value_or(""), dir, true);
    WindowsTools tools = find_windows_tools(context.search, written, dir);
    say_tool(console, "nasm", tools.nasm, "not found");
    say_tool(console, "linker", tools.link, "not found");
    say_tool(console, "msvcrt.lib", tools.msvcrt, "not found");
    say_tool(console, "kernel32.lib", tools.kernel32, "not found");
    say_tool(console, "ws2_32.lib", tools.ws2_32, "not found");
    say_tool(console, "resource compiler", tools.rc,
             "not found (programs are built without icons and manifests)");
    *has_linker = !tools.link.path.empty();
    // The script's file is replaced as a whole with the final findings, so `written` has to be
    // parsed before this point.
    if (platform::write_file(cfg_path, windows_config_text(tools))) {
        console->line("  kelpa_paths.cfg: written");
    } else {
        console->error("kelpa_setup: cannot write " + cfg_path);
        ok = false;
    }
    // Of the tools listed above, nasm is the only one whose absence makes this function fail.
    // Missing libraries or a missing resource compiler are just printed.
    if (tools.nasm.path.empty()) ok = false;

    bool changed = false;
    std::string error;
    // Usually AlreadySet when the script has run, since it adds the same folder itself. When it
    // could not, the entry is made here, and a failure leaves the user with instructions.
    switch (install::add_to_user_path(context.settings, dir, &error)) {
        case install::SettingState::AlreadySet:
            console->line("  PATH: " + dir + " is on your user Path");
            break;
        case install::SettingState::Set:
            console->line("  PATH: added " + dir + " to your user Path");
            changed = true;
            break;
        case install::SettingState::NotSet:
            console->error("kelpa_setup: PATH not set: " + error);
            console->error("  add " + dir + " to your user Path yourself");
            ok = false;
            break;
    }
    if (!context.from_inno) {
        for (const install::Registration& r : install::registrations(dir)) {
            // `error` is shared with the Path step and with earlier rounds; clearing it keeps an
            // old reason out of a new message.
            error.clear();
            install::SettingState state = install::apply_registration(context.settings, r, &error);
            if (state == install::SettingState::NotSet) {
                console->error("kelpa_setup: " + r.what + " is not registered: " + error);
                ok = false;
                continue;
            }
            // The comparison binds tighter than |=, so this adds "was this one newly set" to
            // `changed`. A registration that was already right leaves the flag as it was.
            changed |= state == install::SettingState::Set;
            console->line("  " + r.what + ": registered");
        }
    }
    // Announced once, after the Path and the registrations are done, and only if this function
    // changed something. Announcing earlier would let running programs reread settings that are
    // still incomplete.
    if (changed) context.settings.announce();
    return ok;
}

}  // namespace

int install_windows(const Context& context) {
    Console* console = context.console;
    const std::string& payload = context.payload_dir;
    const std::string& dir = context.install_dir;
    bool ok = true;
    say_banner(console, " Kelpa Setup");
    console->line("Install directory: " + dir);
    console->line();
    // An outer package has already put the files in place, so copying is skipped; fixing the
    // demos, running the script and checking the result happen either way.
    if (!context.from_inno) {
        console->line("Source (payload):  " + payload);
        make_dir(dir);
        ok &= copy_windows_payload(context);
    }
    console->line("  fixing demo use-paths...");
    fix_demos(dir, std::vector<std::string>(kWindowsDemos.begin(), kWindowsDemos.end()), console);

    std::string script_path = dir + "/_kelpa_setup.ps1";
    // Unlike a failed copy, which only clears `ok` and lets the remaining steps run, this ends the
    // installation at once.
    if (!platform::write_file(script_path, windows_script(context.from_inno))) {
        console->error(runtime::kCannotOpenFile);
        return 1;
    }
    console->line();
    console->line("Detecting Visual Studio / Windows SDK, updating PATH...");
    // The result is empty when PowerShell started, otherwise the reason it did not. The script
    // file must stay in place until this call returns; it is deleted right after, and a failed
    // delete has no effect on the result.
    std::string not_started = context.run_script(script_path);
    std::error_code ec;
    fs::remove(platform::native_path(script_path), ec);
    // Printed as a remark, not as an error, and `ok` stays as it is: complete_windows_setup does
    // the same work natively.
    if (!not_started.empty()) {
        console->line("  (PowerShell could not be started: " + not_started + ")");
    }
    console->line("Checking the installation...");
    bool has_linker = false;
    // Has to come after the script, whose kelpa_paths.cfg and Path entry it reads and completes.
    ok &= complete_windows_setup(context, &has_linker);
    // Tested before `ok`, so that the linker help appears even if other steps failed too. Both
    // branches return 1.
    if (!has_linker) {
        console->line();
        console->line(
            "ERROR: no linker was found: neither Visual Studio's link.exe (through its locator,");
        console->line("on PATH or in its usual folders) nor LLVM's lld-link.exe (on PATH or in");
        console->line("its usual folder).");
        driver::ToolProblems problems;
        // Only the linker is marked, so the help is about that alone; a missing nasm has been
        // printed by complete_windows_setup.
        problems.link = "not found";
        std::string cfg_path = dir + "/" + std::string(driver::kConfigFile);
        for (const std::string& line : driver::build_tool_help(problems, cfg_path, true)) {
            console->line(line);
        }
        console->line("Kelpa is installed to " + dir + ", but cannot build programs until then.");
        return 1;
    }
    if (!ok) {
        console->line();
        console->line("Kelpa setup did not complete: see the errors above.");
        return 1;
    }
    say_closing(console, dir);
    return 0;
}

int install_linux(const Context& context) {
    Console* console = context.console;
    const std::string& payload = context.payload_dir;
    const std::string& dir = context.install_dir;
    bool ok = true;
    say_banner(console, " Kelpa Setup");
    console->line("Install directory: " + dir);
    console->line();
    // Made even for an outer package, unlike on Windows, because the configuration file is written
    // into it in both cases.
    make_dir(dir);
    if (!context.from_inno) {
        console->line("Source (payload):  " + payload);
        for (std::string_view name : kLinuxFiles) {
            std::string from = payload + "/" + std::string(name);
            std::error_code ec;
            // A file the payload lacks is passed over silently, where the Windows copy reports an
            // error. Only a copy that was tried and failed clears `ok`; the folders below follow
            // the same rule.
            if (!fs::is_regular_file(platform::native_path(from), ec)) continue;  // not here
            console->line("  copying " + std::string(name));
            ok &= install::copy_file(from, dir + "/" + std::string(name), console) !=
                  install::CopyResult::Failed;
        }
        for (std::string_view folder : {"docs", "demos"}) {
            std::string from = payload + "/" + std::string(folder);
            std::error_code ec;
            if (!fs::is_directory(platform::native_path(from), ec)) continue;
            console->line("  copying " + std::string(folder) + "/");
            ok &= install::copy_tree(from, dir + "/" + std::string(folder), console) !=
                  install::CopyResult::Failed;
        }
    }
    console->line("  fixing demo use-paths...");
    // The names come from the installed folder rather than from a fixed list as on Windows, so .kp
    // files that were there before the copy are processed too.
    fix_demos(dir, kp_files_in(dir + "/demos"), console);

    console->line();
    console->line("Detecting nasm, lld-link, llvm-rc and wine, updating PATH...");
    LinuxTools tools;
    // Stops before any start-up file is changed: without a configuration file there is no point in
    // putting the folder on PATH.
    if (!write_linux_config(context, &tools)) return 1;
    PathState path = add_to_path(context);
    ok &= path != PathState::Failed;
    // Failed copies and a failed PATH step end here, before wine's prefix is prepared, which
    // starts wine twice.
    if (!ok) {
        console->line();
        console->line("Kelpa setup did not complete: see the errors above.");
        return 1;
    }
    // Needs both a wine that was found and a callback; a context without prepare_runner simply
    // skips the preparation.
    if (!tools.runner.empty() && context.prepare_runner) {
        console->line("Preparing wine's prefix " + context.wine_prefix +
                      " for the programs kelpa runs (once)...");
        context.prepare_runner(tools.runner, context.wine_prefix);
    }
    // Checked last, so everything else is in place when nasm or lld-link is missing. The exit code
    // is still 1, and the usual closing text is not shown.
    if (tools.missing.any()) {
        console->line();
        console->line("Kelpa is installed to " + dir + ", but cannot build programs until");
        console->line("nasm and lld-link are found (see above).");
        return 1;
    }
    say_linux_closing(console, dir, path);
    return 0;
}

WindowsSearch windows_search() {
    WindowsSearch search;
    search.path_dirs = platform::path_entries(platform::env("PATH").value_or(""));
    search.lib_dirs = platform::path_entries(platform::env("LIB").value_or(""));
    for (const char* name : {"ProgramFiles", "ProgramFiles(x86)", "ProgramW6432"}) {
        std::string dir = platform::env(name).value_or("");
        if (dir.empty()) continue;
        // Two of these variables often name the same folder. With "C:\Program Files", "C:\Program
        // Files (x86)" and again "C:\Program Files", the list ends up with two entries in the
        // order first seen. The comparison is by exact text.
        if (std::find(search.program_files.begin(), search.program_files.end(), dir) ==
            search.program_files.end()) {
            search.program_files.push_back(dir);
        }
    }
    std::string temp = platform::temp_root();
    // `temp` is captured by value, because the function object is kept in the returned search and
    // is called after this function has ended.
    search.locate_visual_studio = [temp](const std::string& vswhere) {
        return run_vswhere(vswhere, temp);
    };
    return search;
}

std::string wine_prefix(const std::string& install_dir) {
    std::string own = platform::env("WINEPREFIX").value_or("");
    // A WINEPREFIX that is set but empty counts as unset. The fallback below is the same folder
    // that write_linux_config records as WINEPREFIX, so preparation and later runs agree; the two
    // must be changed together.
    if (!own.empty()) return own;
    return install_dir + "/" + std::string(driver::kWinePrefixFolder);
}

void prepare_wine(const std::string& wine, const std::string& prefix) {
    // Two runs in order: wineboot initialises the prefix, then a command that exits at once goes
    // through a complete program start. `args` is a copy because the elements of a braced list are
    // const and could not be moved from below.
    for (std::vector<std::string> args :
         {std::vector<std::string>{wine, "wineboot", "-i"}, {wine, "cmd", "/c", "exit", "0"}}) {
        platform::Command c;
        c.argv = std::move(args);
        // With no input, neither command can wait for the terminal, and discarding both outputs
        // keeps wine's messages out of the installer's text.
        c.in = platform::Stream::null();
        c.out = platform::Stream::null();
        c.err = platform::Stream::null();
        // WINEDEBUG=-all turns off wine's debug messages, and WINEPREFIX names the prefix passed
        // in, so the preparation works on the folder that install_linux has just announced.
        c.env = {{"WINEDEBUG", "-all"},
                 {"WINEPREFIX", prefix},
                 {"WINEDLLOVERRIDES", std::string(driver::kWineQuietOverrides)}};
        platform::run(c);  // a wine that fails here fails visibly at the first run instead
    }
}

}  // namespace kelpa::setup
