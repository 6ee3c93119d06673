// The Windows installer's own search for the linker, the import libraries and the resource
// compiler, after what the setup script found.
#include "setup/windows_tools.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "platform/files.h"
#include "platform/platform.h"
#include "setup/install.h"

namespace kelpa::setup {
namespace fs = std::filesystem;
namespace {

bool is_file(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::is_regular_file(platform::native_path(path), ec);
}

std::string join(const std::string& dir, std::string_view name) {
    if (!dir.empty() && (dir.back() == '/' || dir.back() == '\\')) return dir + std::string(name);
    return dir + "/" + std::string(name);
}

// True when version name `a` comes after `b`: dotted numbers compare part by part as numbers
// ("14.40.1" after "14.9.0"), anything else as text.
bool newer(const std::string& a, const std::string& b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (std::isdigit(static_cast<unsigned char>(a[i])) &&
            std::isdigit(static_cast<unsigned char>(b[j]))) {
            std::size_t i_end = i, j_end = j;
            while (i_end < a.size() && std::isdigit(static_cast<unsigned char>(a[i_end]))) ++i_end;
            while (j_end < b.size() && std::isdigit(static_cast<unsigned char>(b[j_end]))) ++j_end;
            std::string x = a.substr(i, i_end - i), y = b.substr(j, j_end - j);
            x.erase(0, std::min(x.find_first_not_of('0'), x.size()));
            y.erase(0, std::min(y.find_first_not_of('0'), y.size()));
            if (x.size() != y.size()) return x.size() > y.size();
            if (x != y) return x > y;
            i = i_end;
            j = j_end;
        } else {
            if (a[i] != b[j]) return a[i] > b[j];
            ++i;
            ++j;
        }
    }
    return a.size() - i > b.size() - j;
}

// The names of the folders in `dir`, newest version first.
std::vector<std::string> versions_in(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(platform::native_path(dir), ec), end; !ec && it != end;
         it.increment(ec)) {
        std::error_code type_ec;
        if (!it->is_directory(type_ec)) continue;
        std::u8string name = it->path().filename().u8string();
        names.emplace_back(name.begin(), name.end());
    }
    std::sort(names.begin(), names.end(), newer);
    return names;
}

// A file in a folder named by the environment (PATH, LIB), in the folder's own spelling:
// with a backslash when the folder is written with backslashes.
std::string join_as_written(const std::string& dir, std::string_view name) {
    if (dir.find('\\') == std::string::npos || dir.back() == '\\') return join(dir, name);
    return dir + "\\" + std::string(name);
}

// `name` in the first of `dirs` that has it.
std::string first_in(const std::vector<std::string>& dirs, std::string_view name) {
    for (const std::string& dir : dirs) {
        std::string candidate = join_as_written(dir, name);
        if (is_file(candidate)) return candidate;
    }
    return {};
}

// A link.exe beside ln.exe is the file-linking tool of a Unix tool set (Git, MSYS), not
// a linker.
std::string linker_on_path(const std::vector<std::string>& dirs) {
    for (const std::string& dir : dirs) {
        std::string candidate = join_as_written(dir, "link.exe");
        if (is_file(candidate) && !is_file(join(dir, "ln.exe"))) return candidate;
    }
    return first_in(dirs, "lld-link.exe");
}

// The MSVC tools folder (.../VC/Tools/MSVC/<version>) of a Visual Studio installation.
std::string msvc_tools_of(const std::string& visual_studio) {
    auto version = platform::read_file(
        join(visual_studio, "VC/Auxiliary/Build/Microsoft.VCToolsVersion.default.txt"));
    if (!version) return {};
    std::string v = install::trim(*version);
    if (v.empty()) return {};
    return join(visual_studio, "VC/Tools/MSVC/" + v);
}

constexpr std::string_view kHostLinker = "bin/HostX64/x64/link.exe";

// The newest link.exe under the usual Visual Studio folders: <Program Files>/Microsoft Visual
// Studio/<year>/<edition>/VC/Tools/MSVC/<version>.
std::string linker_in_visual_studio(const std::vector<std::string>& program_files) {
    for (const std::string& root : program_files) {
        std::string vs = join(root, "Microsoft Visual Studio");
        for (const std::string& year : versions_in(vs)) {
            for (const std::string& edition : versions_in(join(vs, year))) {
                std::string msvc = join(vs, year + "/" + edition + "/VC/Tools/MSVC");
                for (const std::string& version : versions_in(msvc)) {
                    std::string link = join(msvc, version + "/" + std::string(kHostLinker));
                    if (is_file(link)) return link;
                }
            }
        }
    }
    return {};
}

// The MSVC tools folder of a link.exe found there; empty for any other linker.
std::string msvc_tools_of_linker(const std::string& link) {
    fs::path p = platform::native_path(link);
    // .../MSVC/<version>/bin/HostX64/x64/link.exe
    fs::path tools = p.parent_path().parent_path().parent_path().parent_path();
    std::u8string text = tools.u8string();
    std::string folder(text.begin(), text.end());
    return is_file(join(folder, "lib/x64/msvcrt.lib")) ? folder : std::string();
}

