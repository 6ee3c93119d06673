// Marked PATH lines in ~/.profile and PATH searches for the Linux installation.
#include "setup/profile.h"

#include <filesystem>

#include "platform/files.h"

namespace kelpa::install {
namespace {

// The size check keeps the root folder: "/" stays "/", while "/k//" becomes "/k".
std::string_view without_trailing_slash(std::string_view dir) {
    while (dir.size() > 1 && dir.back() == '/') dir.remove_suffix(1);
    return dir;
}

// Calls `visit` with each entry of a colon-separated list, empty entries included.
template <typename Visit>
bool any_entry(std::string_view list, Visit visit) {
    // Visits before it looks for an end, so an empty list still gives one empty entry and "a::b"
    // gives "a", "" and "b". Without a colon, substr(0, npos) is the whole rest. A visit that
    // returns true stops the walk.
    for (;;) {
        std::size_t colon = list.find(':');
        if (visit(list.substr(0, colon))) return true;
        if (colon == std::string_view::npos) return false;
        list.remove_prefix(colon + 1);
    }
}

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Ignores blanks and a CR after the marker, so the line is still found after an editor has changed
// its line end. The caller must have cut off the LF.
bool is_marked(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
        line.remove_suffix(1);
    }
    return ends_with(line, kProfileMarker);
}

}  // namespace

bool on_path(std::string_view path_value, std::string_view dir) {
    std::string_view wanted = without_trailing_slash(dir);
    return any_entry(path_value, [&](std::string_view entry) {
        // Whole entries are compared, so "/kk" does not match "/k".
        return !entry.empty() && without_trailing_slash(entry) == wanted;
    });
}

std::string find_program(std::string_view path_value, std::string_view name) {
    std::string found;
    any_entry(path_value, [&](std::string_view entry) {
        if (entry.empty()) return false;
        std::string candidate =
            std::string(without_trailing_slash(entry)) + "/" + std::string(name);
        std::error_code ec;
        namespace fs = std::filesystem;
        // status follows symbolic links, so a link to an executable file counts.
        auto status = fs::status(platform::native_path(candidate), ec);
        // One of the three execute bits is enough; whether the current user holds that right is
        // not checked.
        constexpr auto exec =
            fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
        if (ec || !fs::is_regular_file(status) ||
            (status.permissions() & exec) == fs::perms::none) {
            return false;
        }
        found = candidate;
        return true;
    });
    return found;
}

// Within single quotes the shell expands nothing, so the quote itself is the one character that
// needs care: it's becomes 'it'\''s', which closes the quotes, adds an escaped quote and opens
// them again.
std::string path_command(std::string_view dir) {
    if (dir.find_first_of("\r\n") != std::string_view::npos) return {};
    std::string quoted = "'";
    for (char c : dir) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    quoted += "'";
    return "export PATH=\"$PATH\":" + quoted;
}

std::string profile_line(std::string_view dir) {
    std::string command = path_command(dir);
    if (command.empty()) return {};
    // The text before the folder holds a single colon, the one after "$PATH", so the first colon
    // found is where the quoted folder begins.
    std::string quoted = command.substr(command.find(':') + 1);
    // The colons put around $PATH let one pattern match the folder at the start, in the middle or
    // at the end. The quotes in the pattern make characters such as * in the folder literal.
    return "case \":$PATH:\" in *:" + quoted + ":*) ;; *) " + command + " ;; esac " +
           std::string(kProfileMarker);
}

std::vector<std::string> profile_paths(const std::string& home) {
    if (home.empty()) return {};
    // These two are listed whether or not they exist.
    std::vector<std::string> files = {home + "/.profile", home + "/.bashrc"};
    std::error_code ec;
    if (std::filesystem::exists(platform::native_path(home + "/.zshrc"), ec)) {
        files.push_back(home + "/.zshrc");
    }
    return files;
}

bool has_profile_line(std::string_view profile) {
    for (;;) {
        std::size_t lf = profile.find('\n');
        if (is_marked(profile.substr(0, lf))) return true;
        if (lf == std::string_view::npos) return false;
        profile.remove_prefix(lf + 1);
    }
}

std::string with_profile_line(std::string_view profile, std::string_view line) {
    std::string result(profile);
    // Without this the new line would join an unfinished last line: "a\nb" becomes "a\nb\n" before
    // the line is added.
    if (!result.empty() && result.back() != '\n') result += '\n';
    result.append(line);
    result += '\n';
    return result;
}

std::string without_profile_lines(std::string_view profile, int* removed) {
    std::string result;
    *removed = 0;
    while (!profile.empty()) {
        std::size_t lf = profile.find('\n');
        // Counts the LF in, so a removed line takes its line end along and a kept one is copied
        // byte for byte, CR included. The last line may have no LF.
        std::size_t length = lf == std::string_view::npos ? profile.size() : lf + 1;
        std::string_view line = profile.substr(0, length);
        // lf is npos on an unfinished last line, and substr then takes all of it.
        if (is_marked(line.substr(0, lf))) {
            ++*removed;
        } else {
            result.append(line);
        }
        profile.remove_prefix(length);
    }
    return result;
}

}  // namespace kelpa::install
