// The uninstaller's steps on both hosts: the confirmation, the Windows uninstall script and the
// Linux removal of the PATH line and the install directory.
#include "uninstall/uninstall.h"

#include <filesystem>

#include "driver/config.h"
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

// Removes the file type and the uninstall entry and tells the shell. The install directory is
// removed by the program itself afterwards.
constexpr std::string_view kRemovalLines[] = {
    R"ps(Remove-Item -Path "HKCU:/Software/Classes/.kp" -Force -ErrorAction SilentlyContinue)ps",
    R"ps(Remove-Item -Path "HKCU:/Software/Classes/KelpaFile.kp" -Recurse -Force -ErrorAction SilentlyContinue)ps",
    R"ps(Remove-Item -Path "HKCU:/Software/Microsoft/Windows/CurrentVersion/Uninstall/Kelpa" -Force -ErrorAction SilentlyContinue)ps",
    R"ps($sig = '[System.Runtime.InteropServices.DllImport("shell32.dll")] public static extern void SHChangeNotify(int e,int f,IntPtr a,IntPtr b);')ps",
    R"ps(Add-Type -MemberDefinition $sig -Namespace WinAPI -Name Explorer)ps",
    R"ps([WinAPI.Explorer]::SHChangeNotify(0x8000000, 0x1000, [IntPtr]::Zero, [IntPtr]::Zero))ps",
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
    // A file that held nothing but our line was made by the installer: it goes too (a link in
    // its place stays, emptied).
    std::error_code link_ec;
    if (rest.empty() && !fs::is_symlink(platform::native_path(file), link_ec)) {
        fs::remove(platform::native_path(file), ec);
        if (ec) {
            console->error("uninstall: cannot remove " + file + ": " + ec.message());
            return false;
        }
    } else if (std::string error = install::rewrite_file(file, rest); !error.empty()) {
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

namespace {

// Takes what the script could not off the user's settings: the Path entry and (unless an outer
// package does it) the registrations. False when something stays.
bool remove_settings(const Context& context) {
    Console* console = context.console;
    const std::string& dir = context.install_dir;
    bool ok = true;
    bool changed = false;
    std::string error;
    switch (install::remove_from_user_path(context.settings, dir, &error)) {
        case install::SettingState::AlreadySet:
            break;
        case install::SettingState::Set:
            console->line("Removed " + dir + " from your user Path.");
            changed = true;
            break;
        case install::SettingState::NotSet:
            console->error("uninstall: the PATH entry stays: " + error);
            ok = false;
            break;
    }
    if (!context.from_inno) {
        for (const install::Registration& r : install::registrations(dir)) {
            error.clear();
            install::SettingState state = install::remove_registration(context.settings, r, &error);
            if (state == install::SettingState::NotSet) {
                console->error("uninstall: " + r.what + " stays: " + error);
                ok = false;
            } else if (state == install::SettingState::Set) {
                console->line("Removed " + r.what + ".");
                changed = true;
            }
        }
    }
    if (changed) context.settings.announce();
    return ok;
}

bool inside(const fs::path& file, const fs::path& dir) {
    std::error_code ec;
    for (fs::path p = file.parent_path(); !p.empty(); p = p.parent_path()) {
        if (fs::equivalent(p, dir, ec)) return true;
        if (p == p.parent_path()) break;
    }
    return false;
}

// A path as the command interpreter takes it inside double quotes in a script: "%" doubled.
std::string batch_text(std::string_view path) {
    std::string text;
    for (char c : path) {
        text += c == '/' ? '\\' : c;
        if (c == '%') text += '%';
    }
    return text;
}

// Removes the install directory. The running uninstaller's file cannot be deleted while it
// runs, but it can be moved: it goes into a new folder in TEMP, which a clean-up started for
// after our end removes. Whatever cannot be removed is said, with the reason; false then.
bool remove_windows_folder(const Context& context) {
    Console* console = context.console;
    const std::string& dir = context.install_dir;
    fs::path folder = platform::native_path(dir);
    std::error_code ec;
    if (!fs::exists(folder, ec)) return true;
    // Our own working folder must not be the one to remove.
    fs::current_path(platform::native_path(context.temp_dir), ec);

    bool ok = true;
    fs::path self = platform::native_path(context.executable);
    bool self_inside = !context.executable.empty() && inside(self, folder);
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code same_ec;
        if (self_inside && fs::equivalent(it->path(), self, same_ec)) continue;
        if (self_inside && inside(self, it->path())) continue;  // handled below
        std::error_code remove_ec;
        fs::remove_all(it->path(), remove_ec);
        if (remove_ec) {
            std::u8string name = it->path().u8string();
            console->error("uninstall: cannot remove " + std::string(name.begin(), name.end()) +
                           ": " + remove_ec.message());
            ok = false;
        }
    }
    if (ec) {
        console->error("uninstall: cannot list " + dir + ": " + ec.message());
        return false;
    }

    // The uninstaller moves into a new folder in TEMP, which also holds the clean-up script.
    std::string moved;
    std::string move_error;
    bool self_moved = false;
    if (self_inside) {
        auto target = platform::make_unique_dir(context.temp_dir, "kelpa-uninstall-", &move_error);
        if (target) {
            moved = *target;
            std::error_code move_ec;
            fs::rename(self, platform::native_path(moved + "/uninstall.exe"), move_ec);
            if (move_ec) move_error = move_ec.message();
            self_moved = !move_ec;
        }
    }
    std::error_code dir_ec;
    fs::remove_all(folder, dir_ec);
    bool folder_gone = !fs::exists(folder, ec);
    if (folder_gone) console->line("Removed " + dir + ".");
    if (!self_inside) {
        if (!folder_gone) {
            console->error("uninstall: cannot remove " + dir + ": " + dir_ec.message());
            ok = false;
        }
        return ok;
    }
    // What is left for after our end: the moved uninstaller, and the folder when the move
    // failed.
    std::string left = folder_gone ? "" : dir;
    std::string start_error = move_error;
    bool started = false;
    if (!moved.empty()) {
        // Beside that folder, not in it: the command interpreter keeps its script open, and
        // a folder with an open file in it cannot be removed.
        std::string script = moved + ".cmd";
        if (platform::write_file(script, cleanup_script(moved, left))) {
            platform::Command c;
            c.argv = {"cmd.exe", "/d", "/c",
                      fs::path(platform::native_path(script)).filename().string()};
            c.cwd = context.temp_dir;
            started = context.start_detached(c, &start_error);
        } else {
            start_error = "cannot write " + script;
        }
    }
    if (!left.empty()) {
        std::string why = self_moved ? dir_ec.message() : move_error;
        if (started) {
            console->line(dir + " holds uninstall.exe, which is running and could not be moved");
            console->line("out (" + why + "): it is removed a moment after this program ends.");
        } else {
            console->error("uninstall: cannot remove " + dir + ": it holds uninstall.exe, which");
            console->error("is running (" + why + "), and no clean-up could be started for after");
            console->error("its end (" + start_error + "); delete the folder yourself.");
            ok = false;
        }
    }
    return ok;
}

}  // namespace

std::string cleanup_script(const std::string& moved, const std::string& left) {
    std::string self = batch_text(moved + "/uninstall.exe");
    std::string s = "@echo off\r\nset n=0\r\n:again\r\n";
    s += "if exist \"" + self + "\" del /f /q \"" + self + "\" >nul 2>nul\r\n";
    if (!left.empty()) {
        std::string l = batch_text(left);
        s += "if exist \"" + l + "\" rmdir /s /q \"" + l + "\"\r\n";
        s += "if exist \"" + l + "\" goto wait\r\n";
    }
    s += "if exist \"" + self + "\" goto wait\r\n";
    s += "goto done\r\n:wait\r\nset /a n+=1\r\nif %n% geq 60 goto done\r\n";
    // About one second between tries: the uninstaller may still be ending.
    s += "ping -n 2 127.0.0.1 >nul 2>nul\r\ngoto again\r\n:done\r\n";
    // Last the folder, then the script itself: nothing is read after that line.
    s += "rmdir /s /q \"" + batch_text(moved) + "\"\r\ndel \"%~f0\"\r\n";
    return s;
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
    bool ok = remove_settings(context);
    if (context.from_inno) return ok ? 0 : 1;
    ok &= remove_windows_folder(context);
    console->line();
    if (!ok) {
        console->line("Kelpa was not completely uninstalled: see the errors above.");
        return 1;
    }
    console->line("Kelpa has been uninstalled.");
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
    // Kelpa's own wine prefix goes with the folder; its server must not outlive it.
    std::string prefix = context.install_dir + "/" + std::string(driver::kWinePrefixFolder);
    std::error_code ec;
    if (context.stop_wine && fs::is_directory(platform::native_path(prefix), ec)) {
        context.stop_wine(prefix);
    }
    // A symbolic link in place of the folder is removed itself, never what it points to; so
    // are the links inside wine's prefix (its drive Z: is /, its Desktop the user's home).
    fs::remove_all(platform::native_path(context.install_dir), ec);
    if (ec) {
        console->error("uninstall: cannot remove " + context.install_dir + ": " + ec.message());
        ok = false;
    } else if (!context.home.empty() &&
               context.install_dir ==
                   context.home + "/.local/share" + std::string(install::kInstallFolder)) {
        // The folders the installer may have made on the way there go if nothing else is in
        // them (remove refuses a folder that is not empty).
        for (const char* parent : {"/.local/share", "/.local"}) {
            fs::remove(platform::native_path(context.home + parent), ec);
        }
    }
    console->line();
    if (!ok) {
        console->line("Kelpa was not completely uninstalled: see the errors above.");
        return 1;
    }
    console->line("Kelpa has been uninstalled.");
    return 0;
}

void stop_wine(const std::string& prefix) {
    platform::Command c;
    c.argv = {"wineserver", "-k"};
    c.in = platform::Stream::null();
    c.out = platform::Stream::null();
    c.err = platform::Stream::null();
    c.env = {{"WINEPREFIX", prefix}, {"WINEDEBUG", "-all"}};
    platform::run(c);  // no server running, or no wine at all: nothing to stop
}

}  // namespace kelpa::uninstall
