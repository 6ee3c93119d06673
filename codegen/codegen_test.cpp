// IR in, assembly out: the generator's fixed text, pools, frames and templates.
#include "codegen/codegen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "codegen/test_util.h"
#include "runtime/runtime.h"

namespace kelpa::codegen {
namespace {

using namespace kelpa::codegen::test;

// Expected lines are compared whole, so each instruction gets the four leading spaces the
// generator writes; labels start at column zero and are added without this helper. "pop rax"
// becomes "    pop rax".
Lines indent(std::initializer_list<std::string_view> instrs) {
    Lines out;
    for (auto i : instrs) out.push_back("    " + std::string(i));
    return out;
}

// Checks the layout by position, so a line added to the startup code moves every index below, even
// when the code is still right.
TEST(Frame, WorkedExampleLineForLine) {
    Output out = emit("main\nSTR hi\nLOG info 1\nHALT\nend\n");
    ASSERT_FALSE(out.error);
    const Lines& l = out.lines;
    // The checks below read up to l[35] and start a range at index 36, so a short output has to
    // stop the test here, before those reads.
    ASSERT_GT(l.size(), 36u);
    EXPECT_EQ(l[0], "default rel");
    EXPECT_EQ(l[1], "global kp_start");
    EXPECT_EQ(l[4], "section .text");
    EXPECT_EQ(l[5], "kp_start:");
    EXPECT_EQ(l[6], "    sub rsp, 40");
    // The startup code ends at index 35, and the program's main routine follows directly at index
    // 36.
    EXPECT_EQ(l[35], "    call ExitProcess");

    // STR leaves one address on the stack. LOG reads it in place at [rsp+0], prints it and the
    // newline with two calls, and only then drops the 8 bytes. HALT gives the last four
    // instructions: the result 0 and the return.
    Lines body = {"kp_user_main:"};
    for (auto& s :
         indent({"push rbp", "mov rbp, rsp", "lea rax, [str_0]", "push rax", "mov rcx, [rsp+0]",
                 "call kp_print_str", "lea rcx, [str_nl]", "call kp_print_str", "add rsp, 8",
                 "xor eax, eax", "mov rsp, rbp", "pop rbp", "ret"})) {
        body.push_back(s);
    }
    // The label and thirteen instructions make 14 lines, compared with indices 36 to 49.
    EXPECT_EQ(Lines(l.begin() + 36, l.begin() + 36 + static_cast<long>(body.size())), body);

    Lines data = slice(l, "section .data", "section .bss");
    // The program's own text takes the first pool number, str_0; the texts the runtime needs are
    // numbered after it. A new fixed line before str_0 also changes the offset 8 used further
    // down.
    Lines expected_data = {
        "section .data",           "str_nl: db 13,10,0",    "str_noerr: db 0",
        "str_dot: db \".\",0",     "str_minus: db \"-\",0", "kp_sys_prefix: db 'cmd.exe /c \"',0",
        "dbl_scale: dq 1000000.0", "dbl_ten: dq 10.0",      "str_0: db \"hi\",0",
        "str_1: db \"{\",0",       "str_2: db \", \",0",    "str_3: db \"}\",0",
        "str_4: db \"runtime error: internal fault at 0x\",0"};
    // Strictly greater, because at least one other runtime text must lie between this fixed start
    // and the error messages. It also keeps the ranges and the subtraction below within the data.
    ASSERT_GT(data.size(), expected_data.size() + runtime::kErrors.size());
    EXPECT_EQ(Lines(data.begin(), data.begin() + static_cast<long>(expected_data.size())),
              expected_data);
    // The runtime's other texts (system function names, messages that name a path) follow in
    // the order its source quotes them; the error entries' messages come last. "str_0" is the
    // eighth line.
    std::size_t first_error = data.size() - runtime::kErrors.size();
    for (std::size_t i = 0; i < runtime::kErrors.size(); ++i) {
        // The directive and seven fixed lines fill indices 0 to 7, so data[8] is str_0 and data[k]
        // carries the number k - 8.
        EXPECT_EQ(data[first_error + i], "str_" + std::to_string(first_error + i - 8) + ": db \"" +
                                             std::string(runtime::kErrors[i].message) + "\",0");
    }

    auto bss = std::find(l.begin(), l.end(), "section .bss");
    ASSERT_NE(bss, l.end());
    // This program stores no variable, so nothing follows the fixed lines; each global would add
    // one line after them.
    EXPECT_EQ(l.end() - bss, 26);  // the directive and the twenty-five fixed lines
    EXPECT_EQ(l.back(), "sched_ctx: resq 1");
}

// Arguments are pushed left to right, so a lies above b: with the saved rbp at [rbp] and the
// return address at [rbp+8], b is at [rbp+16] and a at [rbp+24]. Both are copied to the frame's
// own slots first. BIN pops its right operand into rbx before the left one into rax. RET and RETN
// each write a full return, so the sequence ends with a second one that control does not reach.
TEST(Frame, FunctionWorkedExample) {
    Output out = emit(
        "fn add int\nparam int a\nparam int b\nLOAD a\nLOAD b\nBIN +\nRET\nRETN\nend\n"
        "main\nHALT\nend\n");
    Lines expected = {"kp_fn_add:"};
    for (auto& s : indent({"push rbp",
                           "mov rbp, rsp",
                           "sub rsp, 16",
                           "mov rax, [rbp+24]",
                           "mov [rbp-8], rax",
                           "mov rax, [rbp+16]",
                           "mov [rbp-16], rax",
                           "mov rax, [rbp-8]",
                           "push rax",
                           "mov rax, [rbp-16]",
                           "push rax",
                           "pop rbx",
                           "pop rax",
                           "add rax, rbx",
                           "push rax",
                           "pop rax",
                           "mov rsp, rbp",
                           "pop rbp",
                           "ret",
                           "xor eax, eax",
                           "mov rsp, rbp",
                           "pop rbp",
                           "ret"})) {
        expected.push_back(s);
    }
    auto begin = std::find(out.lines.begin(), out.lines.end(), "kp_fn_add:");
    ASSERT_NE(begin, out.lines.end());
    EXPECT_EQ(Lines(begin, begin + static_cast<long>(expected.size())), expected);
    // Nothing is added after a routine that already returns.
    EXPECT_NE(*(begin + static_cast<long>(expected.size())), "    xor eax, eax");
}

// The pool key is the spelling, not the value: 2.5 and 2.50 are equal numbers but get two entries,
// while "same" and 2.5, used in both routines, get one each. The numbers also fix the order of
// translation: main comes before f, so its 2.50 is dbl_0 although f stands first in the IR.
TEST(Pools, TextsAndFloatsAreSharedByTheirIrText) {
    Output out = emit(
        "fn f int\nSTR same\nPOP\nCONSTF 2.5\nPOP\nRETN\nend\n"
        "main\nSTR same\nPOP\nCONSTF 2.50\nPOP\nCONSTF 2.5\nPOP\nHALT\nend\n");
    Lines data = slice(out.lines, "section .data", "section .bss");
    EXPECT_EQ(std::count(data.begin(), data.end(), "str_0: db \"same\",0"), 1);
    EXPECT_EQ(std::count(data.begin(), data.end(), "dbl_0: dq 2.50"), 1);
    EXPECT_EQ(std::count(data.begin(), data.end(), "dbl_1: dq 2.5"), 1);
}

TEST(Pools, ProgramBraceSharesTheRuntimeLabel) {
    Output out = emit("main\nSTR {\nPOP\nHALT\nend\n");
    Lines data = slice(out.lines, "section .data", "section .bss");
    // Without sharing, the runtime's own brace would take str_1 and push the comma text to str_2.
    EXPECT_EQ(data[8], "str_0: db \"{\",0");
    EXPECT_EQ(data[9], "str_1: db \", \",0");
}

TEST(Pools, DbOperandsQuoteRunsAndNumberEscapes) {
    struct Case {
        std::string_view operand, db;
    };
    // The operands are C++ literals, so each pair of backslashes here is one in the IR. There, two
    // backslashes and an n give byte 10, and four give one backslash, 92; a single backslash
    // before another letter stays as it is. A double quote cannot stand inside the quoted run and
    // is written as 34. The empty text is just its closing 0.
    const Case cases[] = {
        {"", "0"},
        {"hi", "\"hi\",0"},
        {"a\\\\nb", "\"a\",10,\"b\",0"},
        {"say \"x\"", "\"say \",34,\"x\",34,0"},
        {"\\\\\\\\\\\\t", "92,9,0"},
        {"back\\slash", "\"back\\slash\",0"},
    };
    for (const Case& c : cases) {
        Output out = emit("main\nSTR " + std::string(c.operand) + "\nPOP\nHALT\nend\n");
        Lines data = slice(out.lines, "section .data", "section .bss");
        EXPECT_EQ(data[8], "str_0: db " + std::string(c.db)) << c.operand;
    }
}

// The name inner is stored only within f and gets no global. The others are listed in order of
// first appearance, before, inside and after main; the second store to top adds no second line.
TEST(Globals, OnlyNamesStoredOutsideFunctions) {
    Output out = emit(
        "fn f int\nCONST 1\nSTORE inner\nRETN\nend\n"
        "CONST 1\nDECL int top 1\nmain\nCONST 2\nSTORE g\nCONST 3\nSTORE top\nHALT\nend\n"
        "CONST 4\nSTORE after\n");
    Lines bss = slice(out.lines, "section .bss", "");
    // The globals come after the fixed lines, so the last three lines are exactly this program's.
    Lines globals(bss.end() - 3, bss.end());
    EXPECT_EQ(globals, (Lines{"kp_g_top: resq 1", "kp_g_g: resq 1", "kp_g_after: resq 1"}));
}

TEST(Failures, BadCountsAndStackUnderflowStopWithRuntimeErrors) {
    Output bad = emit("main\nLIST x\nHALT\nend\n");
    EXPECT_EQ(bad.error, std::string(runtime::kNotANumber));
    Output once = emit("main\nPOP\nHALT\nend\n");
    EXPECT_FALSE(once.error);  // the first surplus pop reads the code "~"
    Output twice = emit("main\nPOP\nPOP\nHALT\nend\n");
    EXPECT_EQ(twice.error, std::string(runtime::kIndexOutOfBounds));
    // What was written before the stop stays.
    EXPECT_EQ(twice.lines.front(), "default rel");
    // The data section is written after the code, so a stop during translation leaves an output
    // without it.
    EXPECT_EQ(std::find(twice.lines.begin(), twice.lines.end(), "section .data"),
              twice.lines.end());
}

// Both runtime sources, the main block and the routines for boxes and printing, go through
// the same processing: no comment, quoted text or placeholder reaches the assembler.
TEST(Frame, RuntimeSourcesAreWrittenWithLabelsOnly) {
    // Printing a list of floats makes the generator include the printing routines; the check for
    // kp_print_value below makes sure they are really part of the text examined.
    Output out = emit("fn show int\nparam list xs\nLOAD xs\nLOG info 1\nRETN\nend\n" +
                      std::string("main\nCONSTF 1.5\nLIST 1\nCALL show 1\nPOP\nHALT\nend\n"));
    ASSERT_FALSE(out.error);
    Lines text = slice(out.lines, "kp_alloc:", "section .data");
    ASSERT_FALSE(text.empty());
    ASSERT_NE(std::find(text.begin(), text.end(), "kp_print_value:"), text.end());
    for (const std::string& line : text) {
        EXPECT_EQ(line.find_first_of("`{;"), std::string::npos) << line;
        EXPECT_FALSE(line.empty());
        EXPECT_NE(line.back(), ' ') << line;
    }
}

// The program has no main block and no HALT: its top-level statements form kp_user_main, and the
// generator has to add the return itself. Otherwise control would run on into kp_alloc, which
// follows.
TEST(Frame, RoutinesWithoutReturnAreEndedSafely) {
    Output out = emit("CONST 1\nSTORE x\n");
    Lines body = slice(out.lines, "kp_user_main:", "kp_alloc:");
    Lines tail(body.end() - 4, body.end());
    EXPECT_EQ(tail, indent({"xor eax, eax", "mov rsp, rbp", "pop rbp", "ret"}));
}

// With positions, each call whose statement differs from the last entry's gets a table record,
// a jump to an error entry goes through a call after its routine, and the table names the
// routines and files, each record a byte from the one before and its line a step from the
// line before; the code between is the same as without positions.
TEST(Positions, TableOfCallsAndErrorSites) {
    const std::string ir =
        "SOURCE 0 p.kp\nSOURCE 1 lib.kp\n"
        "fn f int\nparam int a\nPOS 7 1\nCONST 1\nLOAD a\nBIN /\nRET\nRETN\nend\n"
        "main\nPOS 3 0\nCONST 4\nCALL f 1\nLOG info 1\nCONST 5\nCALL f 1\nLOG info 1\n"
        "POS 4 0\nCONST 6\nCALL f 1\nPOP\nHALT\nend\n";
    Output with = emit(ir);
    ASSERT_FALSE(with.error);
    Lines table = slice(with.lines, "kp_pos_table:", "align 16");
    EXPECT_EQ(table, (Lines{"kp_pos_table:",
                            "    db 255",
                            "    dd kp_user_main - kp_user_main",
                            "    db \"start\",0",
                            "    db ..@p0 - kp_user_main",
                            "    db 66",
                            "    db ..@p1 - ..@p0",
                            "    db 64",
                            "    db 255",
                            "    dd kp_fn_f - kp_user_main",
                            "    db \"f\",0",
                            "    db ..@e2 - kp_fn_f",
                            "    db 127",
                            "    dd " + std::to_string(7 + (1 << 24)),
                            "    db 254",
                            "kp_file_table:",
                            "    dd kp_file_name0 - kp_user_main",
                            "    dd kp_file_name1 - kp_user_main",
                            "kp_file_name0: db \"p.kp\",0",
                            "kp_file_name1: db \"lib.kp\",0"}));
    // The uncaught path of an error entry goes to the shared report.
    auto entry = std::find(with.lines.begin(), with.lines.end(), "kp_oob:");
    ASSERT_NE(entry, with.lines.end());
    // The label .noh is local and can occur under other entries, so the search starts at kp_oob
    // and takes the first one after it.
    auto noh = std::find_if(entry, with.lines.end(),
                            [](const std::string& line) { return line.starts_with(".noh:"); });
    ASSERT_NE(noh, with.lines.end());
    EXPECT_EQ(Lines(noh + 1, noh + 3), indent({"mov edx, 1", "jmp near kp_err_report"}));
    auto stub = std::find(with.lines.begin(), with.lines.end(), "..@e2:");
    ASSERT_NE(stub, with.lines.end());
    // The stub calls the error entry instead of jumping to it, so that a return address within
    // this routine's code is on the stack when the entry runs.
    EXPECT_EQ(*(stub + 1), "    call kp_div0");
    EXPECT_NE(std::find(with.lines.begin(), with.lines.end(), "    jz short ..@e2"),
              with.lines.end());

    // Without the positions: the same code, no labels, tables or report routines.
    std::string plain;
    std::istringstream in(ir);
    for (std::string line; std::getline(in, line);) {
        if (!line.starts_with("POS ") && !line.starts_with("SOURCE ")) plain += line + "\n";
    }
    Output without = emit(plain);
    ASSERT_FALSE(without.error);
    Lines kept;
    // Undoes the permitted differences before comparing: position labels are skipped, and the
    // short jump to the stub is turned back into the near jump to the error entry.
    for (const std::string& line : with.lines) {
        if (line == "kp_user_end:") break;
        if (line.starts_with("..@p")) continue;
        kept.push_back(line == "    jz short ..@e2" ? "    jz near kp_div0" : line);
    }
    // The stub follows the code of f, the last routine, so cutting from its label to the end
    // removes nothing else.
    kept.erase(std::find(kept.begin(), kept.end(), "..@e2:"), kept.end());
    auto end = std::find(without.lines.begin(), without.lines.end(), "kp_alloc:");
    EXPECT_EQ(kept, Lines(without.lines.begin(), end));
    for (const std::string& line : without.lines) {
        EXPECT_FALSE(line.starts_with("..@") || line.starts_with("kp_err_trace") ||
                     line.starts_with("kp_pos_table"))
            << line;
    }
}

// A record's distance takes a byte while the code before it can take at most 251 bytes, a
// word while at most 65535, else a double word; a line more than 63 from the one before, or
// in another file, is written whole.
TEST(Positions, RecordsTakeTheFewestBytes) {
    // Filler that leaves the stack as it was and only widens the distance between two calls. Forty
    // rounds must count for more than 251 bytes but at most 65535, and 5000 rounds for more than
    // 65535; shorter code for CONST or POP may call for other counts.
    auto pushes = [](int n) {
        std::string lines;
        for (int i = 0; i < n; ++i) lines += "CONST 7\nPOP\n";
        return lines;
    };
    const std::string ir = "SOURCE 0 p.kp\nfn f int\nRETN\nend\nmain\nPOS 3 0\nCALL f 0\n" +
                           pushes(40) + "POS 200 0\nCALL f 0\nPOS 190 0\nCALL f 0\n" +
                           pushes(5000) + "POS 191 2\nCALL f 0\nHALT\nend\n";
    Output out = emit(ir);
    ASSERT_FALSE(out.error);
    Lines table = slice(out.lines, "kp_pos_table:", "kp_file_table:");
    EXPECT_EQ(table, (Lines{"kp_pos_table:",
                            "    db 255",
                            "    dd kp_user_main - kp_user_main",
                            "    db \"start\",0",
                            "    db ..@p0 - kp_user_main",
                            "    db 66",
                            "    db 252",
                            "    dw ..@p1 - ..@p0",
                            "    db 127",
                            "    dd 200",
                            "    db ..@p2 - ..@p1",
                            "    db 53",
                            "    db 253",
                            "    dd ..@p3 - ..@p2",
                            "    db 127",
                            "    dd " + std::to_string(191 + (2 << 24)),
                            "    db 255",
                            "    dd kp_fn_f - kp_user_main",
                            "    db \"f\",0",
                            "    db 254"}));
}

}  // namespace
}  // namespace kelpa::codegen
