// Test helper for the IR generator's tables: lowers a source text in memory and splits the
// IR into lines.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "irgen/irgen.h"

namespace kelpa::irgen {

struct Lowered {
    std::vector<std::string> ir;  // the IR lines without their CR LF
    std::string err;              // the diagnostics exactly as written
    bool stopped = false;         // lower_program returned an error
};

inline Lowered lower(const std::string& source) {
    std::ostringstream out, err;
    Lowered result;
    result.stopped = lower_program(lexer::tokenize(source), out, err).has_value();
    result.err = err.str();
    std::string text = out.str();
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find("\r\n", start);
        EXPECT_NE(end, std::string::npos) << "IR line without CR LF: " << text.substr(start);
        if (end == std::string::npos) end = text.size();
        result.ir.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return result;
}

// One row of a table: a source snippet and the exact IR it writes, with no diagnostics.
struct IrCase {
    std::string source;
    std::vector<std::string> ir;
};

inline void expect_cases(const std::vector<IrCase>& cases) {
    for (const auto& c : cases) {
        Lowered lowered = lower(c.source);
        EXPECT_EQ(lowered.ir, c.ir) << c.source;
        EXPECT_EQ(lowered.err, "") << c.source;
    }
}

}  // namespace kelpa::irgen
