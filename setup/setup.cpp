// kelpa_setup's steps on both hosts: copying the payload, fixing the demos, the Windows setup
// script and the Linux configuration and PATH line.
#include "setup/setup.h"

#include <algorithm>
#include <filesystem>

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

void say_banner(Console* console, std::string_view title) {
    console->line(install::kRule);
    console->line(title);
    console->line(install::kRule);
}

void say_closing(Console* console, const std::string& install_dir) {
    console->line();
    console->line(install::kRule);
    console->line(" Kelpa installed to " + install_dir);
    console->line(" Restart your terminal, then run:  kelpa --version");
    console->line(install::kRule);
}

// Creates a folder and its parents; a failure shows later, when files are copied into it.
void make_dir(const std::string& path) {
    std::error_code ec;
    fs::create_directories(platform::native_path(path), ec);
}

// The .kp files in `dir`, by name.
std::vector<std::string> kp_files_in(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(platform::native_path(dir), ec), end; !ec && it != end;
         it.increment(ec)) {
        if (it->path().extension() != ".kp") continue;
        std::u8string name = it->path().filename().u8string();
        names.emplace_back(name.begin(), name.end());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The lines of kelpa_paths.cfg on Linux, in order: the build tools as found on PATH (RUNNER
// runs the built Windows programs) and the import libraries as shipped in the payload.
struct ConfigEntry {
    std::string_view key;
    std::string_view name;  // a program on PATH, or a file in the install directory
    bool on_path;
};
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
    if (entry.on_path) return install::find_program(context.path_value, entry.name);
    std::string path = context.install_dir + "/" + std::string(entry.name);
    std::error_code ec;
    return fs::is_regular_file(platform::native_path(path), ec) ? path : std::string();
}

// Finds the build tools, writes kelpa_paths.cfg and says what was found; `runner` is the
// runner found. False when the file cannot be written.
bool write_linux_config(const Context& context, std::string* runner) {
    Console* console = context.console;
    std::string cfg;
    bool can_build = true;
    bool can_run = true;
    for (const ConfigEntry& entry : kConfig) {
        std::string value = locate(context, entry);
        cfg += std::string(entry.key) + "=" + value + "\n";
        if (entry.on_path) {
            console->line("  " + std::string(entry.name) + ": " +
                          (value.empty() ? std::string("not found") : value));
        }
        if (value.empty() && (entry.key == "NASM" || entry.key == "LINK")) can_build = false;
        if (value.empty() && entry.key == "RUNNER") can_run = false;
        if (entry.key == "RUNNER") *runner = value;
    }
    std::string cfg_path = context.install_dir + "/kelpa_paths.cfg";
    if (!platform::write_file(cfg_path, cfg)) {
        console->error("kelpa_setup: cannot write " + cfg_path);
        return false;
    }
    if (!can_build) {
        console->line("WARNING: nasm or lld-link was not found on PATH.");
        console->line(
            "Install them (Debian: nasm, lld), then re-run this installer, to enable "
            "compiling .kp programs.");
    }
    if (!can_run) {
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
    bool exists = fs::exists(platform::native_path(file), ec);
    auto read = platform::read_file(file);
    if (exists && !read) {
        console->error("kelpa_setup: cannot read " + file);
        return false;
    }
    std::string profile = read.value_or("");
    if (install::has_profile_line(profile)) {
        console->line(dir + " is already added to PATH in " + file + ".");
        return true;
    }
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
    if (context.profile_paths.empty()) {
        console->line("HOME is not set: add " + dir + " to your PATH yourself.");
        return PathState::NotAdded;
    }
    std::string line = install::profile_line(dir);
    if (line.empty()) {
        console->error(
            "kelpa_setup: the install directory holds a line break; add it to your "
            "PATH yourself.");
        return PathState::Failed;
    }
    bool ok = true;
    for (const std::string& file : context.profile_paths) {
        ok &= add_profile_line(console, file, dir, line);
    }
    return ok ? PathState::Added : PathState::Failed;
}

// The closing banner of a Linux installation: new terminals find the tools on PATH; the
// current one needs the PATH command once, unless it has the folder already.
void say_linux_closing(Console* console, const std::string& dir, PathState path) {
    console->line();
    console->line(install::kRule);
    console->line(" Kelpa installed to " + dir);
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

void fix_demos(const std::string& install_dir, const std::vector<std::string>& names,
               Console* console) {
    for (const std::string& name : names) {
        std::string path = install_dir + "/demos/" + name;
        auto text = platform::read_file(path);
        if (!text ||
            !platform::write_file(path, install::replace(*text, kOldLibraryRoot, install_dir))) {
            console->line("    (skipped " + name + ": " + std::string(runtime::kCannotOpenFile) +
                          ")");
        }
    }
}

int install_windows(const Context& context) {
    Console* console = context.console;
    const std::string& payload = context.payload_dir;
    const std::string& dir = context.install_dir;
    say_banner(console, " Kelpa Setup");
    console->line("Install directory: " + dir);
    console->line();
    if (!context.from_inno) {
        console->line("Source (payload):  " + payload);
        make_dir(dir);
        make_dir(dir + "/tools");
        for (std::string_view name : kWindowsFiles) {
            console->line("  copying " + std::string(name));
            install::copy_file(payload + "/" + std::string(name), dir + "/" + std::string(name),
                               console);
        }
        console->line("  copying tools/nasm.exe");
        install::copy_file(payload + "/tools/nasm.exe", dir + "/tools/nasm.exe", console);
        console->line("  copying docs/");
        install::copy_tree(payload + "/docs", dir + "/docs", console);
        console->line("  copying demos/");
        install::copy_tree(payload + "/demos", dir + "/demos", console);
    }
    console->line("  fixing demo use-paths...");
    fix_demos(dir, std::vector<std::string>(kWindowsDemos.begin(), kWindowsDemos.end()), console);

    std::string script_path = dir + "/_kelpa_setup.ps1";
    if (!platform::write_file(script_path, windows_script(context.from_inno))) {
        console->error(runtime::kCannotOpenFile);
        return 1;
    }
    console->line();
    console->line("Detecting Visual Studio / Windows SDK, updating PATH...");
    context.run_script(script_path);
    std::error_code ec;
    fs::remove(platform::native_path(script_path), ec);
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
    make_dir(dir);
    if (!context.from_inno) {
        console->line("Source (payload):  " + payload);
        for (std::string_view name : kLinuxFiles) {
            std::string from = payload + "/" + std::string(name);
            std::error_code ec;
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
    fix_demos(dir, kp_files_in(dir + "/demos"), console);

    console->line();
    console->line("Detecting nasm, lld-link, llvm-rc and wine, updating PATH...");
    std::string runner;
    if (!write_linux_config(context, &runner)) return 1;
    PathState path = add_to_path(context);
    ok &= path != PathState::Failed;
    if (!ok) {
        console->line();
        console->line("Kelpa setup did not complete: see the errors above.");
        return 1;
    }
    if (!runner.empty() && context.prepare_runner) {
        console->line("Preparing wine for the programs kelpa runs (once)...");
        context.prepare_runner(runner);
    }
    say_linux_closing(console, dir, path);
    return 0;
}

void prepare_wine(const std::string& wine) {
    for (std::vector<std::string> args :
         {std::vector<std::string>{wine, "wineboot", "-i"}, {wine, "cmd", "/c", "exit", "0"}}) {
        platform::Command c;
        c.argv = std::move(args);
        c.in = platform::Stream::null();
        c.out = platform::Stream::null();
        c.err = platform::Stream::null();
        c.env = {{"WINEDEBUG", "-all"}};
        platform::run(c);  // a wine that fails here fails visibly at the first run instead
    }
}

}  // namespace kelpa::setup
