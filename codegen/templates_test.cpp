// IR in, assembly out: one table row per template or rule, each naming the routine to look in
// and the run of lines that must appear there, in order and without gaps.
#include <gtest/gtest.h>

#include "codegen/test_util.h"
#include "runtime/runtime.h"

namespace kelpa::codegen {
namespace {

using namespace kelpa::codegen::test;

// Rows are brace-initialised by position, so the order of these members is part of every table:
// name, IR, routine label, expected lines. A member put anywhere but at the end would shift the
// values in each row.
struct Case {
    // Becomes the last part of the gtest name, as in Values/Template.EmitsTheExactRun/min_of_ints,
    // so within one table it has to be unique, and it may hold only letters, digits and
    // underscores. gtest rejects the suite at startup otherwise.
    const char* name;
    // A whole program, not a fragment. Records and functions come before the text that entry()
    // returns, because that text opens with the main line.
    std::string ir;
    std::string routine;  // label of the routine to search
    // Has to match a contiguous stretch of the routine. The rows give labels and instructions to
    // asm_lines without indentation, while the emitted text has four spaces before an instruction,
    // as the raw strings further down show.
    Lines expected;
};

// gtest finds this by argument-dependent lookup when it reports a failing parameter, so it must
// stay in the same namespace as Case. Without it gtest would dump the bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

// An entry body around the given IR lines.
std::string entry(std::string_view body) {
    // The pieces are joined as they are, so the body must end with its own newline. Given POP and
    // a newline, the result is main, POP, HALT, end on four lines; without that newline, HALT
    // would run into the last instruction.
    return "main\n" + std::string(body) + "HALT\nend\n";
}

// The fixture holds no state. It exists so that the one test body below can be instantiated once
// per table, with the table's prefix keeping apart rows that share a name.
class Template : public ::testing::TestWithParam<Case> {};

// Only the presence of the run is checked. Code before and after it in the routine is free to
// change, so a row that must pin down where a routine starts or ends has to include its label or
// its final ret in the expected lines.
TEST_P(Template, EmitsTheExactRun) {
    const Case& c = GetParam();
    Output out = emit(c.ir);
    // Fatal on purpose: after a failed emit there is no complete program to search, and the
    // emitter's own message tells more than a missing run would.
    ASSERT_FALSE(out.error) << *out.error;
    Lines lines = routine(out.lines, c.routine);
    // The whole routine is printed on a mismatch, so the actual lines can be compared with the row
    // without running the generator by hand.
    EXPECT_TRUE(contains_run(lines, c.expected)) << ::testing::PrintToString(lines);
}

// IR values live on the machine stack, so the right operand is popped first; it goes to rbx when
// the left one still needs a call. The float remainder truncates the quotient: 7.5 / 2.0 = 3.75,
// cut to 3, times 2.0 is 6.0, leaving 1.5. comisd sets carry and zero as an unsigned compare does,
// hence setbe and not setle. Integer division by -1 becomes the negated dividend over 1, because
// idiv traps on the smallest integer divided by -1; both cmove lines rely on flags that moves
// leave alone.
const Case kValueCases[] = {
    {"text_plus_int", entry("STR a\nCONST 5\nBIN +\nPOP\n"), "kp_user_main",
     asm_lines({"pop rcx", "call kp_int_to_str", "mov rdx, rax", "pop rcx", "call kp_concat",
                "push rax", "add rsp, 8"})},
    {"int_plus_text_keeps_text_in_rbx", entry("CONST 5\nSTR a\nBIN +\nPOP\n"), "kp_user_main",
     asm_lines({"pop rbx", "pop rcx", "call kp_int_to_str", "mov rcx, rax", "mov rdx, rbx",
                "call kp_concat", "push rax"})},
    {"text_plus_float", entry("STR a\nCONSTF 2.5\nBIN +\nPOP\n"), "kp_user_main",
     asm_lines({"mov rax, [dbl_0]", "push rax", "pop rcx", "movq xmm0, rcx", "call kp_dbl_to_str",
                "mov rdx, rax", "pop rcx", "call kp_concat", "push rax"})},
    {"float_plus_text", entry("CONSTF 2.5\nSTR a\nBIN +\nPOP\n"), "kp_user_main",
     asm_lines({"pop rbx", "pop rcx", "movq xmm0, rcx", "call kp_dbl_to_str", "mov rcx, rax",
                "mov rdx, rbx", "call kp_concat", "push rax"})},
    {"texts_not_equal", entry("STR a\nSTR b\nBIN !=\nPOP\n"), "kp_user_main",
     asm_lines({"pop rdx", "pop rcx", "call kp_streq", "xor rax, 1", "push rax"})},
    {"text_equal_int_compares_addresses", entry("STR a\nCONST 1\nBIN ==\nPOP\n"), "kp_user_main",
     asm_lines({"pop rbx", "pop rax", "cmp rax, rbx", "sete al", "movzx eax, al", "push rax"})},
    {"int_minus_float", entry("CONST 1\nCONSTF 2.5\nBIN -\nPOP\n"), "kp_user_main",
     asm_lines({"pop rbx", "pop rax", "cvtsi2sd xmm0, rax", "movq xmm1, rbx", "subsd xmm0, xmm1",
                "movq rax, xmm0", "push rax"})},
    {"float_less_equal_unsigned_flags", entry("CONSTF 1.0\nCONST 2\nBIN <=\nPOP\n"), "kp_user_main",
     asm_lines({"pop rbx", "pop rax", "movq xmm0, rax", "cvtsi2sd xmm1, rbx", "comisd xmm0, xmm1",
                "setbe al", "movzx eax, al", "push rax"})},
    {"float_unknown_operator_is_equal", entry("CONSTF 1.0\nCONSTF 1.0\nBIN <>\nPOP\n"),
     "kp_user_main", asm_lines({"comisd xmm0, xmm1", "sete al"})},
    {"float_remainder", entry("CONSTF 7.5\nCONSTF 2.0\nBIN %\nPOP\n"), "kp_user_main",
     asm_lines({"movq xmm0, rax", "movq xmm1, rbx", "movsd xmm2, xmm0", "divsd xmm0, xmm1",
                "cvttsd2si rax, xmm0", "cvtsi2sd xmm0, rax", "mulsd xmm0, xmm1", "movsd xmm1, xmm0",
                "movsd xmm0, xmm2", "subsd xmm0, xmm1", "movq rax, xmm0", "push rax"})},
    {"int_division_guards_zero_and_minus_one", entry("CONST 7\nCONST 2\nBIN /\nPOP\n"),
     "kp_user_main",
     asm_lines({"pop rbx", "pop rax", "test rbx, rbx", "jz near kp_div0", "mov rcx, rax", "neg rcx",
                "mov rdx, 1", "cmp rbx, -1", "cmove rax, rcx", "cmove rbx, rdx", "cqo", "idiv rbx",
                "push rax"})},
    {"int_remainder", entry("CONST 7\nCONST 2\nBIN %\nPOP\n"), "kp_user_main",
     asm_lines({"cqo", "idiv rbx", "mov rax, rdx", "push rax"})},
    {"int_greater_equal", entry("CONST 7\nCONST 2\nBIN >=\nPOP\n"), "kp_user_main",
     asm_lines({"pop rbx", "pop rax", "cmp rax, rbx", "setge al", "movzx eax, al", "push rax"})},
    {"neg_float", entry("CONSTF 1.5\nNEG\nPOP\n"), "kp_user_main",
     asm_lines({"pop rax", "movq xmm0, rax", "pxor xmm1, xmm1", "subsd xmm1, xmm0",
                "movq rax, xmm1", "push rax", "add rsp, 8"})},
    {"neg_int_not_bool", entry("CONST 2\nNEG\nNOT\nBOOL\nPOP\n"), "kp_user_main",
     asm_lines({"pop rax", "neg rax", "push rax", "pop rax", "test rax, rax", "sete al",
                "movzx eax, al", "push rax", "pop rax", "test rax, rax", "setne al",
                "movzx eax, al", "push rax"})},
    {"tostr_of_text_is_nothing", entry("STR a\nTOSTR\nPOP\n"), "kp_user_main",
     asm_lines({"lea rax, [str_0]", "push rax", "add rsp, 8"})},
    {"tostr_of_float_and_int", entry("CONSTF 1.5\nTOSTR\nCONST 1\nTOSTR\nBIN +\nPOP\n"),
     "kp_user_main",
     asm_lines({"pop rax", "movq xmm0, rax", "call kp_dbl_to_str", "push rax", "mov rax, 1",
                "push rax", "pop rcx", "call kp_int_to_str", "push rax", "pop rdx", "pop rcx",
                "call kp_concat"})},
    {"constants", entry("CONST true\nCONST false\nCONST none\nCONST -3\nPOP\nPOP\nPOP\nPOP\n"),
     "kp_user_main",
     asm_lines({"mov rax, 1", "push rax", "xor eax, eax", "push rax",
                "mov rax, 9223372036854775807", "push rax", "mov rax, -3", "push rax"})},
    {"load_store_dup", entry("CONST 1\nSTORE x\nLOAD x\nDUP\nPOP\nPOP\n"), "kp_user_main",
     asm_lines({"pop rax", "mov [kp_g_x], rax", "mov rax, [kp_g_x]", "push rax", "mov rax, [rsp]",
                "push rax"})},
    {"list_literal_fills_items_from_the_last", entry("CONST 1\nCONST 2\nLIST 2\nPOP\n"),
     "kp_user_main",
     asm_lines({"mov ecx, 4", "call kp_list_new", "mov r10, [rax+16]", "pop rcx",
                "mov [r10+8], rcx", "pop rcx", "mov [r10+0], rcx", "mov qword [rax], 2",
                "push rax"})},
    {"map_literal", entry("STR k\nCONST 1\nMAP 1\nPOP\n"), "kp_user_main",
     asm_lines({"mov ecx, 8", "call kp_map_new", "mov rbx, rax", "pop r8", "pop rdx",
                "mov rcx, rbx", "call kp_map_set", "push rbx"})},
    {"index_text_and_list", entry("STR ab\nCONST 0\nINDEX\nLIST 0\nCONST 0\nINDEX\nLOG info 2\n"),
     "kp_user_main", asm_lines({"pop rdx", "pop rcx", "call kp_text_index", "push rax"})},
    {"index_list_and_setidx",
     entry("LIST 0\nCONST 0\nINDEX\nPOP\nLIST 0\nCONST 0\nCONST 1\nSETIDX\n"), "kp_user_main",
     asm_lines({"pop rdx", "pop rcx", "call kp_list_get", "push rax", "add rsp, 8"})},
    {"setidx", entry("LIST 0\nCONST 0\nCONST 1\nSETIDX\n"), "kp_user_main",
     asm_lines({"pop r8", "pop rdx", "pop rcx", "call kp_list_set"})},
    {"record_new_and_fields",
     "REC P 2\nRFIELD int x\nRFIELD int y\n" +
         entry("CONST 1\nCONST 2\nNEW P\nDUP\nFGET P y\nFSET P x\n"),
     "kp_user_main",
     asm_lines({"mov ecx, 16", "call kp_alloc", "pop r10", "mov [rax+8], r10", "pop r10",
                "mov [rax+0], r10", "push rax", "mov rax, [rsp]", "push rax", "pop rcx",
                "cmp rcx, [heap_base]", "jb near kp_norecord", "cmp rcx, [heap_cur]", "jae near kp_norecord", "mov rax, [rcx+8]", "push rax", "pop r10", "pop rcx", "cmp rcx, [heap_base]", "jb near kp_norecord", "cmp rcx, [heap_cur]", "jae near kp_norecord", "mov [rcx+0], r10"})},
    {"record_of_undeclared_type", entry("NEW Nothing\nPOP\n"), "kp_user_main",
     asm_lines({"mov ecx, 0", "call kp_alloc", "push rax", "add rsp, 8"})},
};
// Literals are filled backwards because the last item is on top: for LIST 2 the first pop goes to
// [r10+8], the second to [r10+0]. NEW does the same with 8-byte fields, so P with two fields takes
// 16 bytes. A field access first checks heap_base <= pointer < heap_cur with unsigned jumps. A
// pointer of 0 falls below the base, and none, stored as 9223372036854775807, lies above the heap,
// so both end in kp_norecord.
INSTANTIATE_TEST_SUITE_P(Values, Template, ::testing::ValuesIn(kValueCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Each loop level takes three 8-byte slots below the locals. In the nested case a, i and j fill -8
// to -24, the range keeps next value, end and step at -32 to -48, and the list loop keeps index,
// count and item pointer at -56 to -72, so the frame is 9 * 8 = 72. A step of none becomes 1, or
// -1 when the start exceeds the end. The list's count is read once at ITER, so items pushed during
// the loop add no turns. Entry variables are globals, which leaves only 24 bytes there.
const Case kControlCases[] = {
    {"labels_and_jumps", entry(".L4\nCONST 1\nJF .L4\nCONST 1\nJT .L4\nJMP .L4\n"), "kp_user_main",
     asm_lines({"kp_L4:", "mov rax, 1", "push rax", "pop rax", "test rax, rax", "jz short kp_L4",
                "mov rax, 1", "push rax", "pop rax", "test rax, rax", "jnz short kp_L4",
                "jmp short kp_L4"})},
    {"handlers", entry("TRYPUSH .L3\nTRYPOP\n.L3\n"), "kp_user_main",
     asm_lines({"lea rcx, [kp_L3]", "call kp_exc_push", "call kp_exc_pop", "kp_L3:"})},
    {"spawn_and_yield_lines", entry("SPAWN worker\n"), "kp_user_main",
     asm_lines({"xor edx, edx", "lea rcx, [kp_fn_worker]", "call kp_coro_spawn"})},
    // the arguments, fitted to the parameters' kinds (the int made a float), are handed over
    // where they lie and then dropped
    {"spawn_with_arguments",
     "fn worker int\nparam int a\nparam float b\nRETN\nend\nmain\nCONST 1\nCONST 2\n"
     "SPAWN worker 2\nHALT\nend\n",
     "kp_user_main",
     asm_lines({"cvtsi2sd xmm0, qword [rsp+0]", "movq [rsp+0], xmm0", "lea rcx, [kp_fn_worker]",
                "mov edx, 2", "mov r8, rsp", "call kp_coro_spawn", "add rsp, 16"})},
    {"nested_loops_after_three_locals",
     "fn f int\nparam int a\nCONST 1\nCONST 3\nCONST none\nRANGE\n.L0\nINEXT i .L2\n"
     "LOAD a\nITER\n.L3\nINEXT j .L5\nJMP .L3\n.L4\nIPOP\n.L5\nJMP .L0\n.L1\nIPOP\n.L2\n"
     "RETN\nend\n",
     "kp_fn_f",
     asm_lines({"kp_fn_f:",
                "push rbp",
                "mov rbp, rsp",
                "sub rsp, 72",
                "mov rax, [rbp+16]",
                "mov [rbp-8], rax",
                "mov rax, 1",
                "push rax",
                "mov rax, 3",
                "push rax",
                "mov rax, 9223372036854775807",
                "push rax",
                "pop rcx",
                "pop rbx",
                "pop rax",
                "mov r10, 9223372036854775807",
                "cmp rcx, r10",
                "jne short .cg0",
                "mov rcx, 1",
                "cmp rax, rbx",
                "jle short .cg0",
                "mov rcx, -1",
                ".cg0:",
                "mov [rbp-32], rax",
                "mov [rbp-40], rbx",
                "mov [rbp-48], rcx",
                "kp_L0:",
                "mov rax, [rbp-32]",
                "mov rbx, [rbp-40]",
                "mov rcx, [rbp-48]",
                "test rcx, rcx",
                "js short .cg1",
                "cmp rax, rbx",
                "jg short kp_L2",
                "jmp short .cg2",
                ".cg1:",
                "cmp rax, rbx",
                "jl short kp_L2",
                ".cg2:",
                "mov [rbp-16], rax",
                "add rax, rcx",
                "mov [rbp-32], rax",
                "mov rax, [rbp-8]",
                "push rax",
                "pop rax",
                "mov r10, [rax]",
                "mov r11, [rax+16]",
                "mov qword [rbp-56], 0",
                "mov [rbp-64], r10",
                "mov [rbp-72], r11",
                "kp_L3:",
                "mov rax, [rbp-56]",
                "cmp rax, [rbp-64]",
                "jae short kp_L5",
                "mov r10, [rbp-72]",
                "mov rcx, [r10+rax*8]",
                "inc rax",
                "mov [rbp-56], rax",
                "mov [rbp-24], rcx",
                "jmp short kp_L3",
                "kp_L4:",
                "kp_L5:",
                "jmp near kp_L0",
                "kp_L1:",
                "kp_L2:",
                "xor eax, eax",
                "mov rsp, rbp",
                "pop rbp",
                "ret"})},
    {"entry_loops_share_the_first_level_slots",
     entry("CONST 1\nCONST 2\nCONST none\nRANGE\n.L0\nINEXT i .L2\nJMP .L0\n.L1\nIPOP\n.L2\n"
           "LIST 0\nITER\n.L3\nINEXT ~ .L5\nJMP .L3\n.L4\nIPOP\n.L5\n"),
     "kp_user_main", asm_lines({"kp_user_main:", "push rbp", "mov rbp, rsp", "sub rsp, 24"})},
    {"entry_loop_variable_is_global",
     entry("CONST 1\nCONST 2\nCONST none\nRANGE\n.L0\nINEXT i .L2\nJMP .L0\n.L1\nIPOP\n.L2\n"),
     "kp_user_main",
     asm_lines({".cg0:", "mov [rbp-8], rax", "mov [rbp-16], rbx", "mov [rbp-24], rcx",
                "kp_L0:", "mov rax, [rbp-8]", "mov rbx, [rbp-16]", "mov rcx, [rbp-24]"})},
    {"count_only_list_loop_stores_nothing",
     entry("LIST 0\nITER\n.L3\nINEXT ~ .L5\nJMP .L3\n.L4\nIPOP\n.L5\n"), "kp_user_main",
     asm_lines({"mov rcx, [r10+rax*8]", "inc rax", "mov [rbp-8], rax", "jmp short kp_L3"})},
    {"no_frame_without_locals", "fn g int\nCONST 1\nRET\nRETN\nend\n", "kp_fn_g",
     asm_lines({"kp_fn_g:", "push rbp", "mov rbp, rsp", "mov rax, 1", "push rax", "pop rax",
                "mov rsp, rbp", "pop rbp", "ret", "xor eax, eax", "mov rsp, rbp", "pop rbp",
                "ret"})},
    {"handler_popped_before_return",
     "fn h int\nTRYPUSH .L0\nCONST 1\nTRYPOP\nRET\n.L0\nRETN\nend\n", "kp_fn_h",
     asm_lines({"lea rcx, [kp_L0]", "call kp_exc_push", "mov rax, 1", "push rax", "call kp_exc_pop",
                "pop rax", "mov rsp, rbp", "pop rbp", "ret", "kp_L0:"})},
    {"coroutine_ends_with_finish", "fn co int\nYIELD\nCONST 1\nRET\nRETN\nend\n", "kp_fn_co",
     asm_lines({"kp_fn_co:", "push rbp", "mov rbp, rsp", "call kp_coro_yield", "mov rax, 1",
                "push rax", "pop rax", "call kp_coro_finish", "call kp_coro_finish"})},
    {"program_function_hides_builtin",
     "fn print int\nparam text s\nRETN\nend\n" + entry("STR a\nCALL print 1\nPOP\n"),
     "kp_user_main", asm_lines({"call kp_fn_print", "add rsp, 8", "push rax", "add rsp, 8"})},
    {"unknown_function_name", entry("CONST 1\nCONST 2\nCALL nothing 2\nPOP\n"), "kp_user_main",
     asm_lines({"call kp_fn_nothing", "add rsp, 16", "push rax"})},
};
// A jump is written short only when its target fits the signed 8-bit displacement; in the nested
// loops the long way back to kp_L0 needs near. When a handler is popped before a return, the
// result stays on the stack during kp_exc_pop and reaches rax only afterwards, so the call cannot
// overwrite it. Loops that follow each other reuse the same slots, so the frame grows with nesting
// depth and not with the number of loops.
INSTANTIATE_TEST_SUITE_P(Control, Template, ::testing::ValuesIn(kControlCases),
                         [](const auto& info) { return std::string(info.param.name); });

// shl looks only at the low six bits of its count, so a count of 64 would shift by 0 and leave 1
// unchanged; the value is zeroed first instead. The compare is unsigned, so a negative count is
// caught as a huge one. max uses cmovb because comisd reports less-than in the carry flag, and the
// two movq lines between them leave flags alone. Printed values are read in place from the deepest
// slot, [rsp+16] down to [rsp+0] for three, and dropped together at the end.
const Case kBuiltinCases[] = {
    {"abs_takes_fresh_labels", entry("CONST -1\nCALL abs 1\nCALL abs 1\nPOP\n"), "kp_user_main",
     asm_lines({"pop rax", "test rax, rax", "jns short .cg0", "neg rax", ".cg0:", "push rax",
                "pop rax", "test rax, rax", "jns short .cg1", "neg rax", ".cg1:", "push rax"})},
    {"abs_of_float_clears_the_sign", entry("CONSTF -1.5\nCALL abs 1\nPOP\n"), "kp_user_main",
     asm_lines({"pop rax", "btr rax, 63", "push rax", "add rsp, 8"})},
    {"min_of_ints", entry("CONST 1\nCONST 2\nCALL min 2\nPOP\n"), "kp_user_main",
     asm_lines({"pop rbx", "pop rax", "cmp rax, rbx", "cmovg rax, rbx", "push rax"})},
    {"max_with_a_float", entry("CONST 1\nCONSTF 2.5\nCALL max 2\nPOP\n"), "kp_user_main",
     asm_lines({"pop rbx", "pop rax", "cvtsi2sd xmm0, rax", "movq xmm1, rbx", "comisd xmm0, xmm1",
                "movq rax, xmm0", "movq rbx, xmm1", "cmovb rax, rbx", "push rax"})},
    {"sqrt_of_an_int_converts_it_first", entry("CONST 9\nCALL sqrt 1\nPOP\n"), "kp_user_main",
     asm_lines({"cvtsi2sd xmm0, qword [rsp+0]", "movq [rsp+0], xmm0", "pop rax", "movq xmm0, rax",
                "sqrtsd xmm0, xmm0", "movq rax, xmm0", "push rax"})},
    {"pow_takes_x_in_xmm0_and_y_in_xmm1", entry("CONSTF 2.0\nCONSTF 3.0\nCALL pow 2\nPOP\n"),
     "kp_user_main",
     asm_lines({"pop rax", "movq xmm1, rax", "pop rax", "movq xmm0, rax", "call kp_pow",
                "movq rax, xmm0", "push rax"})},
    {"shift_count_outside_0_to_63_clears", entry("CONST 1\nCONST 64\nCALL shift_left 2\nPOP\n"),
     "kp_user_main",
     asm_lines({"pop rcx", "pop rax", "xor edx, edx", "cmp rcx, 64", "cmovae rax, rdx",
                "shl rax, cl", "push rax"})},
    {"len_of_list_reads_the_count", entry("LIST 0\nCALL len 1\nPOP\n"), "kp_user_main",
     asm_lines({"pop rcx", "mov rax, [rcx]", "push rax"})},
    {"len_of_text", entry("STR a\nCALL len 1\nPOP\n"), "kp_user_main",
     asm_lines({"pop rcx", "call kp_strlen", "push rax"})},
    {"printout_has_no_line_end", entry("CONST 5\nSTR a\nCONSTF 2.5\nCALL printout 3\nPOP\n"),
     "kp_user_main",
     asm_lines({"mov rcx, [rsp+16]", "call kp_print_int", "lea rcx, [str_1]", "call kp_print_str",
                "mov rcx, [rsp+8]", "call kp_print_str", "lea rcx, [str_1]", "call kp_print_str",
                "mov rcx, [rsp+0]", "movq xmm0, rcx", "call kp_dbl_to_str", "mov rcx, rax",
                "call kp_print_str", "add rsp, 24", "xor eax, eax", "push rax", "add rsp, 8"})},
    {"log_ends_the_line", entry("CONST 5\nSTR a\nLOG info 2\n"), "kp_user_main",
     asm_lines({"mov rcx, [rsp+8]", "call kp_print_int", "lea rcx, [str_1]", "call kp_print_str",
                "mov rcx, [rsp+0]", "call kp_print_str", "lea rcx, [str_nl]", "call kp_print_str",
                "add rsp, 16", "xor eax, eax"})},
    {"log_without_values", entry("LOG info 0\n"), "kp_user_main",
     asm_lines({"mov rbp, rsp", "lea rcx, [str_nl]", "call kp_print_str", "xor eax, eax"})},
    {"log_warn_without_values", entry("LOG warn 0\n"), "kp_user_main",
     asm_lines({"lea rcx, [str_0]", "call kp_print_err", "lea rcx, [str_nl]", "call kp_print_err",
                "xor eax, eax"})},
    {"log_err_of_list_and_int", entry("CONST 5\nLIST 1\nCONST 1\nLOG err 2\n"), "kp_user_main",
     asm_lines({"lea rcx, [str_0]", "call kp_print_err", "mov rcx, [rsp+8]", "xor edx, edx",
                "call kp_print_list_err", "lea rcx, [str_1]", "call kp_print_err",
                "mov rcx, [rsp+0]", "call kp_print_int_err"})},
    {"log_of_text_list", entry("STR a\nSTR b\nLIST 2\nLOG info 1\n"), "kp_user_main",
     asm_lines({"mov rcx, [rsp+0]", "mov edx, 1", "call kp_print_list"})},
    {"quit_aligns_the_stack", entry("CONST 3\nCALL quit 1\nPOP\n"), "kp_user_main",
     asm_lines({"pop rcx", "and rsp, -16", "sub rsp, 32", "call ExitProcess", "push rax"})},
    {"map_getters_share_the_routine", entry("CALL map_new 0\nSTR k\nCALL map_get_float 2\nPOP\n"),
     "kp_user_main",
     asm_lines({"mov ecx, 8", "call kp_map_new", "push rax", "lea rax, [str_0]", "push rax",
                "pop rdx", "pop rcx", "call kp_map_get", "push rax"})},
};
// The numbers in str_0, dbl_0 and .cg0 count what the same program has already asked for, so an
// extra literal or abs call early in a row's IR shifts the labels expected after it. quit rounds
// rsp down to a multiple of 16 and reserves 32 bytes, as the Windows x64 calling convention
// demands for a call such as ExitProcess; the old rsp need not be restored, since that call does
// not return.
INSTANTIATE_TEST_SUITE_P(Builtins, Template, ::testing::ValuesIn(kBuiltinCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The generator's mends: list codes across calls, ints where floats are declared, fields read
// without a record name, and calls with the wrong number of arguments.
const Case kMendCases[] = {
    {"list_parameter_prints_by_what_its_callers_pass",
     "fn show int\nparam list xs\nLOAD xs\nLOG info 1\nRETN\nend\n" +
         entry("STR a\nLIST 1\nCALL show 1\nPOP\n"),
     "kp_fn_show",
     asm_lines({"mov rax, [rbp-8]", "push rax", "mov rcx, [rsp+0]", "mov edx, 1",
                "call kp_print_list", "lea rcx, [str_nl]", "call kp_print_str", "add rsp, 8"})},
    {"list_result_prints_its_items_on_stderr",
     "fn mk list\nSTR a\nLIST 1\nRET\nRETN\nend\n" + entry("CALL mk 0\nLOG err 1\n"),
     "kp_user_main",
     asm_lines({"call kp_fn_mk", "push rax", "lea rcx, [str_0]", "call kp_print_err",
                "mov rcx, [rsp+0]", "mov edx, 1", "call kp_print_list_err"})},
    {"text_pushed_into_empty_list_variable",
     entry("LIST 0\nDECL list names 0\nLOAD names\nSTR a\nCALL push 2\nPOP\nLOAD names\n"
           "LOG info 1\n"),
     "kp_user_main", asm_lines({"mov rcx, [rsp+0]", "mov edx, 1", "call kp_print_list"})},
    {"int_pushed_into_text_list_is_boxed",
     entry("STR a\nLIST 1\nSTORE xs\nLOAD xs\nCONST 1\nCALL push 2\nPOP\nLOAD xs\nLOG info 1\n"),
     "kp_user_main",
     asm_lines({"mov rax, 1", "push rax", "mov rcx, [rsp+0]", "lea rdx, [kd_1]", "call kp_box",
                "mov [rsp+0], rax", "pop rdx", "pop rcx", "call kp_list_push"})},
    {"mixed_list_prints_by_descriptor", entry("STR a\nCONST 1\nLIST 2\nLOG info 1\n"),
     "kp_user_main",
     asm_lines({"mov rcx, [rsp+8]", "lea rdx, [kd_0]", "call kp_box", "mov [rsp+8], rax",
                "mov rcx, [rsp+0]", "lea rdx, [kd_1]", "call kp_box", "mov [rsp+0], rax",
                "mov ecx, 4", "call kp_list_new"})},
    {"int_stored_into_text_list_is_boxed",
     entry("STR a\nLIST 1\nSTORE xs\nLOAD xs\nCONST 0\nCONST 1\nSETIDX\nLOAD xs\nLOG info 1\n"),
     "kp_user_main",
     asm_lines({"mov rcx, [rsp+0]", "lea rdx, [kd_1]", "call kp_box", "mov [rsp+0], rax", "pop r8",
                "pop rdx", "pop rcx", "call kp_list_set"})},
    {"float_items_are_floats",
     entry("CONSTF 1.5\nLIST 1\nCONST 0\nINDEX\nCONSTF 1.0\nBIN +\nPOP\n"), "kp_user_main",
     asm_lines({"call kp_list_get", "push rax", "mov rax, [dbl_1]", "push rax", "pop rbx",
                "pop rax", "movq xmm0, rax", "movq xmm1, rbx", "addsd xmm0, xmm1"})},
    {"mixed_item_added_by_what_it_holds",
     entry("STR a\nCONST 1\nLIST 2\nCONST 1\nINDEX\nCONST 1\nBIN +\nPOP\n"), "kp_user_main",
     asm_lines({"mov rax, 1", "push rax", "mov rcx, [rsp+0]", "lea rdx, [kd_1]", "call kp_box",
                "mov [rsp+0], rax", "pop rdx", "pop rcx", "mov r8d, 0", "call kp_mixed_bin",
                "push rax"})},
    {"mixed_item_to_text", entry("STR a\nCONST 1\nLIST 2\nCONST 0\nINDEX\nTOSTR\nPOP\n"),
     "kp_user_main",
     asm_lines({"call kp_list_get", "push rax", "pop rcx", "lea rdx, [kd_2]",
                "call kp_value_to_str", "push rax"})},
    {"int_map_key_raises_the_missing_key_error", entry("CONST 1\nCONST 2\nMAP 1\nPOP\n"),
     "kp_user_main", asm_lines({"mov rax, 2", "push rax", "jmp near kp_nokey", "mov ecx, 8"})},
    {"range_to_a_variable_end_is_guarded",
     entry("CONST 1\nLOAD n\nCONST none\nRANGE\n.L0\nINEXT i .L2\nJMP .L0\n.L1\nIPOP\n.L2\n"),
     "kp_user_main",
     asm_lines({"mov [kp_g_i], rax", "mov rdx, rax", "add rax, rcx", "cmovo rbx, rax",
                "cmovo rax, rdx", "mov [rbp-8], rax", "mov [rbp-16], rbx", "jmp short kp_L0"})},
    {"range_to_the_largest_int_is_guarded",
     entry("CONST 1\nCONST 9223372036854775807\nCONST none\nRANGE\n.L0\nINEXT ~ .L2\n"
           "JMP .L0\n.L1\nIPOP\n.L2\n"),
     "kp_user_main",
     asm_lines({"mov rdx, rax", "add rax, rcx", "cmovo rbx, rax", "cmovo rax, rdx"})},
    {"record_prints_by_descriptor",
     "REC P 2\nRFIELD int x\nRFIELD text name\n" + entry("CONST 1\nSTR ann\nNEW P\nLOG info 1\n"),
     "kp_user_main",
     asm_lines({"mov rcx, [rsp+0]", "lea rdx, [kd_0]", "xor r8d, r8d", "call kp_print_value"})},
    {"int_argument_for_float_parameter",
     "fn h float\nparam float v\nparam int w\nLOAD v\nRET\nRETN\nend\n" +
         entry("CONST 3\nCONST 4\nCALL h 2\nCONSTF 1.5\nCONST 4\nCALL h 2\nBIN +\nPOP\n"),
     "kp_user_main",
     asm_lines({"mov rax, 3", "push rax", "mov rax, 4", "push rax", "cvtsi2sd xmm0, qword [rsp+8]",
                "movq [rsp+8], xmm0", "call kp_fn_h", "add rsp, 16", "push rax", "mov rax, [dbl_0]",
                "push rax", "mov rax, 4", "push rax", "call kp_fn_h"})},
    {"int_returned_as_float", "fn three float\nCONST 3\nRET\nRETN\nend\n", "kp_fn_three",
     asm_lines({"mov rax, 3", "push rax", "pop rax", "cvtsi2sd xmm0, rax", "movq rax, xmm0",
                "mov rsp, rbp", "pop rbp", "ret"})},
    {"int_into_float_field_by_new",
     "REC P 2\nRFIELD int x\nRFIELD float y\n" + entry("CONST 1\nCONST 2\nNEW P\nPOP\n"),
     "kp_user_main",
     asm_lines({"mov ecx, 16", "call kp_alloc", "pop r10", "cvtsi2sd xmm0, r10", "movq r10, xmm0",
                "mov [rax+8], r10", "pop r10", "mov [rax+0], r10", "push rax"})},
    {"field_without_record_name_from_value_code",
     "REC P 2\nRFIELD int x\nRFIELD float y\nREC Q 2\nRFIELD int w\nRFIELD float y\n" +
         entry("CONST 1\nCONST 2\nNEW P\nDUP\nCONST 5\nFSET ~ y\nFGET ~ y\nPOP\n"),
     "kp_user_main",
     asm_lines({"pop r10", "cvtsi2sd xmm0, r10", "movq r10, xmm0", "pop rcx", "cmp rcx, [heap_base]", "jb near kp_norecord", "cmp rcx, [heap_cur]", "jae near kp_norecord", "mov [rcx+8], r10",
                "pop rcx", "cmp rcx, [heap_base]", "jb near kp_norecord", "cmp rcx, [heap_cur]", "jae near kp_norecord", "mov rax, [rcx+8]", "push rax"})},
    {"field_without_record_name_from_its_only_record",
     "REC P 2\nRFIELD int x\nRFIELD text name\n" + entry("LOAD p\nFGET ~ name\nLOG info 1\n"),
     "kp_user_main",
     asm_lines(
         {"pop rcx", "cmp rcx, [heap_base]", "jb near kp_norecord", "cmp rcx, [heap_cur]", "jae near kp_norecord", "mov rax, [rcx+8]", "push rax", "mov rcx, [rsp+0]", "call kp_print_str"})},
    {"field_of_two_records_without_name_stays_at_zero",
     "REC P 2\nRFIELD int x\nRFIELD int y\nREC Q 2\nRFIELD int w\nRFIELD int y\n" +
         entry("LOAD p\nFGET ~ y\nPOP\n"),
     "kp_user_main", asm_lines({"pop rcx", "cmp rcx, [heap_base]", "jb near kp_norecord", "cmp rcx, [heap_cur]", "jae near kp_norecord", "mov rax, [rcx+0]", "push rax"})},
    {"surplus_arguments_are_dropped",
     "fn add int\nparam int a\nparam int b\nRETN\nend\n" +
         entry("CONST 1\nCONST 2\nCONST 3\nCALL add 3\nPOP\n"),
     "kp_user_main",
     asm_lines(
         {"mov rax, 3", "push rax", "add rsp, 8", "call kp_fn_add", "add rsp, 16", "push rax"})},
    {"missing_arguments_are_supplied",
     "fn f int\nparam int a\nparam text b\nparam list c\nparam float d\nRETN\nend\n" +
         entry("CONST 1\nCALL f 1\nPOP\n"),
     "kp_user_main",
     asm_lines({"mov rax, 1", "push rax", "lea rax, [str_0]", "push rax", "mov ecx, 4",
                "call kp_list_new", "push rax", "xor eax, eax", "push rax", "call kp_fn_f",
                "add rsp, 32", "push rax"})},
    {"missing_record_argument_is_a_new_record",
     "REC P 2\nRFIELD int x\nRFIELD int y\nfn f int\nparam P p\nRETN\nend\n" +
         entry("CALL f 0\nPOP\n"),
     "kp_user_main",
     asm_lines({"mov ecx, 16", "call kp_alloc", "push rax", "call kp_fn_f", "add rsp, 8"})},
    {"builtin_with_surplus_argument", entry("STR x\nSTR y\nCALL print 2\nPOP\n"), "kp_user_main",
     asm_lines({"add rsp, 8", "pop rcx", "call kp_print_str", "xor eax, eax", "push rax"})},
    {"builtin_with_missing_argument", entry("CALL len 0\nLIST 0\nCALL push 1\nPOP\nPOP\n"),
     "kp_user_main",
     asm_lines({"lea rax, [str_0]", "push rax", "pop rcx", "call kp_strlen", "push rax",
                "mov ecx, 4", "call kp_list_new", "mov r10, [rax+16]", "mov qword [rax], 0",
                "push rax", "xor eax, eax", "push rax", "pop rdx", "pop rcx", "call kp_list_push",
                "push rax"})},
};
// The range guard handles a next value that overflows. With next 9223372036854775807 and step 1
// the sum wraps to the smallest integer; the end takes that wrapped sum, then the next value goes
// back to the old one, so next > end and the loop stops. Swapping the two cmovo lines would lose
// the wrapped sum. A constant end such as 3 needs no guard, as the nested loop row shows.
// Arguments are converted where they lie: the first of two is at [rsp+8], so that slot is turned
// into a float before the call.
INSTANTIATE_TEST_SUITE_P(Mends, Template, ::testing::ValuesIn(kMendCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The helper routines and the kd_ descriptors cost space in each program, so they are emitted on
// demand. kp_box stands for the whole group of helpers here: its label is either present once or
// absent.
TEST(Mends, ValueRoutinesAndDescriptorsAreWrittenOnlyWhenUsed) {
    // Compares whole lines, so only the label itself counts and not the instructions that call
    // kp_box.
    auto count = [](const Output& out) {
        return std::count(out.lines.begin(), out.lines.end(), "kp_box:");
    };
    // The stack holds a list of texts with a list of floats above it, so the first LOG prints the
    // floats and the second the texts.
    Output plain = emit(entry("STR a\nLIST 1\nCONSTF 1.5\nLIST 1\nLOG info 1\nLOG info 1\n"));
    EXPECT_EQ(count(plain), 1);  // a list of floats prints by its descriptor
    // A list of texts alone is printed by kp_print_list with a flag in edx, which needs neither
    // descriptors nor the value helpers.
    EXPECT_EQ(count(emit(entry("STR a\nLIST 1\nLOG info 1\n"))), 0);
    // The field ys is declared only as a list. That its items are floats can be learned only from
    // the list handed to NEW, and the descriptors checked below depend on that.
    Output used = emit("REC P 2\nRFIELD int x\nRFIELD list ys\n" +
                       entry("CONST 1\nCONSTF 2.5\nLIST 1\nNEW P\nLOG info 1\n"));
    EXPECT_EQ(count(used), 1);
    // They follow the runtime's error entries.
    auto runtime_end = std::find(used.lines.begin(), used.lines.end(), "kp_nokey:");
    auto helpers = std::find(used.lines.begin(), used.lines.end(), "kp_box:");
    // A label that is not found yields the end iterator. If kp_nokey were absent the comparison
    // would fail, and the count of 1 above already rules out an absent kp_box, which would
    // otherwise compare as later.
    EXPECT_LT(runtime_end, helpers);
    // The record's descriptor names it and its fields and points at its fields' kinds.
    Lines data = slice(used.lines, "section .data", "section .bss");
    // Finds the label under which a text was stored, so the expectations do not depend on the
    // numbering of the text pool. A line such as str_3: db "x",0 gives str_3.
    auto text_label = [&](std::string_view text) {
        // The colon at the front makes the match cover the whole text: looking for x does not
        // accept a line that stores max.
        std::string line = ": db \"" + std::string(text) + "\",0";
        for (const std::string& l : data) {
            if (l.ends_with(line)) return l.substr(0, l.find(':'));
        }
        // No label has this name, so a text that was never stored makes the run below fail, with
        // the question mark and the data section in view, instead of stopping the test here.
        return std::string("?");
    };
    // A record descriptor is the letter r, then the label of its name and its field count, then
    // one pair per field: name label and kind label. The session tests build the same layout by
    // hand. The kd_ numbers are fixed here: record 0, int 1, list 2, list item 3.
    EXPECT_TRUE(contains_run(
        data, {"kd_0: db \"r\"", "    dq " + text_label("P") + ", 2",
               "    dq " + text_label("x") + ", kd_1", "    dq " + text_label("ys") + ", kd_2"}))
        << ::testing::PrintToString(data);
    // A list descriptor is followed by one word that points at the kind of its items, here the
    // float found through NEW. Each descriptor is searched on its own, so their order in the
    // section stays open, but the lines of one descriptor must not be separated.
    EXPECT_TRUE(contains_run(data, {"kd_2: db \"l\"", "    dq kd_3"}));
    EXPECT_TRUE(contains_run(data, {"kd_1: db \"i\""}));
    EXPECT_TRUE(contains_run(data, {"kd_3: db \"f\""}));
}

// The block structure has to hold even when the IR omits a closing end: f has neither RETN nor
// end, and the main line alone closes it.
TEST(Blocks, MainLineEndsAFunctionAndLinesAfterMainAreDropped) {
    // The constants mark where code lands: 11 belongs to f, 22 to the entry, and 33 comes after
    // the entry's end and should appear in neither.
    Output out =
        emit("fn f int\nCONST 11\nmain\nCONST 22\nSTORE g\nHALT\nend\nCONST 33\nSTORE late\n");
    ASSERT_FALSE(out.error);
    Lines f = routine(out.lines, "kp_fn_f");
    Lines body = routine(out.lines, "kp_user_main");
    // xor eax, eax right after the push shows that f is given its default return of 0 although no
    // RETN asked for one. Without that ending, control would run on into whatever follows f.
    EXPECT_TRUE(contains_run(f, asm_lines({"mov rax, 11", "push rax", "xor eax, eax"})));
    // The exit code follows the store to g directly, so nothing from the lines after end has
    // slipped in between.
    EXPECT_TRUE(contains_run(body, asm_lines({"mov rax, 22", "push rax", "pop rax",
                                              "mov [kp_g_g], rax", "xor eax, eax"})));
    EXPECT_FALSE(contains_run(body, asm_lines({"mov rax, 33"})));
    EXPECT_FALSE(contains_run(f, asm_lines({"mov rax, 22"})));
    // The late global still gets its cell.
    EXPECT_EQ(out.lines.back(), "kp_g_late: resq 1");
}

// A coroutine has to leave through kp_coro_finish on each path, because a plain ret would return
// as if it had been called in the ordinary way.
TEST(Blocks, CoroutineFunctionNeverReturnsByRet) {
    // YIELD stands after the first RET on purpose. That RET must already be written as a
    // coroutine's ending, so the kind of function has to be known from its whole body before its
    // code is emitted.
    Output out = emit("fn co int\nCONST 1\nJF .L0\nCONST 2\nRET\n.L0\nYIELD\nRETN\nend\n");
    Lines co = routine(out.lines, "kp_fn_co");
    // Guards the checks below: on an empty routine the count of ret would be 0 and pass for
    // nothing, and back() would be undefined.
    ASSERT_FALSE(co.empty());
    EXPECT_EQ(std::count(co.begin(), co.end(), "    ret"), 0);
    // One finish for the RET in the middle and one for the closing RETN.
    EXPECT_EQ(std::count(co.begin(), co.end(), "    call kp_coro_finish"), 2);
    // Nothing may follow the last finish, not even the usual xor eax, eax and frame teardown.
    EXPECT_EQ(co.back(), "    call kp_coro_finish");
}

// The first IPOP closes a loop that was never opened. If the nesting level dropped below zero, the
// following range would get slots 24 bytes higher, at [rbp+16], [rbp+8] and [rbp], and so
// overwrite the return address and the saved rbp.
TEST(Blocks, SurplusLoopCloseKeepsSlotsInsideTheFrame) {
    Output out = emit(entry("IPOP\nCONST 1\nCONST 2\nCONST none\nRANGE\nIPOP\n"));
    ASSERT_FALSE(out.error);
    Lines body = routine(out.lines, "kp_user_main");
    // 24 bytes is exactly one loop level, so the surplus close neither shrinks nor enlarges the
    // frame.
    EXPECT_TRUE(contains_run(body, asm_lines({"mov rbp, rsp", "sub rsp, 24"})));
    EXPECT_TRUE(contains_run(
        body, asm_lines({"mov [rbp-8], rax", "mov [rbp-16], rbx", "mov [rbp-24], rcx"})));
}

// Malformed counts must come back as an error text from emit, not as a crash or a huge allocation.
// The texts are the runtime's own constants, so a change of wording there needs no change here.
TEST(Failures, NegativeAndHugeCountsStopCleanly) {
    // The count is 2^62 + 1. A map literal takes two stack values per pair, and twice this count
    // is 2^63 + 2, more than a signed 64-bit integer can hold, so the size has to be refused
    // before a wrapped product is trusted.
    EXPECT_EQ(emit(entry("MAP 4611686018427387905\n")).error,
              std::string(runtime::kIndexOutOfBounds));
    // A sign is not accepted in a count, although CONST takes -3 as a value: the two operands
    // follow different rules.
    EXPECT_EQ(emit(entry("LIST -1\n")).error, std::string(runtime::kNotANumber));
    EXPECT_EQ(emit(entry("CALL f x\n")).error, std::string(runtime::kNotANumber));
    // A count far beyond the stack stops at the underflow rule instead of exhausting memory.
    EXPECT_EQ(emit(entry("LIST 99999999999999\n")).error, std::string(runtime::kIndexOutOfBounds));
    // Together with the next check this fixes the limit on an empty stack: the second pop past the
    // bottom is an error, while the first is tolerated.
    EXPECT_EQ(emit(entry("LOG info 2\n")).error, std::string(runtime::kIndexOutOfBounds));
    EXPECT_FALSE(emit(entry("LOG info 1\n")).error);  // one surplus pop reads "~"
}

}  // namespace
}  // namespace kelpa::codegen
