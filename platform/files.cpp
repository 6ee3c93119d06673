// Portable file helpers on top of the standard library.
#include "platform/files.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/platform.h"

namespace kelpa::platform {

std::filesystem::path native_path(std::string_view utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::optional<std::string> read_file(const std::string& path) {
    std::error_code ec;
    if (path.empty() || !std::filesystem::is_regular_file(native_path(path), ec)) {
        return std::nullopt;
    }
    std::ifstream in(native_path(path), std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return std::move(text).str();
}

bool write_file(const std::string& path, std::string_view bytes) {
    std::ofstream out(native_path(path), std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    return !out.fail();
}

std::string read_input_line() {
    std::string line = read_stdin_once(255);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    return line;
}

}  // namespace kelpa::platform
