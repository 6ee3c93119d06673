// Support for the library built-ins' tests: a program the checker accepts, built both ways,
// through kpfold and straight from kplower (as KELPA_OPT=0 builds), which must do exactly the
// same.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/harness.h"

namespace kelpa::test {

// The optimized build's outcome; a difference of the unoptimized one is a test failure.
inline Outcome run_both_ways(const std::string& source) {
    Workspace ws;
    std::string src = ws.write("prog.kp", source);
    Outcome check = run_tool("kpverify", src + "\n");
    EXPECT_EQ(check.exit_code, 0) << check.err;
    Outcome optimized = run_source(source);
    Outcome ir = run_tool("kplower", src + "\n");
    EXPECT_EQ(ir.exit_code, 0) << ir.err;
    Outcome plain = run_built(ws, build_ir(ws, ir.out));
    EXPECT_EQ(plain.out, optimized.out) << "KELPA_OPT=0 differs";
    EXPECT_EQ(plain.err, optimized.err) << "KELPA_OPT=0 differs";
    EXPECT_EQ(plain.exit_code, optimized.exit_code) << "KELPA_OPT=0 differs";
    return optimized;
}

}  // namespace kelpa::test
