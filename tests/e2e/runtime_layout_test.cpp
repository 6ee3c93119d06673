// The runtime library as kpemit writes it: every routine once, in the fixed order, and only
// the pool texts "{", ", ", "}" and the seven error messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace kelpa::test {
namespace {

// Checks the assembly text that kpemit writes for a tiny program, line by line, without assembling
// or running it. The test sorts the output into two lists, routine labels and pool text
// definitions, both kept in output order. The labels are then matched against this table as a
// subsequence, while the pool must equal its expected list exactly. A routine added to or moved in
// the runtime therefore needs the same change here if its place is to be checked, and a new pool
// text shifts the numbers of those after it.
const std::vector<std::string> kRoutineOrder = {
    "kp_alloc",
    "kp_strlen",
    "kp_concat",
    "kp_streq",
    "kp_int_to_str",
    "kp_dbl_to_str",
    "kp_str_to_float",
    "kp_readline",
    "kp_str_to_int",
    "kp_text_index",
    "kp_chr",
    "kp_clock",
    "kp_system",
    "kp_substr",
    "kp_readfile",
    "kp_file_open",
    "kp_file_read_chunk",
    "kp_file_eof",
    "kp_file_close",
    "kp_getenv",
    "kp_exedir",
    "kp_coro_switch",
    "kp_coro_spawn",
    "kp_coro_yield",
    "kp_coro_finish",
    "kp_run_coroutines",
    "kp_writefile",
    "kp_list_new",
    "kp_list_push",
    "kp_list_get",
    "kp_list_set",
    "kp_list_pop",
    "kp_init_argv",
    "kp_exc_push",
    "kp_exc_pop",
    "kp_sock_listen",
    "kp_sock_accept",
    "kp_sock_recv",
    "kp_sock_send",
    "kp_sock_close",
    "kp_map_new",
    "kp_map_find",
    "kp_map_set",
    "kp_map_get",
    "kp_map_has",
    "kp_map_keys",
    "kp_print_str",
    "kp_print_err",
    "kp_print_int",
    "kp_print_int_err",
    "kp_print_list",
    "kp_print_list_err",
    "kp_div0",
    "kp_oob",
    "kp_empty",
    "kp_badnum",
    "kp_oom",
    "kp_nofile",
    "kp_nokey",
    "kp_stackover",
};

TEST(Layout, RoutinesInOrderAndOnlyTheKnownPoolTexts) {
    Workspace ws;
    // The program has a single text, which takes str_0, so the runtime's own texts start at str_1.
    // Another text here would renumber the expected pool. It hardly uses the runtime, so the
    // routines found below are written whether or not a program needs them.
    std::string ir = ws.write("p.ir", "main\r\nSTR hi\r\nLOG info 1\r\nHALT\r\nend\r\n");
    Outcome r = run_tool("kpemit", ir + "\n");
    ASSERT_EQ(r.exit_code, 0) << r.err;

    std::vector<std::string> labels;
    std::vector<std::string> pool;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        // getline removes only the LF, so the CR must still be there; a line ended by a bare LF
        // stops the test. A blank line arrives as "\r" and passes.
        ASSERT_TRUE(!line.empty() && line.back() == '\r') << line;
        line.pop_back();
        // Only labels at the very start of a line count: "kp_alloc:" is stored as "kp_alloc",
        // while an indented call or jump to it is ignored.
        if (line.starts_with("kp_") && line.ends_with(":")) {
            labels.push_back(line.substr(0, line.size() - 1));
        } else if (line.starts_with("str_") && !line.starts_with("str_n") &&
                   !line.starts_with("str_d") && !line.starts_with("str_m")) {
            pool.push_back(line);
        }
    }
    // The required routines appear once each and in order; helpers may stand between them.
    std::size_t next = 0;
    for (const std::string& label : labels) {
        // next moves only on the routine awaited. If kp_strlen were missing, next would stay at 1
        // and no later label could match.
        if (next < kRoutineOrder.size() && label == kRoutineOrder[next]) ++next;
        // The count covers helper labels too, and a label found twice is reported at both places.
        EXPECT_EQ(std::count(labels.begin(), labels.end(), label), 1) << label;
    }
    // The message is evaluated only on failure, when next is below the size, so the index stays in
    // range and names the first routine not matched.
    EXPECT_EQ(next, kRoutineOrder.size()) << "missing or out of order: " << kRoutineOrder[next];

    // The program's text, the runtime's own (the system functions it finds by name, the
    // parts of messages that name a path), then the error entries' messages.
    EXPECT_EQ(pool, (std::vector<std::string>{
                        "str_0: db \"hi\",0",
                        "str_1: db \"{\",0",
                        "str_2: db \", \",0",
                        "str_3: db \"}\",0",
                        "str_4: db \"runtime error: internal fault at 0x\",0",
                        "str_5: db \"GetFileAttributesA\",0",
                        "str_6: db \"DeleteFileA\",0",
                        "str_7: db \"runtime error: cannot remove file: \",0",
                        "str_8: db \"MoveFileExA\",0",
                        "str_9: db \" -> \",0",
                        "str_10: db \"runtime error: cannot rename file: \",0",
                        "str_11: db \"CreateDirectoryA\",0",
                        "str_12: db \"runtime error: cannot make folder: \",0",
                        "str_13: db \"\\*\",0",
                        "str_14: db \"*\",0",
                        "str_15: db \"FindFirstFileA\",0",
                        "str_16: db \"FindNextFileA\",0",
                        "str_17: db \"FindClose\",0",
                        "str_18: db \"runtime error: cannot list folder: \",0",
                        "str_19: db \"runtime error: cannot run program: \",0",
                        "str_20: db \"runtime error: run: no program given\",0",
                        "str_21: db \"CreatePipe\",0",
                        "str_22: db \"SetHandleInformation\",0",
                        "str_23: db \"runtime error: division by zero\",0",
                        "str_24: db \"runtime error: index out of bounds\",0",
                        "str_25: db \"runtime error: pop() on empty list\",0",
                        "str_26: db \"runtime error: text is not a number\",0",
                        "str_27: db \"runtime error: out of memory\",0",
                        "str_28: db \"runtime error: cannot open file\",0",
                        "str_29: db \"runtime error: map key not found\",0",
                        "str_30: db \"runtime error: field of none\",0",
                        "str_31: db \"runtime error: stack overflow\",0",
                    }));
}

}  // namespace
}  // namespace kelpa::test
