// The frame of generated programs: start-up, printing, exit codes and runtime errors.
#include "tests/e2e/runtime_ir.h"

namespace kelpa::test {
namespace {

// LOG's number is how many values it prints: in ints_and_lists, LIST 2 gathers 1 and 2 but leaves
// -45 beneath, so LOG info 2 prints "-45 {1, 2}". In division_by_zero the error comes before LOG,
// so standard output stays empty and the exit code is 1.
INSTANTIATE_TEST_SUITE_P(
    Frame, Program,
    ::testing::Values(Case{"hello", "main\nSTR hi\nLOG info 1\nHALT\nend\n", "hi\r\n", "", 0},
                      Case{"empty_program", "", "", "", 0},
                      Case{"warn_goes_to_stderr", "main\nSTR careful\nLOG warn 1\nHALT\nend\n", "",
                           "[warn] careful\r\n", 0},
                      Case{"ints_and_lists",
                           "main\nCONST -45\nCONST 1\nCONST 2\nLIST 2\nLOG info 2\nHALT\nend\n",
                           "-45 {1, 2}\r\n", "", 0},
                      Case{"division_by_zero",
                           "main\nCONST 1\nCONST 0\nBIN /\nLOG info 1\nHALT\nend\n", "",
                           "runtime error: division by zero\r\n", 1}),
    case_name);

}  // namespace
}  // namespace kelpa::test
