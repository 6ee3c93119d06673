// Portable file helpers on top of the standard library.
#include "platform/files.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/platform.h"

namespace kelpa::platform {

std::filesystem::path native_path(std::string_view utf8) {
    // Text of char8_t makes the path constructor convert from UTF-8 instead of the platform's
    // narrow encoding.
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::optional<std::string> read_file(const std::string& path) {
    std::error_code ec;
    // The check comes before opening because on Linux a stream can open a folder and fails only
    // when reading. With `ec` a missing file gives false instead of an exception.
    if (path.empty() || !std::filesystem::is_regular_file(native_path(path), ec)) {
        return std::nullopt;
    }
    std::ifstream in(native_path(path), std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    // Copying an empty file sets the fail bit of `text`, not of `in`, so an empty file still
    // returns an empty string.
    if (in.bad()) return std::nullopt;
    return std::move(text).str();
}

std::optional<std::string> unreadable(const std::string& path) {
    namespace fs = std::filesystem;
    if (path.empty()) return "the path is empty";
    std::error_code ec;
    fs::file_status status = fs::status(native_path(path), ec);
    if (ec) return ec.message();
    if (fs::is_directory(status)) return "it is a folder";
    if (!fs::is_regular_file(status)) return "it is not a regular file";
    // Cleared so that an older error is not reported when the stream fails without setting errno.
    errno = 0;
    std::ifstream in(native_path(path), std::ios::binary);
    if (!in) return errno != 0 ? std::strerror(errno) : "it cannot be read";
    return std::nullopt;
}

bool write_file(const std::string& path, std::string_view bytes) {
    std::ofstream out(native_path(path), std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Buffered bytes may reach the disk only here, so the result is tested after closing.
    out.close();
    return !out.fail();
}

std::string read_input_line() {
    std::string line = read_stdin_once(255);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    return line;
}

}  // namespace kelpa::platform
