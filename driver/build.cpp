// build_program: check, irgen, kpfold, cg, nasm, the optional resource step and link. A stage
// is a program started directly; the path it reads arrives on its standard input as one line,
// byte for byte, and nothing passes through a shell.
#include "driver/build.h"

#include <chrono>
#include <filesystem>
#include <string_view>

#include "lexer/lexer.h"
#include "platform/files.h"

namespace kelpa::driver {
namespace fs = std::filesystem;
using platform::Command;
using platform::Stream;

namespace {

// The pipeline tools read their input path with one read of this many bytes.
constexpr std::size_t kToolLineBytes = 255;

// The stage labels, trailing spaces included: they line up in the progress output.
constexpr std::string_view kCheck = "1/6  check";
constexpr std::string_view kIrgen = "2/6  irgen";
constexpr std::string_view kFold = "3/6  kpfold";
constexpr std::string_view kCg = "4/6  cg   ";
constexpr std::string_view kNasm = "5/6  nasm ";
constexpr std::string_view kLink = "6/6  link ";

// The files of one build, all derived from the request.
struct BuildFiles {
    std::string exe, ir, opt_ir, assembly, object, rc_script, resources, icon, manifest;
    std::string utf8_manifest;  // the manifest linked in when the program brings none
    std::string irgen_log;      // kplower's error stream
};

BuildFiles files_of(const BuildRequest& request) {
    std::string base = build_dir() + "/" + request.name;
    std::string beside_exe = request.out_prefix + request.name;
    return {beside_exe + ".exe",     base + ".ir",        base + "_opt.ir",
            base + ".asm",           base + ".obj",       base + ".rc",
            base + ".res",           beside_exe + ".ico", beside_exe + ".manifest",
            base + "_utf8.manifest", base + "_irgen.log"};
}

// What one build_program call works with.
struct Build {
    const Toolchain& chain;
    const BuildRequest& request;
    std::ostream& out;
    std::ostream& err;
};

void progress(Build& b, std::string_view line) {
    if (!b.request.quiet) b.out << "[kelpac] " << line << "\r\n";
}

std::string path_line(const Build& b, const std::string& path) {
    return path + (b.chain.windows_host ? "\r\n" : "\n");
}

// Why `path` cannot reach a pipeline tool intact as its input line, if it cannot: the tool
// would read a different (cut) path and might open some other file.
std::optional<std::string> unpassable(const Build& b, const std::string& path) {
    if (path.find_first_of("\r\n") != std::string::npos) {
        return "the path \"" + path + "\" contains a line break";
    }
    std::size_t limit = kToolLineBytes - (path_line(b, path).size() - path.size());
    if (path.size() > limit) {
        return "the path \"" + path + "\" is longer than " + std::to_string(limit) +
               " bytes, which the pipeline tools cannot read";
    }
    return std::nullopt;
}

// Whether writing `output` would replace the source (the same file under any spelling), as
// building "prog.exe" from a source of that very name would.
bool replaces_source(const std::string& source, const std::string& output) {
    std::error_code ec;
    return fs::equivalent(platform::native_path(source), platform::native_path(output), ec);
}

// A pipeline tool reading `input` as its path line.
Command tool(const Build& b, const std::string& program, const std::string& input, Stream out,
             Stream err) {
    Command c;
    c.argv = {program};
    c.in = Stream::from_text(path_line(b, input));
    c.out = std::move(out);
    c.err = std::move(err);
    return c;
}

// An external tool given its arguments; it reads nothing, so it must not take our input.
Command external(std::vector<std::string> argv, Stream out, Stream err) {
    Command c;
    c.argv = std::move(argv);
    c.in = Stream::null();
    c.out = std::move(out);
    c.err = std::move(err);
    return c;
}

// Runs one numbered stage: its progress line, then the program. A non-zero exit code prints
// the failure line and ends the build.
bool run_stage(Build& b, std::string_view label, const Command& command) {
    progress(b, label);
    b.out.flush();
    platform::RunResult result = platform::run(command);
    if (result.exit_code == 0) return true;
    if (!result.error.empty()) b.err << "[kelpac] " << result.error << "\r\n" << std::flush;
    b.out << "[kelpac] ERROR in " << label << " (exit " << result.exit_code << ")\r\n";
    b.out.flush();
    return false;
}

// kplower reports a syntax error and carries on with exit code 0, leaving the statement
// out of the IR. The checker accepts a few forms that kplower cannot lower (a broken
// expression inside "${...}" of a text literal, which the checker does not look into, or
// `stop` outside a loop), and the build would then either fail later without a word or,
// worse, succeed with part of the program missing. So any diagnostic of kplower fails the
// stage, and the user sees it.
// kplower names a token by its index in the token stream ("at pos 12"), which means nothing
// to a user. When the index and the token text the message quotes agree with the source's
// own tokens, the line is added: " (line 3)" or " (lib.kp:7)". A diagnostic from inside
// an interpolated part of a text literal counts the part's own tokens and gets no line.
std::string with_line(std::string_view line, const lexer::Source& source,
                      const lexer::TokenStream& tokens) {
    std::size_t at = line.rfind(" at pos ");
    if (at == std::string_view::npos) return std::string(line);
    std::size_t index = 0;
    std::size_t digit = at + 8;
    for (; digit < line.size() && line[digit] >= '0' && line[digit] <= '9'; ++digit) {
        index = index * 10 + static_cast<std::size_t>(line[digit] - '0');
        if (index > tokens.count) break;
    }
    if (digit == at + 8 || index == 0 || index > tokens.count) return std::string(line);
    bool past_end = index >= tokens.count;
    std::string text = past_end ? "" : std::string(tokens.texts[index]);
    bool agrees = (!past_end && line.find("'" + text + "'") != std::string_view::npos) ||
                  line.substr(digit) == " got " + text ||
                  (!past_end && line.find("integer " + text + " ") != std::string_view::npos) ||
                  (!past_end && tokens.kinds[index] == lexer::Kind::Str &&
                   line.find("NUL byte") != std::string_view::npos);
    if (!agrees || tokens.count < 2) return std::string(line);
    std::size_t position = tokens.positions[past_end ? tokens.count - 1 : index];
    return std::string(line) + " (" + source.position_label(position) + ")";
}

bool irgen_reported_nothing(Build& b, const BuildFiles& f) {
    std::string diagnostics;
    int count = 0;
    std::string log = platform::read_file(f.irgen_log).value_or("");
    std::error_code ec;
    fs::remove(f.irgen_log, ec);  // what matters of it is shown below
    for (std::size_t start = 0, end; start < log.size(); start = end + 1) {
        end = log.find('\n', start);
        if (end == std::string::npos) end = log.size();
        std::string_view line = std::string_view(log).substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.rfind("[err] irgen: ", 0) != 0) continue;  // the prompt, or nothing of ours
        diagnostics.append(line).append("\n");
        ++count;
    }
    if (count == 0) return true;
    lexer::Source source;
    bool labelled = !lexer::load_source(b.request.source, source);
    lexer::TokenStream tokens = lexer::tokenize(labelled ? source.text : std::string());
    std::string shown;
    for (std::size_t start = 0, end; start < diagnostics.size(); start = end + 1) {
        end = diagnostics.find('\n', start);
        std::string_view line = std::string_view(diagnostics).substr(start, end - start);
        shown.append(labelled ? with_line(line, source, tokens) : std::string(line)).append("\r\n");
    }
    diagnostics = std::move(shown);
    b.err << diagnostics << std::flush;
    b.out << "[kelpac] ERROR in " << kIrgen << " (" << count << " error(s))\r\n";
    b.out.flush();
    return false;
}

bool can_open(const std::string& path) {
    return platform::read_file(path).has_value();
}

// Programs read their command line and open files through the ANSI code page. This manifest
// makes that code page UTF-8 (Windows 10 1903 and later; wine too), so non-ASCII arguments
// and file names reach the program as the UTF-8 texts its console shows.
constexpr std::string_view kUtf8Manifest =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">\n"
    "  <application xmlns=\"urn:schemas-microsoft-com:asm.v3\">\n"
    "    <windowsSettings>\n"
    "      <activeCodePage xmlns=\"http://schemas.microsoft.com/SMI/2019/WindowsSettings\">"
    "UTF-8</activeCodePage>\n"
    "    </windowsSettings>\n"
    "  </application>\n"
    "</assembly>\n";

// The optional resource step: an icon and/or manifest beside the output go into a resource
// file for the linker; a program without a manifest of its own gets the UTF-8 one. Any
// failure here only drops the resources, silently.
std::vector<std::string> resource_arguments(const Build& b, const BuildFiles& f) {
    const std::string& rc = b.chain.tools.rc;
    if (rc.empty()) return {};
    bool icon = can_open(f.icon);
    std::string manifest = f.manifest;
    if (!can_open(manifest)) {
        manifest = f.utf8_manifest;
        if (!platform::write_file(manifest, kUtf8Manifest)) manifest.clear();
    }
    if (!icon && manifest.empty()) return {};
    std::string script;
    if (icon) script += "1 ICON \"" + f.icon + "\"\n";
    if (!manifest.empty()) script += "1 24 \"" + manifest + "\"\n";
    std::vector<std::string> args;
    if (platform::write_file(f.rc_script, script) &&
        platform::run(external({rc, f.rc_script}, Stream::null(), Stream::null())).exit_code == 0) {
        args.push_back(f.resources);
    }
    std::error_code ec;
    fs::remove(platform::native_path(f.rc_script), ec);
    fs::remove(platform::native_path(f.utf8_manifest), ec);
    return args;
}

}  // namespace

