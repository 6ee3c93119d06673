// Helpers of the code generator's unit tests: run the emitter on IR text and cut the output
// into lines and routines.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "codegen/codegen.h"

namespace kelpa::codegen::test {

using Lines = std::vector<std::string>;

struct Output {
    Lines lines;
    std::optional<std::string> error;
};

// The emitter's output for `ir`, split at CR LF (every line must end with it).
inline Output emit(std::string_view ir) {
    std::ostringstream out;
    Output result;
    result.error = emit_program(ir, out);
    std::string text = out.str();
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find("\r\n", start);
        EXPECT_NE(end, std::string::npos) << "a line without CR LF";
        if (end == std::string::npos) break;
        result.lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return result;
}

// The lines from the first one equal to `from` up to (not including) the first later line
// equal to `to`.
inline Lines slice(const Lines& lines, std::string_view from, std::string_view to) {
    auto begin = std::find(lines.begin(), lines.end(), from);
    auto end = std::find(begin == lines.end() ? begin : begin + 1, lines.end(), to);
    return Lines(begin, end);
}

// The lines of the routine labelled `label` (e.g. "kp_user_main"), its label line included,
// up to the next routine of the program or the runtime's first routine.
inline Lines routine(const Lines& lines, std::string_view label) {
    std::string head = std::string(label) + ":";
    auto begin = std::find(lines.begin(), lines.end(), head);
    auto end = std::find_if(
        begin == lines.end() ? begin : begin + 1, lines.end(), [](const std::string& l) {
            return l.starts_with("kp_fn_") || l == "kp_alloc:" || l == "section .data";
        });
    return Lines(begin, end);
}

// Assembly lines as written: a line ending in ':' is a label at column 0, every other line an
// instruction indented by four spaces.
inline Lines asm_lines(std::initializer_list<std::string_view> lines) {
    Lines out;
    for (std::string_view l : lines) {
        out.push_back(l.ends_with(':') ? std::string(l) : "    " + std::string(l));
    }
    return out;
}

// Whether `part` occurs in `whole` as a contiguous run.
inline bool contains_run(const Lines& whole, const Lines& part) {
    return std::search(whole.begin(), whole.end(), part.begin(), part.end()) != whole.end();
}

}  // namespace kelpa::codegen::test
