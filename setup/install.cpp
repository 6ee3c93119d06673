// Console, text helpers, copying and the PowerShell runner shared by setup and uninstall.
#include "setup/install.h"

#include <filesystem>
#include <ostream>

#include "platform/files.h"
#include "platform/platform.h"

namespace kelpa::install {
namespace fs = std::filesystem;

// Writes the CR LF itself, so the stream must not translate line ends; main switches stdio to
// binary mode before it builds the console.
void Console::line(std::string_view text) {
    out_ << text << "\r\n" << std::flush;
}

void Console::prompt(std::string_view text) {
    out_ << text << std::flush;
}

void Console::error(std::string_view text) {
    err_ << text << "\r\n" << std::flush;
}

namespace {

// Tests four bytes rather than calling std::isspace, so the locale has no say and a vertical tab
// or form feed counts as text.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

// Moves two indexes inwards and copies what lies between. On a text of blanks alone, begin runs up
// to end, the second loop has nothing left to do, and the result is empty.
std::string trim(std::string_view s) {
    std::size_t begin = 0;
    std::size_t end = s.size();
    while (begin < end && is_space(s[begin])) ++begin;
    while (end > begin && is_space(s[end - 1])) --end;
    return std::string(s.substr(begin, end - begin));
}

std::string replace(std::string_view s, std::string_view old, std::string_view with) {
    // An empty pattern is found at every position and would never move i forward, so the loop
    // below would not end.
    if (old.empty()) return std::string(s);
    std::string result;
    std::size_t i = 0;
    // i is the first byte of s not yet dealt with. For "aaa" with "aa" replaced by "b": the hit at
    // 0 appends "b" and sets i to 2, no hit follows, and the tail "a" gives "ba". Inserted text
    // goes to result and is not searched again, so replacing "x" by "xx" ends.
    for (std::size_t hit = s.find(old); hit != std::string_view::npos; hit = s.find(old, i)) {
        result.append(s.substr(i, hit - i));
        result.append(with);
        i = hit + old.size();
    }
    result.append(s.substr(i));
    return result;
}

bool from_inno(const std::vector<std::string>& args) {
    return args.size() > 1 && args[1] == "--from-inno";
}

std::string install_dir() {
    return platform::data_root() + std::string(kInstallFolder);
}

ScriptRunner powershell_runner() {
    return [](const std::string& script_path) {
        platform::Command command;
        // The script path is an argument of its own, so this code adds no quotes for a path with
        // spaces.
        command.argv = {"powershell", "-NoProfile", "-ExecutionPolicy",
                        "Bypass",     "-File",      script_path};
        // Just the error text is handed on; the exit code of the script is not looked at here.
        return platform::run(command).error;
    };
}

namespace {

using platform::native_path;

// u8string gives UTF-8 on every platform, whereas string() would use the narrow encoding of the
// system. In C++20 its characters are char8_t, hence the copy through iterators.
std::string utf8_of(const fs::path& path) {
    std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// Compares the files themselves, not the spelling of their paths, so "d/./a" and "d/a" are the
// same. When the target does not exist yet, equivalent fails and returns false, and the copy goes
// ahead.
bool same_file(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    return fs::equivalent(a, b, ec);
}

CopyResult report(std::error_code ec, const std::string& from, const std::string& to,
                  Console* console) {
    if (!ec) return CopyResult::Copied;
    console->error("cannot copy " + from + " to " + to + ": " + ec.message());
    return CopyResult::Failed;
}

}  // namespace

CopyResult copy_file(const std::string& from, const std::string& to, Console* console) {
    std::error_code ec;
    // A folder at this path also counts as Missing, since the test is for a regular file.
    if (!fs::is_regular_file(native_path(from), ec)) return CopyResult::Missing;
    if (same_file(native_path(from), native_path(to))) return CopyResult::Copied;
    // The copy is made beside the target and renamed over it, so that a target is never left
    // half written and a tool that is running from there keeps its own file.
    fs::path fresh = native_path(to);
    // Appends to the file name, as in "tool.kelpa-new", which keeps the new file in the target's
    // folder and so lets the rename work within one file system.
    fresh += ".kelpa-new";
    fs::copy_file(native_path(from), fresh, fs::copy_options::overwrite_existing, ec);
    if (!ec) fs::rename(fresh, native_path(to), ec);
    if (ec) {
        // The clean-up has its own error code, because ec still holds the reason that report
        // prints.
        std::error_code ignored;
        fs::remove(fresh, ignored);
    }
    return report(ec, from, to, console);
}

// Walks the tree itself rather than through std::filesystem::copy, whose Windows version
// refuses to copy into a folder that exists already.
CopyResult copy_tree(const std::string& from, const std::string& to, Console* console) {
    std::error_code ec;
    if (!fs::is_directory(native_path(from), ec)) return CopyResult::Missing;
    if (same_file(native_path(from), native_path(to))) return CopyResult::Copied;
    // A folder that exists already is not an error here, which is what allows merging into an
    // earlier installation.
    fs::create_directories(native_path(to), ec);
    if (ec) return report(ec, from, to, console);
    // A file that cannot be copied is reported and remembered while the walk goes on; a folder
    // that cannot be created ends it at once.
    CopyResult result = CopyResult::Copied;
    fs::recursive_directory_iterator it(native_path(from), ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        // With from "p", the entry "p/sub/x.kp" becomes "sub/x.kp", which is then put below to.
        std::string relative = utf8_of(it->path().lexically_relative(native_path(from)));
        std::string source = from + "/" + relative;
        std::string target = to + "/" + relative;
        if (it->is_directory(ec)) {
            fs::create_directories(native_path(target), ec);
            if (ec) return report(ec, source, target, console);
        } else if (copy_file(source, target, console) == CopyResult::Failed) {
            result = CopyResult::Failed;
        }
    }
    // Reached with ec set when the walk could not start or could not move on.
    if (ec) return report(ec, from, to, console);
    return result;
}

std::string rewrite_file(const std::string& path, std::string_view bytes) {
    std::error_code ec;
    fs::path target = native_path(path);
    // A rename over a link would replace the link itself, so the path is resolved first and the
    // new file is made beside the file the link names.
    if (fs::is_symlink(target, ec)) {
        target = fs::weakly_canonical(target, ec);
        if (ec) return "cannot follow the link " + path + ": " + ec.message();
    }
    fs::path fresh = target;
    fresh += ".kelpa-new";
    if (!platform::write_file(utf8_of(fresh), bytes)) return "cannot write " + utf8_of(fresh);
    // The permissions are copied before the rename, so the new contents do not first appear under
    // the target's name with default ones.
    if (fs::exists(target, ec)) {
        fs::permissions(fresh, fs::status(target, ec).permissions(), ec);
    }
    fs::rename(fresh, target, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(fresh, ignored);
        return "cannot replace " + utf8_of(target) + ": " + ec.message();
    }
    return {};
}

}  // namespace kelpa::install
