// build_program: check, irgen, kpfold, cg, nasm, the optional resource step and link. A stage
// is a program started directly; the path it reads arrives on its standard input as one line,
// byte for byte, and nothing passes through a shell.
#include "driver/build.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <unordered_map>

#include "driver/paths.h"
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

// The files of one build, all derived from the request and the build's own folder.
struct BuildFiles {
    std::string exe, ir, opt_ir, assembly, object, rc_script, resources, icon, manifest;
    std::string irgen_log;  // kplower's error stream
    std::string link_out, link_err;  // the linker's two streams, shown when it fails
    std::string check_log;  // kpverify's error stream, when its labels are to be replaced
};

BuildFiles files_of(const BuildRequest& request, const std::string& dir) {
    std::string base = dir + "/" + request.name;
    std::string beside_exe =
        (request.exe_in_build_dir ? dir + "/" : request.out_prefix) + request.name;
    if (!request.exe.empty() && !request.exe_in_build_dir) {
        beside_exe = directory_of(request.exe) + base_name(request.exe);
    }
    BuildFiles files = {beside_exe + ".exe", base + ".ir",        base + "_opt.ir",
                        base + ".asm",       base + ".obj",       base + ".rc",
                        base + ".res",       beside_exe + ".ico", beside_exe + ".manifest",
                        base + "_irgen.log", base + "_check.log", base + "_link.log", base + "_link_err.log"};
    if (!request.exe.empty() && !request.exe_in_build_dir) files.exe = request.exe;
    return files;
}

// What one build_program call works with.
struct Build {
    const Toolchain& chain;
    const BuildRequest& request;
    std::ostream& out;
    std::ostream& err;
    std::string dir;  // the build's own folder
};

bool is_empty_folder(const std::string& dir) {
    std::error_code ec;
    return fs::is_empty(platform::native_path(dir), ec) && !ec;
}