// The newest Windows 10 SDK folder under "Windows Kits/10/<area>" holding `file`.
std::string in_windows_kit(const std::vector<std::string>& program_files, std::string_view area,
                           std::string_view file) {
    for (const std::string& root : program_files) {
        std::string kit = join(root, "Windows Kits/10/" + std::string(area));
        for (const std::string& version : versions_in(kit)) {
            std::string candidate = join(kit, version + "/" + std::string(file));
            if (is_file(candidate)) return candidate;
        }
    }
    return {};
}

// The first of the candidates that exists, with how it was found.
FoundTool first_found(std::initializer_list<FoundTool> candidates) {
    for (const FoundTool& c : candidates) {
        if (is_file(c.path)) return c;
    }
    return {};
}

constexpr const char* kKept = "from kelpa_paths.cfg";

}  // namespace

WindowsTools find_windows_tools(const WindowsSearch& search, const driver::ToolConfig& script,
                                const std::string& install_dir) {
    WindowsTools tools;
    tools.nasm = first_found(
        {{script.nasm, kKept}, {join(install_dir, "tools/nasm.exe"), "shipped with Kelpa"}});

    // The linker: the script's, Visual Studio through its locator, PATH, the usual folders.
    tools.link = first_found({{script.link, kKept}});
    for (const std::string& root : search.program_files) {
        if (!tools.link.path.empty()) break;
        std::string vswhere = join(root, "Microsoft Visual Studio/Installer/vswhere.exe");
        if (!is_file(vswhere) || !search.locate_visual_studio) continue;
        std::string vs = search.locate_visual_studio(vswhere);
        if (vs.empty()) continue;
        std::string msvc = msvc_tools_of(vs);
        if (msvc.empty()) continue;
        tools.link = first_found({{join(msvc, kHostLinker), "found by the Visual Studio locator"}});
    }
    if (tools.link.path.empty()) {
        tools.link = first_found(
            {{linker_on_path(search.path_dirs), "on PATH"},
             {linker_in_visual_studio(search.program_files), "in Visual Studio's folder"}});
    }
    if (tools.link.path.empty()) {
        for (const std::string& root : search.program_files) {
            tools.link = first_found({{join(root, "LLVM/bin/lld-link.exe"), "in LLVM's folder"}});
            if (!tools.link.path.empty()) break;
        }
    }

    // The import libraries: the script's, LIB, the Windows SDK (and the C runtime's beside an
    // MSVC link.exe), else Kelpa's own.
    std::string msvc = tools.link.path.empty() ? "" : msvc_tools_of_linker(tools.link.path);
    tools.msvcrt =
        first_found({{script.msvcrt, kKept},
                     {first_in(search.lib_dirs, "msvcrt.lib"), "in a LIB folder"},
                     {msvc.empty() ? "" : join(msvc, "lib/x64/msvcrt.lib"), "beside the linker"},
                     {join(install_dir, "msvcrt.lib"), "shipped with Kelpa"}});
    tools.kernel32 = first_found(
        {{script.kernel32, kKept},
         {first_in(search.lib_dirs, "kernel32.Lib"), "in a LIB folder"},
         {in_windows_kit(search.program_files, "Lib", "um/x64/kernel32.Lib"), "in the Windows SDK"},
         {join(install_dir, "kernel32.lib"), "shipped with Kelpa"}});
    tools.ws2_32 = first_found(
        {{script.ws2_32, kKept},
         {first_in(search.lib_dirs, "WS2_32.Lib"), "in a LIB folder"},
         {in_windows_kit(search.program_files, "Lib", "um/x64/WS2_32.Lib"), "in the Windows SDK"},
         {join(install_dir, "ws2_32.lib"), "shipped with Kelpa"}});
    tools.rc = first_found(
        {{script.rc, kKept},
         {first_in(search.path_dirs, "rc.exe"), "on PATH"},
         {in_windows_kit(search.program_files, "bin", "x64/rc.exe"), "in the Windows SDK"}});
    return tools;
}

std::string windows_config_text(const WindowsTools& tools) {
    return "NASM=" + tools.nasm.path + "\nLINK=" + tools.link.path + "\nRC=" + tools.rc.path +
           "\nMSVCRT=" + tools.msvcrt.path + "\nKERNEL32=" + tools.kernel32.path +
           "\nWS2_32=" + tools.ws2_32.path + "\n";
}

std::string run_vswhere(const std::string& vswhere, const std::string& temp_dir) {
    std::string error;
    auto dir = platform::make_unique_dir(temp_dir, "kelpa-vswhere-", &error);
    if (!dir) return {};
    std::string out = *dir + "/out.txt";
    platform::Command c;
    c.argv = {vswhere,     "-latest",         "-products",
              "*",         "-requires",       "Microsoft.VisualStudio.Component.VC.Tools.x86.x64",
              "-property", "installationPath"};
    c.in = platform::Stream::null();
    c.out = platform::Stream::file(out);
    c.err = platform::Stream::null();
    platform::RunResult r = platform::run(c);
    std::string text = r.exit_code == 0 ? platform::read_file(out).value_or("") : "";
    std::error_code ec;
    fs::remove_all(platform::native_path(*dir), ec);
    return install::trim(text.substr(0, text.find('\n')));
}

}  // namespace kelpa::setup