Toolchain locate_toolchain() {
    std::string dir = platform::executable_dir();
    std::string suffix(platform::exe_suffix());
    return {dir + "/kpverify" + suffix, dir + "/kplower" + suffix, dir + "/kpfold" + suffix,
            dir + "/kpemit" + suffix,   load_tool_config(dir),     platform::host_is_windows()};
}

std::string build_dir() {
    return platform::temp_root() + "/kelpa_build";
}

std::optional<std::string> prepare_private_dir(const std::string& path) {
    std::error_code ec;
    fs::path native = platform::native_path(path);
    fs::create_directory(native, ec);  // it may exist already; what it is gets checked below
    fs::file_status status = fs::symlink_status(native, ec);
    if (ec) return "cannot create the folder " + path + ": " + ec.message();
    if (fs::is_symlink(status)) {
        return "refusing to use " + path + ": it is a symbolic link";
    }
    if (!fs::is_directory(status)) return "refusing to use " + path + ": it is not a folder";
    if (!platform::owned_by_user(path)) {
        return "refusing to use " + path + ": it belongs to another user";
    }
    if (!platform::make_private(path)) return "cannot make " + path + " private to this user";
    return std::nullopt;
}

int build_program(const Toolchain& chain, const BuildRequest& request, std::ostream& out,
                  std::ostream& err) {
    Build b{chain, request, out, err};
    BuildFiles f = files_of(request);
    if (auto problem = prepare_private_dir(build_dir())) {
        out << "[kelpac] error: " << *problem << "\r\n" << std::flush;
        return 1;
    }
    for (const std::string& path : {request.source, f.ir, f.opt_ir}) {
        if (auto problem = unpassable(b, path)) {
            out << "[kelpac] error: " << *problem << "\r\n" << std::flush;
            return 1;
        }
    }
    for (const std::string& output :
         {f.exe, f.ir, f.opt_ir, f.assembly, f.object, f.rc_script, f.resources, f.irgen_log}) {
        if (replaces_source(request.source, output)) {
            out << "[kelpac] error: the build would overwrite its source " << request.source
                << " with " << output << "\r\n"
                << std::flush;
            return 1;
        }
    }
    progress(b, "source : " + request.source);
    progress(b, "output : " + f.exe);
    progress(b, "-------");
    auto started = std::chrono::steady_clock::now();

    const ToolConfig& tools = chain.tools;
    // The checker's diagnostics are for the user; the other tools' products go to files.
    if (!run_stage(b, kCheck,
                   tool(b, chain.checker, request.source, Stream::null(), Stream::inherit())) ||
        !run_stage(b, kIrgen,
                   tool(b, chain.lowerer, request.source, Stream::file(f.ir),
                        Stream::file(f.irgen_log))) ||
        !irgen_reported_nothing(b, f) ||
        !run_stage(b, kFold, tool(b, chain.folder, f.ir, Stream::file(f.opt_ir), Stream::null())) ||
        !run_stage(b, kCg,
                   tool(b, chain.emitter, f.opt_ir, Stream::file(f.assembly), Stream::null())) ||
        !run_stage(b, kNasm,
                   external({tools.nasm, "-f", "win64", f.assembly, "-o", f.object},
                            Stream::inherit(), Stream::inherit()))) {
        return 1;
    }
    std::vector<std::string> link = {tools.link, "/subsystem:console", "/entry:kp_start",
                                     "/nodefaultlib", f.object};
    for (std::string& resource : resource_arguments(b, f)) link.push_back(std::move(resource));
    for (const std::string* lib : {&tools.msvcrt, &tools.kernel32, &tools.ws2_32}) {
        link.push_back(*lib);
    }
    link.push_back("/out:" + f.exe);
    if (!run_stage(b, kLink, external(std::move(link), Stream::null(), Stream::null()))) return 1;

    for (const std::string* path : {&f.ir, &f.opt_ir, &f.assembly, &f.object, &f.resources}) {
        std::error_code ec;
        fs::remove(platform::native_path(*path), ec);
    }
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);
    progress(b, "-------");
    progress(b, "done in " + std::to_string(elapsed.count()) + " ms  ->  " + f.exe);
    out.flush();
    return 0;
}

bool runner_is_wine(const ToolConfig& tools) {
    if (tools.runner.empty()) return false;
    std::string name = fs::path(tools.runner).filename().string();
    return name.rfind("wine", 0) == 0;
}

Command program_command(const ToolConfig& tools, const std::string& exe,
                        const std::vector<std::string>& args) {
    Command c;
    if (!tools.runner.empty()) c.argv.push_back(tools.runner);
    c.argv.push_back(exe);
    c.argv.insert(c.argv.end(), args.begin(), args.end());
    // Without WINEDEBUG=-all wine adds its own noise to the program's error stream; a user
    // who set WINEDEBUG to trace a program keeps that setting.
    if (runner_is_wine(tools) && !platform::env("WINEDEBUG")) c.env = {{"WINEDEBUG", "-all"}};
    return c;
}

}  // namespace kelpa::driver