// The failure line of a stage. When a tool failed, the folder stays for inspection and the
// line says where it is. A folder with nothing in it (the checker writes no file) is simply
// removed, and so is one whose build stopped at the source's own errors, which the user has
// just been shown in full (`keep` false).
void report_failure(Build& b, std::string_view label, const std::string& why, bool keep = true) {
    b.out << "[kelpac] ERROR in " << label << " (" << why << ")";
    if (!keep || is_empty_folder(b.dir)) {
        remove_build_folder(b.dir);
        b.dir.clear();
    } else {
        b.out << "; its files are kept in " << b.dir;
    }
    b.out << "\r\n" << std::flush;
}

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
             Stream err, std::vector<std::string> options = {}) {
    Command c;
    c.argv = {program};
    for (std::string& option : options) c.argv.push_back(std::move(option));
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

// Diagnostics for the user, with their line labels replaced when the request asks for it:
// the checker's in caret form, the IR generator's as "line N".
void show_diagnostics(Build& b, std::string_view text, bool carets = false) {
    if (!b.request.line_label) {
        b.err << text;
    } else if (carets) {
        b.err << relabel_carets(text, b.request.source, b.request.line_label);
    } else {
        b.err << relabel_lines(text, b.request.line_label);
    }
    b.err.flush();
}

// Runs one numbered stage: its progress line, then the program. When the stage's error
// stream went to `shown_log`, that file is shown after the run; `failure_logs`, only when
// the stage fails. A non-zero exit code prints the failure line and ends the build.
bool run_stage(Build& b, std::string_view label, const Command& command,
               const std::string& shown_log = "",
               std::initializer_list<std::string> failure_logs = {}) {
    progress(b, label);
    b.out.flush();
    platform::RunResult result = platform::run(command);
    if (!shown_log.empty()) {
        show_diagnostics(b, platform::read_file(shown_log).value_or(""), label == kCheck);
        std::error_code ec;
        fs::remove(platform::native_path(shown_log), ec);
    }
    if (result.exit_code == 0) return true;
    for (const std::string& log : failure_logs) {
        b.err << platform::read_file(log).value_or("") << std::flush;
    }
    if (!result.error.empty()) b.err << "[kelpac] " << result.error << "\r\n" << std::flush;
    report_failure(b, label, "exit " + std::to_string(result.exit_code));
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

// A program made from what a user typed names its lines as the user knows them in the
// reports of runtime errors too (label_positions).
bool positions_labelled(Build& b, const BuildFiles& f) {
    if (!b.request.line_label) return true;
    std::optional<std::string> ir = platform::read_file(f.ir);
    if (ir && platform::write_file(f.ir, label_positions(*ir, b.request.line_label))) return true;
    report_failure(b, kIrgen, "cannot label the positions in " + f.ir);
    return false;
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
    show_diagnostics(b, shown);
    report_failure(b, kIrgen, std::to_string(count) + " error(s)", false);
    return false;
}

bool can_open(const std::string& path) {
    return platform::read_file(path).has_value();
}

// The optional resource step and the manifest. An icon and/or a manifest beside the output
// go through the resource compiler into a resource file for the linker; that is the user's
// choice and any failure there only drops them, silently. A program without a manifest of its
// own gets the toolchain's UTF-8 code page manifest, which the linker embeds by itself: no
// resource compiler and no preprocessor run for it.
std::vector<std::string> resource_arguments(const Build& b, const BuildFiles& f) {
    const std::string& rc = b.chain.tools.rc;
    bool icon = !rc.empty() && can_open(f.icon);
    bool manifest = !rc.empty() && can_open(f.manifest);
    std::vector<std::string> args;
    if (icon || manifest) {
        std::string script;
        if (icon) script += "1 ICON \"" + f.icon + "\"\n";
        if (manifest) script += "1 24 \"" + f.manifest + "\"\n";
        if (platform::write_file(f.rc_script, script) &&
            platform::run(external({rc, f.rc_script}, Stream::null(), Stream::null())).exit_code ==
                0) {
            args.push_back(f.resources);
        } else {
            manifest = false;
        }
        std::error_code ec;
        fs::remove(platform::native_path(f.rc_script), ec);
    }
    if (!manifest && !b.chain.manifest.empty()) {
        args.insert(args.end(),
                    {"/manifest:embed", "/manifestinput:" + b.chain.manifest, "/manifestuac:no"});
    }
    return args;
}

}  // namespace

Toolchain locate_toolchain() {
    std::string dir = platform::executable_dir();
    std::string suffix(platform::exe_suffix());
    std::string manifest = dir + "/" + std::string(kManifestFile);
    if (!can_open(manifest)) manifest.clear();
    return {dir + "/kpverify" + suffix,
            dir + "/kplower" + suffix,
            dir + "/kpfold" + suffix,
            dir + "/kpemit" + suffix,
            load_tool_config(dir),
            platform::host_is_windows(),
            manifest};
}

std::string build_dir() {
    return platform::temp_root() + "/kelpa_build";
}

std::optional<std::string> prepare_private_dir(const std::string& path) {
    std::error_code made;
    fs::path native = platform::native_path(path);
    fs::create_directory(native, made);  // it may exist already; what it is gets checked below
    std::error_code ec;
    fs::file_status status = fs::symlink_status(native, ec);
    // Not there after all: the creation's own reason (a read-only parent, say) tells why.
    if (ec) return "cannot create the folder " + path + ": " + (made ? made : ec).message();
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

std::string label_positions(std::string_view ir, const std::function<std::string(int)>& label) {
    // The file table's rows hold at most this many files (kpemit).
    constexpr int kMostFiles = 255;
    std::vector<std::string_view> lines;
    int files = 0;  // the SOURCE indexes in use: the labels get the ones after them
    for (std::size_t start = 0; start < ir.size();) {
        std::size_t end = ir.find('\n', start);
        if (end == std::string_view::npos) end = ir.size();
        std::string_view line = ir.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (line.starts_with("SOURCE ")) {
            std::string_view index = line.substr(7, line.find(' ', 7) - 7);
            int n = 0;
            for (char c : index) n = c >= '0' && c <= '9' ? n * 10 + (c - '0') : kMostFiles;
            files = std::max(files, std::min(n, kMostFiles) + 1);
        }
        start = end + 1;
    }
    std::vector<std::string> sources;
    std::unordered_map<std::string, int> index_of;  // label -> its SOURCE index
    std::string body;
    for (std::string_view line : lines) {
        if (line.starts_with("SOURCE ")) continue;
        std::string rewritten;
        if (line.starts_with("POS ") && line.ends_with(" 0")) {
            std::string_view number = line.substr(4, line.size() - 6);
            int n = 0;
            bool digits = !number.empty() && number.size() < 9;
            for (char c : number) {
                digits = digits && c >= '0' && c <= '9';
                n = n * 10 + (c - '0');
            }
            if (digits) {
                std::string name = label(n);
                auto [it, added] = index_of.emplace(name, files + static_cast<int>(sources.size()));
                if (added) sources.push_back(name);
                if (it->second <= kMostFiles && name.find_first_of("\r\n") == std::string::npos) {
                    rewritten = "POS 0 " + std::to_string(it->second);
                }
            }
        }
        body.append(rewritten.empty() ? line : std::string_view(rewritten)).append("\r\n");
    }
    std::string result;
    for (std::string_view line : lines) {
        if (line.starts_with("SOURCE ")) result.append(line).append("\r\n");
    }
    for (std::size_t i = 0; i < sources.size(); ++i) {
        result +=
            "SOURCE " + std::to_string(files + static_cast<int>(i)) + " " + sources[i] + "\r\n";
    }
    return result + body;
}

std::string relabel_lines(std::string_view text, const std::function<std::string(int)>& label) {
    std::string result;
    constexpr std::string_view kLine = "line ";
    std::size_t done = 0;
    for (std::size_t at = text.find(kLine); at != std::string_view::npos;
         at = text.find(kLine, at + 1)) {
        std::size_t end = at + kLine.size();
        int number = 0;
        while (end < text.size() && end - at < kLine.size() + 9 && text[end] >= '0' &&
               text[end] <= '9') {
            number = number * 10 + (text[end++] - '0');
        }
        if (end == at + kLine.size() || end >= text.size() ||
            (text[end] != ':' && text[end] != ')')) {
            continue;
        }
        result.append(text.substr(done, at - done)).append(label(number));
        done = end;
    }
    return result.append(text.substr(done));
}

std::string relabel_carets(std::string_view text, std::string_view source,
                           const std::function<std::string(int)>& label) {
    std::string result;
    std::string prefix = std::string(source) + ":";
    std::size_t done = 0;
    for (std::size_t at = text.find(prefix); at != std::string_view::npos;
         at = text.find(prefix, at + 1)) {
        std::size_t end = at + prefix.size();
        int number = 0;
        while (end < text.size() && end - at < prefix.size() + 9 && text[end] >= '0' &&
               text[end] <= '9') {
            number = number * 10 + (text[end++] - '0');
        }
        bool line_start = at == 0 || text[at - 1] == '\n';
        if (!line_start || end == at + prefix.size() || end >= text.size() || text[end] != ':') {
            continue;
        }
        result.append(text.substr(done, at - done)).append(label(number));
        done = end;
    }
    return result.append(text.substr(done));
}

void remove_build_folder(const std::string& dir) {
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(platform::native_path(dir), ec);
}

BuildResult build_program(const Toolchain& chain, const BuildRequest& request, std::ostream& out,
                          std::ostream& err) {
    BuildResult result;
    auto refuse = [&](const std::string& problem) {
        out << "[kelpac] error: " << problem << "\r\n" << std::flush;
        return result;
    };
    if (auto problem = prepare_private_dir(build_dir())) return refuse(*problem);
    Build b{chain, request, out, err, {}};
    if (auto problem = unpassable(b, request.source)) return refuse(*problem);
    std::string error;
    auto dir = platform::make_unique_dir(build_dir(), request.name + ".", &error);
    if (!dir) return refuse("cannot make a build folder: " + error);
    b.dir = *dir;
    BuildFiles f = files_of(request, b.dir);
    auto give_up = [&](const std::string& problem) {
        remove_build_folder(b.dir);
        return refuse(problem);
    };
    for (const std::string& path : {f.ir, f.opt_ir}) {
        if (auto problem = unpassable(b, path)) return give_up(*problem);
    }
    if (replaces_source(request.source, f.exe)) {
        return give_up("the build would overwrite its source " + request.source + " with " + f.exe);
    }
    progress(b, "source : " + request.source);
    progress(b, "output : " + f.exe);
    progress(b, "-------");
    auto started = std::chrono::steady_clock::now();
    auto failed = [&] {
        result.dir = b.dir;
        return result;
    };

    const ToolConfig& tools = chain.tools;
    // The checker's diagnostics are for the user; the other tools' products go to files.
    std::string check_log = request.line_label ? f.check_log : "";
    Command check = tool(b, chain.checker, request.source, Stream::null(),
                         check_log.empty() ? Stream::inherit() : Stream::file(check_log));
    // Each mistake once, as file:line:col with the source line and a caret; for a program
    // made from what a user typed, the location names the line as the user knows it.
    check.argv.push_back("--caret");
    if (!run_stage(b, kCheck, check, check_log) ||
        !run_stage(b, kIrgen,
                   tool(b, chain.lowerer, request.source, Stream::file(f.ir),
                        Stream::file(f.irgen_log), {"--positions"})) ||
        !irgen_reported_nothing(b, f) || !positions_labelled(b, f) ||
        !run_stage(b, kFold, tool(b, chain.folder, f.ir, Stream::file(f.opt_ir), Stream::null())) ||
        !run_stage(b, kCg,
                   tool(b, chain.emitter, f.opt_ir, Stream::file(f.assembly), Stream::null(),
                        request.emitter_options)) ||
        !run_stage(b, kNasm,
                   external({tools.nasm, "-f", "win64", std::string(kNasmOptimization), f.assembly,
                             "-o", f.object},
                            Stream::inherit(), Stream::inherit()))) {
        return failed();
    }
    // /Brepro: no time stamp in the image, so the same source always links to the same bytes.
    std::vector<std::string> link = {
        tools.link, "/subsystem:console", "/entry:kp_start", "/nodefaultlib", "/Brepro", f.object};
    for (std::string& resource : resource_arguments(b, f)) link.push_back(std::move(resource));
    for (const std::string* lib : {&tools.msvcrt, &tools.kernel32, &tools.ws2_32}) {
        link.push_back(*lib);
    }
    link.push_back("/out:" + f.exe);
    // The linker says why it failed (an output it cannot write, a missing library) on one
    // stream or the other, depending on which linker it is.
    if (!run_stage(b, kLink,
                   external(std::move(link), Stream::file(f.link_out), Stream::file(f.link_err)),
                   "", {f.link_out, f.link_err})) {
        return failed();
    }

    if (request.exe_in_build_dir) {
        for (const std::string* path :
             {&f.ir, &f.opt_ir, &f.assembly, &f.object, &f.resources, &f.link_out, &f.link_err}) {
            std::error_code ec;
            fs::remove(platform::native_path(*path), ec);
        }
        result.dir = b.dir;
    } else {
        remove_build_folder(b.dir);
    }
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);
    progress(b, "-------");
    progress(b, "done in " + std::to_string(elapsed.count()) + " ms  ->  " + f.exe);
    out.flush();
    result.status = 0;
    result.exe = f.exe;
    return result;
}

bool runner_is_wine(const ToolConfig& tools) {
    if (tools.runner.empty()) return false;
    std::string name = fs::path(tools.runner).filename().string();
    return name.rfind("wine", 0) == 0;
}

namespace {

// The environment wine runs in for Kelpa: quiet (unless WINEDEBUG is set), in the configured
// prefix (unless WINEPREFIX is set).
void add_wine_environment(const ToolConfig& tools, Command& c) {
    // Without WINEDEBUG=-all wine adds its own noise to the program's error stream; a user
    // who set WINEDEBUG to trace a program keeps that setting.
    if (!platform::env("WINEDEBUG")) c.env.emplace_back("WINEDEBUG", "-all");
    // Programs run in Kelpa's own prefix, never in the user's default ~/.wine; a user who set
    // WINEPREFIX keeps that one. Should wine have to create the prefix, it makes no menu
    // entries or file type links in the user's desktop.
    if (platform::env("WINEPREFIX").value_or("").empty() && !tools.wine_prefix.empty()) {
        c.env.emplace_back("WINEPREFIX", tools.wine_prefix);
    }
    if (!platform::env("WINEDLLOVERRIDES")) {
        c.env.emplace_back("WINEDLLOVERRIDES", std::string(kWineQuietOverrides));
    }
}

// wine's server program beside the configured runner ("wineserver" along PATH for a bare
// runner name), or "" when there is none.
std::string wine_server_of(const std::string& runner) {
    fs::path path(runner);
    if (!path.has_parent_path()) return platform::find_program("wineserver");
    fs::path server = path.parent_path() / "wineserver";
    std::error_code ec;
    return fs::is_regular_file(server, ec) ? server.string() : "";
}

}  // namespace

int wine_keep_minutes() {
    std::optional<std::string> setting = platform::env("KELPA_WINE_MINUTES");
    if (!setting || setting->empty()) return kDefaultWineMinutes;
    int minutes = 0;
    for (char c : *setting) {
        if (c < '0' || c > '9') return kDefaultWineMinutes;
        minutes = std::min(minutes * 10 + (c - '0'), 24 * 60 * 365);
    }
    return minutes;
}

void keep_wine_ready(const ToolConfig& tools) {
    if (!runner_is_wine(tools)) return;
    int minutes = wine_keep_minutes();
    std::string server = wine_server_of(tools.runner);
    if (minutes <= 0 || server.empty()) return;
    Command c;
    c.argv = {server, "-p", std::to_string(minutes * 60)};
    add_wine_environment(tools, c);
    // The server outlives us: it must hold none of our streams, or a reader of our output
    // would wait for it to end.
    c.in = Stream::null();
    c.out = Stream::null();
    c.err = Stream::null();
    platform::run(c);  // a server already running makes it exit at once; either way, no matter
}

Command program_command(const ToolConfig& tools, const std::string& exe,
                        const std::vector<std::string>& args) {
    Command c;
    if (!tools.runner.empty()) c.argv.push_back(tools.runner);
    c.argv.push_back(exe);
    c.argv.insert(c.argv.end(), args.begin(), args.end());
    if (runner_is_wine(tools)) add_wine_environment(tools, c);
    return c;
}

}  // namespace kelpa::driver
