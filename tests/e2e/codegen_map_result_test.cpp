// A map that comes back from a function keeps its map code: `len` counts its keys.
#include <gtest/gtest.h>

#include "tests/e2e/harness.h"

namespace kelpa::test {
namespace {

TEST(MapResult, LenCountsTheKeysOfAMapGivenBackByAFunction) {
    Outcome r = run_ir(
        "fn make map\nMAP 0\nSTR a\nCONST 1\nCALL map_set 3\nSTR b\nCONST 2\nCALL map_set 3\n"
        "RET\nRETN\nend\n"
        "main\nCALL make 0\nCALL len 1\nCALL make 0\nDECL map m 1\nLOAD m\nCALL len 1\n"
        "LOG info 2\nHALT\nend\n");
    expect_outcome(r, Outcome{crlf({"2 2"}), "", 0});
}

}  // namespace
}  // namespace kelpa::test
