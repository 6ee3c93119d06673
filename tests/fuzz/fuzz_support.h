// What the fuzz targets share: the front half of kpverify and kplower run in-process on the
// bytes of one input, taken as the main file of a program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "lexer/lexer.h"

namespace kelpa::fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// Whether the input names a used file by a path (a device such as /dev/stdin would block the
// run or never end): such inputs are passed over, every other `use` reads what it finds.
inline bool uses_a_path(std::string_view text) {
    for (std::size_t at = text.find("use \""); at != std::string_view::npos;
         at = text.find("use \"", at + 1)) {
        std::size_t end = text.find('"', at + 5);
        std::string_view name = text.substr(
            at + 5, end == std::string_view::npos ? std::string_view::npos : end - at - 5);
        if (name.find_first_of("/\\") != std::string_view::npos) return true;
    }
    return false;
}

// The combined text of the input as main file, or nothing when a used file cannot be read.
inline std::optional<lexer::Source> load(std::string_view text) {
    lexer::Source source;
    if (uses_a_path(text) || lexer::expand_source("fuzz.kp", text, source)) return std::nullopt;
    return source;
}

// A property of the pipeline does not hold: the message, then an abort that makes libFuzzer
// keep the input.
[[noreturn]] inline void fail(std::string_view what, std::string_view detail) {
    std::fprintf(stderr, "pipeline property broken: %.*s\n%.*s\n", static_cast<int>(what.size()),
                 what.data(), static_cast<int>(detail.size()), detail.data());
    std::abort();
}

// Discards what is written to it.
class NullStream : public std::ostream {
  public:
    NullStream() : std::ostream(nullptr) {}
};

}  // namespace kelpa::fuzz
