// The uninstaller's steps on both hosts: the confirmation, the Windows uninstall script and the
// Linux removal of the PATH line and the install directory.
#include "uninstall/uninstall.h"

#include <filesystem>

#include "platform/files.h"
#include "platform/platform.h"
#include "runtime/runtime.h"
#include "setup/profile.h"

namespace kelpa::uninstall {
namespace fs = std::filesystem;
using install::Console;

namespace {

// Moves away from the install directory, then drops it from the user's Path (every entry equal
// to it, and empty entries). PowerShell expands $env:LOCALAPPDATA when the script runs.
constexpr std::string_view kPathLines[] = {
    R"ps(Set-Location $env:TEMP)ps",
    R"ps($installDir = "$env:LOCALAPPDATA/Kelpa")ps",
    R"ps($userPath = [Environment]::GetEnvironmentVariable("Path","User"))ps",
    R"ps(if ($userPath) {)ps",
    R"ps(  $parts = ($userPath -split ";") | Where-Object { $_ -ne $installDir -and $_ -ne "" })ps",
    R"ps(  [Environment]::SetEnvironmentVariable("Path", ($parts -join ";"), "User"))ps",
    R"ps(})ps",
};

// Removes the file type and the uninstall entry, tells the shell, and starts a hidden
// PowerShell that deletes the install directory 3 seconds later, after this program has ended.
constexpr std::string_view kRemovalLines[] = {
    R"ps(Remove-Item -Path "HKCU:/Software/Classes/.kp" -Force -ErrorAction SilentlyContinue)ps",
    R"ps(Remove-Item -Path "HKCU:/Software/Classes/KelpaFile.kp" -Recurse -Force -ErrorAction SilentlyContinue)ps",
    R"ps(Remove-Item -Path "HKCU:/Software/Microsoft/Windows/CurrentVersion/Uninstall/Kelpa" -Force -ErrorAction SilentlyContinue)ps",
    R"ps($sig = '[System.Runtime.InteropServices.DllImport("shell32.dll")] public static extern void SHChangeNotify(int e,int f,IntPtr a,IntPtr b);')ps",
    R"ps(Add-Type -MemberDefinition $sig -Namespace WinAPI -Name Explorer)ps",
    R"ps([WinAPI.Explorer]::SHChangeNotify(0x8000000, 0x1000, [IntPtr]::Zero, [IntPtr]::Zero))ps",
    R"ps($deleteCmd = "Set-Location $env:TEMP; Start-Sleep -Seconds 3; Remove-Item -Recurse -Force '$installDir'")ps",
    R"ps(Start-Process powershell -ArgumentList @('-NoProfile','-WindowStyle','Hidden','-Command',$deleteCmd) -WindowStyle Hidden)ps",
    R"ps(Write-Host "Removed PATH entry, file association, and Control Panel entry.")ps",
};

constexpr std::string_view kFromInnoLine = R"ps(Write-Host "Removed PATH entry.")ps";

void append_lines(std::string* script, auto const& lines) {
    for (std::string_view line : lines) {
        script->append(line);
        *script += '\n';
    }
}

// The banner, the question and the answer; false when the user did not say yes.
bool ask(const Context& context) {
    Console* console = context.console;
    console->line(install::kRule);
    console->line(" Uninstall Kelpa");
    console->line(install::kRule);
    console->line("This will remove Kelpa from: " + context.install_dir);
    console->prompt("Continue? [y/N]: ");
    if (confirmed(install::trim(context.read_line()))) return true;
    console->line("Cancelled.");
    return false;
}

// Removes the marked PATH lines from one start-up file and says so; false when it cannot be
// rewritten.
bool remove_profile_lines(Console* console, const std::string& file) {
    std::error_code ec;
    if (!fs::exists(platform::native_path(file), ec)) return true;
    auto profile = platform::read_file(file);
    if (!profile) {
        console->error("uninstall: cannot read " + file);
        return false;
    }
    int removed = 0;
    std::string rest = install::without_profile_lines(*profile, &removed);
    if (removed == 0) return true;
    std::string error = install::rewrite_file(file, rest);
    if (!error.empty()) {
        console->error("uninstall: " + error);
        return false;
    }
    console->line("Removed PATH entry from " + file + ".");
    return true;
}

bool remove_from_path(const Context& context) {
    bool ok = true;
    for (const std::string& file : context.profile_paths) {
        ok &= remove_profile_lines(context.console, file);
    }
    return ok;
}

}  // namespace

std::string windows_script(bool from_inno) {
    std::string script;
    append_lines(&script, kPathLines);
    if (from_inno) {
        append_lines(&script, std::initializer_list<std::string_view>{kFromInnoLine});
    } else {
        append_lines(&script, kRemovalLines);
    }
    return script;
}

bool confirmed(const std::string& answer) {
    return answer == "y" || answer == "Y";
}

int uninstall_windows(const Context& context) {
    Console* console = context.console;
    if (!context.from_inno && !ask(context)) return 0;
    std::string script_path = context.temp_dir + "/kelpa_uninstall.ps1";
    if (!platform::write_file(script_path, windows_script(context.from_inno))) {
        console->error(runtime::kCannotOpenFile);
        return 1;
    }
    context.run_script(script_path);
    std::error_code ec;
    fs::remove(platform::native_path(script_path), ec);
    if (!context.from_inno) {
        console->line();
        console->line("Kelpa has been uninstalled.");
        console->line("(The install folder finishes removing itself in the background");
        console->line(" a few seconds after this window closes.)");
    }
    return 0;
}

int uninstall_linux(const Context& context) {
    Console* console = context.console;
    if (context.from_inno) {
        bool ok = remove_from_path(context);
        return ok ? 0 : 1;
    }
    if (!ask(context)) return 0;
    bool ok = remove_from_path(context);
    // A symbolic link in place of the folder is removed itself, never what it points to.
    std::error_code ec;
    fs::remove_all(platform::native_path(context.install_dir), ec);
    if (ec) {
        console->error("uninstall: cannot remove " + context.install_dir + ": " + ec.message());
        ok = false;
    }
    console->line();
    if (!ok) {
        console->line("Kelpa was not completely uninstalled: see the errors above.");
        return 1;
    }
    console->line("Kelpa has been uninstalled.");
    return 0;
}

}  // namespace kelpa::uninstall
