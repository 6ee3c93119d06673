// Path and line helpers. Both separators count everywhere, since a path typed on Windows may
// use either and the driver must name the same output on every host.
#include "driver/paths.h"

namespace kelpa::driver {
namespace {

constexpr std::string_view kBlank = " \t\n\r";
constexpr std::string_view kBom = "\xEF\xBB\xBF";

}  // namespace

std::string_view trim(std::string_view text) {
    std::size_t first = text.find_first_not_of(kBlank);
    if (first == std::string_view::npos) return {};
    std::size_t last = text.find_last_not_of(kBlank);
    return text.substr(first, last - first + 1);
}

std::string_view drop_bom(std::string_view text) {
    if (text.substr(0, kBom.size()) == kBom) text.remove_prefix(kBom.size());
    return text;
}

std::string directory_of(std::string_view path) {
    std::size_t s = path.find_last_of("/\\");
    if (s == std::string_view::npos) return {};
    return std::string(path.substr(0, s + 1));
}

std::string base_name(std::string_view path) {
    std::size_t s = path.find_last_of("/\\");
    std::size_t start = s == std::string_view::npos ? 0 : s + 1;
    std::size_t d = path.find_last_of('.');
    if (d != std::string_view::npos && d > start) return std::string(path.substr(start, d - start));
    return std::string(path.substr(start));
}

std::optional<std::string> source_from_line(std::string_view line) {
    line = drop_bom(trim(line));
    if (line.empty()) return std::nullopt;
    if (!line.empty() && line.front() == '"' && line.back() == '"') {
        // A lone quote both begins and ends the line: dropping it leaves nothing.
        line = line.size() >= 2 ? line.substr(1, line.size() - 2) : std::string_view();
    }
    return std::string(line);
}

}  // namespace kelpa::driver
