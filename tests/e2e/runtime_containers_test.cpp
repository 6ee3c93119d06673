// The runtime's lists, maps and command-line arguments in built programs.
#include <filesystem>
#include <string>

#include "tests/e2e/runtime_ir.h"

namespace kelpa::test {
namespace {

// A record laid over a list or map header makes its capacity readable: "FGET hdr cap".
const std::string kHeader = ir_lines({"REC hdr 3", "RFIELD int count", "RFIELD int cap"});

// Prints argc, then every argument between square brackets (a loop from 0 to argc - 1, step 1).
const std::string kPrintArgs = main_block(ir_lines(
    {"CALL argc 0", "LOG info 1", "CONST 0",     "CALL argc 0", "CONST 1", "BIN -",       "CONST 1",
     "RANGE",       ".L1",        "INEXT i .L2", "STR [",       "LOAD i",  "CALL argv 1", "BIN +",
     "STR ]",       "BIN +",      "LOG info 1",  "JMP .L1",     ".L3",     "IPOP",        ".L2"}));

// Sets map m's key (IR lines leaving a text) to the int v.
std::string map_set(const std::string& key, int v) {
    // The pieces join into one stack sequence: the map, the key's text and the value go on in that
    // order, and "CALL map_set 3" takes all three. The call leaves a value behind
    // (map_literal_and_value_kinds uses it as the map for its next call), so the POP keeps the
    // stack level however many of these pieces are chained. The caller must have declared m
    // earlier in the same block, and key must come without a final newline because one is added
    // here. map_set("STR b", 3) yields LOAD m, STR b, CONST 3, CALL map_set 3, POP.
    return "LOAD m\n" + key + "\nCONST " + std::to_string(v) + "\nCALL map_set 3\nPOP\n";
}

// Sets m's keys k1 ... k3000 to factor times their number.
std::string map_loop(int factor) {
    // The label stem is built from factor so that two loops can stand in one block without sharing
    // a label: factor 1 gives .L10, .L101 and .L102, factor 2 gives .L20, .L201 and .L202. The
    // stem ends in 0 while the other two labels end in 1 or 2, so different factors don't collide,
    // and the .L5 to .L7 of the summing loop stay free as well. Two calls with the same factor in
    // one block would define the same labels twice. When the range runs out, INEXT jumps to the
    // label ending in 1, which stands after the IPOP.
    std::string l = std::to_string(10 * factor);
    return ir_lines({"CONST 1", "CONST 3000", "CONST none", "RANGE", ".L" + l,
                     "INEXT i .L" + l + "1", "LOAD m", "STR k", "LOAD i", "BIN +", "LOAD i",
                     "CONST " + std::to_string(factor), "BIN *", "CALL map_set 3", "POP",
                     "JMP .L" + l, ".L" + l + "2", "IPOP", ".L" + l + "1"});
}

// After its name and IR a case gives the expected output, then optionally the expected error
// output, the exit code and the arguments. Capacities double: four items grow 4 to 8, six grow 6
// to 12, and a thousand pushes end at 1024, since 512 is too small. A one-item list already has
// room for 4, hence "7 0 4" after its pop. In the big map the second loop overwrites each value i
// with 2 * i, so the sum is 3000 * 3001 = 9003000. SETIDX leaves nothing on the stack, so its
// guarded pieces add CONST 0 as their value.
INSTANTIATE_TEST_SUITE_P(
    Containers, Program,
    ::testing::Values(
        Case{
            "list_growth_keeps_address_and_items",
            kHeader + main_block(ir_lines(
                          {"CONST 1",      "CONST 2",        "CONST 3",         "CONST 4",
                           "LIST 4",       "DECL list xs 1", "LOAD xs",         "DECL int before 1",
                           "LOAD xs",      "FGET hdr cap",   "LOAD xs",         "CONST 5",
                           "CALL push 2",  "FGET hdr cap",   "LOAD xs",         "LOAD before",
                           "BIN ==",       "LOAD xs",        "LOG info 4",      "CONST 1",
                           "CONST 2",      "CONST 3",        "CONST 4",         "CONST 5",
                           "CONST 6",      "LIST 6",         "DECL list six 1", "LOAD six",
                           "FGET hdr cap", "LOAD six",       "CONST 7",         "CALL push 2",
                           "FGET hdr cap", "LOAD six",       "CALL len 1",      "LOG info 3"})),
            crlf({"4 8 1 {1, 2, 3, 4, 5}", "6 12 7"})},
        Case{"list_of_thousand_pushes",
             kHeader + main_block(ir_lines({"LIST 0",      "DECL list xs 1",
                                            "CONST 1",     "CONST 1000",
                                            "CONST none",  "RANGE",
                                            ".L1",         "INEXT i .L2",
                                            "LOAD xs",     "LOAD i",
                                            "CALL push 2", "POP",
                                            "JMP .L1",     ".L3",
                                            "IPOP",        ".L2",
                                            "LOAD xs",     "CALL len 1",
                                            "LOAD xs",     "CONST 0",
                                            "INDEX",       "LOAD xs",
                                            "CONST 999",   "INDEX",
                                            "LOAD xs",     "FGET hdr cap",
                                            "LOG info 4"})),
             crlf({"1000 1 1000 1024"})},
        Case{"list_bounds",
             main_block(ir_lines({"CONST 10", "CONST 20", "CONST 30", "LIST 3", "DECL list xs 1"}) +
                        guarded("LOAD xs\nCONST 2\nINDEX") + guarded("LOAD xs\nCONST 3\nINDEX") +
                        guarded("LOAD xs\nCONST -1\nINDEX") +
                        guarded("LOAD xs\nCONST 3\nCONST 9\nSETIDX\nCONST 0") +
                        guarded("LOAD xs\nCONST -1\nCONST 9\nSETIDX\nCONST 0") +
                        ir_lines({"LOAD xs", "CONST 2", "CONST 99", "SETIDX", "LOAD xs",
                                  "LOG info 1"})),
             crlf({"30", "runtime error: index out of bounds", "runtime error: index out of bounds",
                   "runtime error: index out of bounds", "runtime error: index out of bounds",
                   "{10, 20, 99}"})},
        Case{"list_pop",
             kHeader +
                 main_block(ir_lines({"LIST 0", "DECL list e 1"}) + guarded("LOAD e\nCALL pop 1") +
                            ir_lines({"CONST 7", "LIST 1", "DECL list one 1", "LOAD one",
                                      "CALL pop 1", "LOAD one", "CALL len 1", "LOAD one",
                                      "FGET hdr cap", "LOG info 3"}) +
                            guarded("LOAD one\nCALL pop 1")),
             crlf({"runtime error: pop() on empty list", "7 0 4",
                   "runtime error: pop() on empty list"})},
        Case{"list_printing",
             main_block(ir_lines({"STR a", "STR b", "LIST 2", "LIST 0", "CONST -1", "CONST 2",
                                  "LIST 2", "LOG info 3", "STR a", "STR b", "LIST 2", "CONST 3",
                                  "LIST 1", "LOG err 2"})),
             crlf({"{a, b} {} {-1, 2}"}), crlf({"[err] {a, b} {3}"})},
        Case{"map_order_overwrite_and_lookup",
             main_block(ir_lines({"CALL map_new 0", "DECL map m 1"}) + map_set("STR b", 1) +
                        map_set("STR a", 2) + map_set("STR b", 3) +
                        ir_lines({"LOAD m",
                                  "CALL len 1",
                                  "LOAD m",
                                  "CALL map_keys 1",
                                  "LOAD m",
                                  "STR b",
                                  "CALL map_get_int 2",
                                  "LOAD m",
                                  "STR ",
                                  "STR a",
                                  "BIN +",
                                  "CALL map_get_int 2",
                                  "LOAD m",
                                  "STR c",
                                  "CALL map_has 2",
                                  "LOAD m",
                                  "STR a",
                                  "CALL map_has 2",
                                  "CALL map_new 0",
                                  "CALL map_keys 1",
                                  "LOG info 7"}) +
                        guarded("LOAD m\nSTR c\nCALL map_get_int 2")),
             crlf({"2 {b, a} 3 2 0 1 {}", "runtime error: map key not found"})},
        Case{"map_growth_past_eight",
             kHeader + main_block(ir_lines({"CALL map_new 0",
                                            "DECL map m 1",
                                            "CONST 1",
                                            "CONST 9",
                                            "CONST none",
                                            "RANGE",
                                            ".L1",
                                            "INEXT i .L2",
                                            "LOAD m",
                                            "STR k",
                                            "LOAD i",
                                            "BIN +",
                                            "LOAD i",
                                            "CONST 10",
                                            "BIN *",
                                            "CALL map_set 3",
                                            "POP",
                                            "JMP .L1",
                                            ".L3",
                                            "IPOP",
                                            ".L2",
                                            "LOAD m",
                                            "FGET hdr cap",
                                            "LOAD m",
                                            "CALL len 1",
                                            "LOAD m",
                                            "CALL map_keys 1",
                                            "LOAD m",
                                            "STR k1",
                                            "CALL map_get_int 2",
                                            "LOAD m",
                                            "STR k9",
                                            "CALL map_get_int 2",
                                            "LOG info 5"})),
             crlf({"16 9 {k1, k2, k3, k4, k5, k6, k7, k8, k9} 10 90"})},
        // Thousands of keys: every one found again after many doublings, overwriting keeps
        // the count, and the key order stays the order of first insertion.
        Case{"map_with_thousands_of_keys",
             main_block(ir_lines({"CALL map_new 0", "DECL map m 1"}) + map_loop(1) + map_loop(2) +
                        ir_lines({"CONST 0",
                                  "DECL int sum 1",
                                  "CONST 1",
                                  "CONST 3000",
                                  "CONST none",
                                  "RANGE",
                                  ".L5",
                                  "INEXT i .L6",
                                  "LOAD sum",
                                  "LOAD m",
                                  "STR k",
                                  "LOAD i",
                                  "BIN +",
                                  "CALL map_get_int 2",
                                  "BIN +",
                                  "STORE sum",
                                  "JMP .L5",
                                  ".L7",
                                  "IPOP",
                                  ".L6",
                                  "LOAD m",
                                  "CALL len 1",
                                  "LOAD sum",
                                  "LOAD m",
                                  "STR k0",
                                  "CALL map_has 2",
                                  "LOAD m",
                                  "STR k3000",
                                  "CALL map_has 2",
                                  "LOAD m",
                                  "CALL map_keys 1",
                                  "DECL list ks 1",
                                  "LOAD ks",
                                  "CONST 0",
                                  "INDEX",
                                  "LOAD ks",
                                  "CONST 2999",
                                  "INDEX",
                                  "LOG info 6"})),
             crlf({"3000 9003000 0 1 k1 k3000"})},
        Case{"map_literal_and_value_kinds",
             main_block(ir_lines({"STR a",
                                  "CONST 1",
                                  "STR b",
                                  "CONST 2",
                                  "STR a",
                                  "CONST 3",
                                  "MAP 3",
                                  "DECL map m 1",
                                  "LOAD m",
                                  "CALL map_keys 1",
                                  "LOAD m",
                                  "STR a",
                                  "CALL map_get_int 2",
                                  "LOAD m",
                                  "STR t",
                                  "STR text",
                                  "CALL map_set 3",
                                  "STR f",
                                  "CONSTF 2.5",
                                  "CALL map_set 3",
                                  "DECL map n 1",
                                  "LOAD n",
                                  "STR t",
                                  "CALL map_get_text 2",
                                  "LOAD n",
                                  "STR f",
                                  "CALL map_get_float 2",
                                  "LOG info 4"})),
             crlf({"{a, b} 1 text 2.5"})},
        Case{"argv_without_arguments", kPrintArgs, crlf({"0"})},
        Case{"argv_quoted_arguments",
             kPrintArgs,
             crlf({"3", "[a]", "[b c]", "[d]"}),
             "",
             0,
             {"a", "b c", "d"}},
        // Each argument gets a block of its own length, so a long one arrives whole.
        Case{"argv_longer_than_255_bytes",
             kPrintArgs,
             crlf({"2", std::string("[") + std::string(300, 'y') + "]", "[z]"}),
             "",
             0,
             {std::string(300, 'y'), "z"}}),
    case_name);

// The exact command line comes from the command interpreter: system() in one program starts
// another that prints its arguments.
TEST(Arguments, SplitAsTheCommandLineSays) {
    // Both programs are built in this one workspace, because the parent names the child as plain
    // child.exe, without a folder.
    Workspace ws;
    // The name given here has to match the child.exe in the parent's command line. The child
    // prints its argument count first and then each argument in brackets, so that empty arguments
    // and blanks at the end can be seen in the output.
    Build child = build_ir(ws, kPrintArgs, "child");
    // An ASSERT ends the test here, with the build log as its message; going on would only show a
    // confusing mismatch in the parent's output.
    ASSERT_TRUE(child.ok) << child.log;
    // STR takes the rest of its IR line as it stands, so the quotes and the two blanks before the
    // newline are part of the command. Runs of blanks separate arguments. A quote that opens an
    // argument runs to the next quote, and the quote right after "b c" starts another argument, d.
    // An empty pair of quotes is an argument of length zero. Quotes inside x"y" are ordinary
    // characters, as the argument didn't begin with one. The quote that is never closed runs to
    // the end of the line and keeps both blanks.
    Build parent = build_ir(
        ws,
        main_block("STR child.exe  a   \"b c\"\"d\" \"\" x\"y\" \"unclosed  \nCALL system 1\n"
                   "LOG info 1\n"),
        "parent");
    // The parent's exe is used on the next line, so a failed build has to stop the test before
    // that.
    ASSERT_TRUE(parent.ok) << parent.log;
    // The working directory is the workspace, which is what lets the command interpreter find
    // child.exe by its bare name. The parent gets no arguments of its own; those checked below
    // come from its command string.
    Outcome r = run_exe(parent.exe, {}, "", ws.dir().string());
    // The first seven lines are the child's: 6 counts the arguments without the program's name,
    // and the six follow in order. The last 0 is the parent's, the value system() left, logged by
    // LOG info 1. Its place at the end shows that the parent goes on only after the child has
    // printed.
    EXPECT_EQ(r.out, crlf({"6", "[a]", "[b c]", "[d]", "[]", "[x\"y\"]", "[unclosed  ]", "0"}));
    // A runtime error would put its report on this stream, so it has to stay empty.
    EXPECT_EQ(r.err, "");
}

// The program's own path is the first part of the command line and must be skipped as a whole. If
// it were cut at its blanks, "a dir/my prog.exe" would leave dir/my and prog.exe as extra
// arguments, and the count would be 5 instead of 3.
TEST(Arguments, ProgramPathWithSpaces) {
    Workspace ws;
    Build build = build_ir(ws, kPrintArgs);
    ASSERT_TRUE(build.ok) << build.log;
    // copy_file does not create missing folders, so the target's folder has to exist first.
    std::filesystem::create_directories(ws.dir() / "a dir");
    // There is one blank in the folder's name and one in the file's, so both parts of the path are
    // covered.
    std::string exe = ws.path("a dir/my prog.exe");
    // The program is built under its default name and then copied to the path with blanks, so the
    // build itself doesn't depend on such a path. This overload throws if the copy fails, which
    // ends the test before anything is run.
    std::filesystem::copy_file(build.exe, exe);
    // The second argument has a blank too, so blanks that belong to the path and blanks inside an
    // argument meet in one command line.
    Outcome r = run_exe(exe, {"a", "b c", "d"});
    // The count leaves the path out, and "b c" arrives as one argument.
    EXPECT_EQ(r.out, crlf({"3", "[a]", "[b c]", "[d]"}));
    // Output alone would not show a fault after the last line was printed; the exit code does.
    EXPECT_EQ(r.exit_code, 0);
}

}  // namespace
}  // namespace kelpa::test
