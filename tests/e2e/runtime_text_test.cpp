// The runtime's text routines in built programs: joining and comparing, integer and float
// formatting, number parsing, console lines, indexing, slicing and chr.
#include <string>

#include "tests/e2e/runtime_ir.h"

namespace kelpa::test {
namespace {

// Asks for a line and prints it in brackets with what eof() then says.
const std::string asked_with_eof = ir_lines(
    {"STR [", "STR ", "CALL ask 1", "BIN +", "STR ]", "BIN +", "CALL eof 0", "LOG info 2"});

// The exact integer value of the largest finite double, (2^53 - 1) * 2^971, as one unbroken run of
// 309 digits; the adjacent literals join without a separator, so splitting them elsewhere is
// harmless but a lost or added digit is not. The case float_texts_large_and_special expects it as
// the whole line for CONSTF 1.7976931348623157e308. Since every digit is compared, a formatter
// that stops after 17 significant digits and fills up with zeros would fail here, though it would
// still pass for a round value such as 1e20.
const std::string kDblMaxDigits =
    "1797693134862315708145274237317043567980705675258449965989174768031572607800285387605895"
    "5863276687817154045895351438246423432132688946418276846754670353751698604991057655128207"
    "6245490090389328944075868508455133942304583236903222948165808559332123348274797826204144"
    "723168738177180919299881250404026184124858368";

// Rows are positional: after the program come the expected output, the error output, 0, {} and the
// console input, so a row with input must spell out the fields before it. Float rows pin six
// decimals, rounded with trailing zeros cut: 0.9999996 gives 1 and 0.0000004 gives 0. Negating
// 0.0000004 gives -0, while -1.0 * 0.0, a true negative zero, gives 0. tofloat skips later dots,
// so 1.2.3 reads as 1.23. sub clamps its bounds: -5 and 99 on "hello" act as 0 and 5, and an end
// before the start gives the empty text.
INSTANTIATE_TEST_SUITE_P(
    Text, Program,
    ::testing::Values(
        Case{"concat_and_mixed_joins",
             main_block(ir_lines(
                 {"STR ab",     "DECL text a 1", "LOAD a",     "STR cd", "BIN +",      "LOG info 1",
                  "LOAD a",     "LOG info 1",    "STR ",       "STR ",   "BIN +",      "CALL len 1",
                  "LOG info 1", "STR n=",        "CONST -12",  "BIN +",  "LOG info 1", "CONST 7",
                  "STR x",      "BIN +",         "LOG info 1", "STR f=", "CONSTF 3.0", "BIN +",
                  "LOG info 1", "CONSTF 2.5",    "STR !",      "BIN +",  "LOG info 1"})),
             crlf({"abcd", "ab", "0", "n=-12", "7x", "f=3", "2.5!"})},
        Case{"streq_compares_bytes",
             main_block(ir_lines(
                 {"STR abc", "STR abc", "BIN ==",  "STR abc", "STR abd", "BIN ==",    "STR abc",
                  "STR ab",  "BIN ==",  "STR ab",  "STR abc", "BIN ==",  "STR ",      "STR ",
                  "BIN ==",  "STR abc", "STR abd", "BIN !=",  "STR a",   "STR b",     "BIN +",
                  "STR ab",  "BIN ==",  "STR A",   "STR a",   "BIN ==",  "LOG info 8"})),
             crlf({"1 0 0 0 1 1 1 0"})},
        // Printed directly (stdout and stderr), made into texts first, and inside a list.
        Case{"integer_texts",
             main_block(ir_lines({"CONST 0",
                                  "CONST -7",
                                  "CONST 9223372036854775807",
                                  "CONST -9223372036854775808",
                                  "LOG info 4",
                                  "CONST 0",
                                  "TOSTR",
                                  "CONST -7",
                                  "TOSTR",
                                  "CONST 9223372036854775807",
                                  "TOSTR",
                                  "CONST -9223372036854775808",
                                  "TOSTR",
                                  "LOG info 4",
                                  "CONST 0",
                                  "CONST -7",
                                  "CONST 9223372036854775807",
                                  "CONST -9223372036854775808",
                                  "LOG err 4",
                                  "CONST -9223372036854775808",
                                  "CONST 10",
                                  "LIST 2",
                                  "LOG info 1"})),
             crlf({"0 -7 9223372036854775807 -9223372036854775808",
                   "0 -7 9223372036854775807 -9223372036854775808", "{-9223372036854775808, 10}"}),
             crlf({"[err] 0 -7 9223372036854775807 -9223372036854775808"})},
        Case{"float_texts_ordinary",
             main_block(ir_lines({"CONSTF 3.0",
                                  "LOG info 1",
                                  "CONSTF 2.5",
                                  "LOG info 1",
                                  "CONSTF 0.125",
                                  "LOG info 1",
                                  "CONSTF 1.0",
                                  "CONSTF 3.0",
                                  "BIN /",
                                  "LOG info 1",
                                  "CONSTF 2.0",
                                  "CONSTF 3.0",
                                  "BIN /",
                                  "LOG info 1",
                                  "CONSTF 0.0000004",
                                  "LOG info 1",
                                  "CONSTF 0.0000004",
                                  "NEG",
                                  "LOG info 1",
                                  "CONSTF -1.0",
                                  "CONSTF 0.0",
                                  "BIN *",
                                  "LOG info 1",
                                  "CONSTF 1.25",
                                  "NEG",
                                  "LOG info 1",
                                  "CONSTF 0.1",
                                  "LOG info 1",
                                  "CONSTF 0.9999996",
                                  "LOG info 1",
                                  "CONSTF 123456.000001",
                                  "TOSTR",
                                  "LOG info 1"})),
             crlf({"3", "2.5", "0.125", "0.333333", "0.666667", "0", "-0", "0", "-1.25", "0.1", "1",
                   "123456.000001"})},
        // Beyond 9223372036854.775807 the millionths no longer fit in 64 bits: the integer
        // part is still exact, and past 2^63 every digit of the value is printed.
        Case{"float_texts_large_and_special",
             main_block(ir_lines({"CONSTF 12345678901234.5",
                                  "LOG info 1",
                                  "CONSTF 1000000000000000.5",
                                  "LOG info 1",
                                  "CONSTF 4611686018427387904.0",
                                  "LOG info 1",
                                  "CONSTF 9223372036854775808.0",
                                  "LOG info 1",
                                  "CONSTF 1e19",
                                  "LOG info 1",
                                  "CONSTF 1e20",
                                  "LOG info 1",
                                  "CONSTF 1e20",
                                  "NEG",
                                  "LOG info 1",
                                  "CONSTF 1180591620717411303424.0",
                                  "LOG info 1",
                                  "CONSTF 1.7976931348623157e308",
                                  "LOG info 1",
                                  "CONSTF 1e308",
                                  "CONSTF 10.0",
                                  "BIN *",
                                  "DECL float inf 1",
                                  "LOAD inf",
                                  "LOG info 1",
                                  "LOAD inf",
                                  "NEG",
                                  "LOG info 1",
                                  "LOAD inf",
                                  "LOAD inf",
                                  "BIN -",
                                  "LOG info 1",
                                  "CONSTF 0.0",
                                  "CONSTF 0.0",
                                  "BIN /",
                                  "TOSTR",
                                  "LOG info 1"})),
             crlf({"12345678901234.5", "1000000000000000.5", "4611686018427387904",
                   "9223372036854775808", "10000000000000000000", "100000000000000000000",
                   "-100000000000000000000", "1180591620717411303424", kDblMaxDigits, "inf", "-inf",
                   "nan", "nan"})},
        Case{"toint_accepts_and_rejects",
             main_block(each_guarded({"0", "-0", "007", "123", "-45", "9223372036854775807", "",
                                      "-", "+1", " 1", "1 ", "1a", "1.5", "--1"},
                                     "CALL toint 1")),
             crlf({"0", "0", "7", "123", "-45", "9223372036854775807",
                   "runtime error: text is not a number", "runtime error: text is not a number",
                   "runtime error: text is not a number", "runtime error: text is not a number",
                   "runtime error: text is not a number", "runtime error: text is not a number",
                   "runtime error: text is not a number", "runtime error: text is not a number"})},
        // Numbers outside the 64-bit range are refused rather than wrapped: 2^64 + 3 must not
        // become 3, nor 2^63 the smallest int. Leading zeros do not count.
        Case{"toint_refuses_numbers_outside_the_range",
             main_block(each_guarded(
                 {"-9223372036854775808", "0000000000000000000000009223372036854775807",
                  "-0000000000000000000000009223372036854775808", "9223372036854775808",
                  "-9223372036854775809", "18446744073709551619", "18446744073709551616",
                  "92233720368547758070", "99999999999999999999999999999"},
                 "CALL toint 1")),
             crlf({"-9223372036854775808", "9223372036854775807", "-9223372036854775808",
                   "runtime error: text is not a number", "runtime error: text is not a number",
                   "runtime error: text is not a number", "runtime error: text is not a number",
                   "runtime error: text is not a number", "runtime error: text is not a number"})},
        Case{"tofloat_accepts_and_rejects",
             main_block(each_guarded({"12", "-3.75", "1.2.3", "", ".", "007.50", "0.1", "+1", "1e3",
                                      " 1", "1,5", "1-"},
                                     "CALL tofloat 1") +
                        // A lone minus sign is negative zero: 1 divided by it is -inf.
                        ir_lines({"CONSTF 1.0", "STR -", "CALL tofloat 1", "BIN /", "LOG info 1"})),
             crlf({"12", "-3.75", "1.23", "0", "0", "7.5", "0.1",
                   "runtime error: text is not a number", "runtime error: text is not a number",
                   "runtime error: text is not a number", "runtime error: text is not a number",
                   "runtime error: text is not a number", "-inf"})},
        Case{"readline_strips_the_line_end",
             main_block(bracketed("STR > \nCALL ask 1") + bracketed("STR > \nCALL ask 1")),
             "> [abc]\r\n> []\r\n",
             "",
             0,
             {},
             "abc\r\n"},
        // One read may bring several lines (a pipe, typed-ahead input): each call gives the
        // next one, with LF or CR LF cut, an empty line as the empty text, a last line without
        // a line end whole, then the empty text at the end.
        Case{"readline_gives_one_line_per_call",
             main_block(bracketed("STR > \nCALL ask 1") + bracketed("STR > \nCALL ask 1") +
                        bracketed("STR > \nCALL ask 1") + bracketed("STR > \nCALL ask 1") +
                        bracketed("STR > \nCALL ask 1") + bracketed("STR > \nCALL ask 1")),
             "> [50]\r\n> [25]\r\n> []\r\n> [x y]\r\n> [last]\r\n> []\r\n",
             "",
             0,
             {},
             "50\n25\r\n\r\nx y\nlast"},
        // Lines left over when the program ends are no fault.
        Case{"readline_leaves_unread_lines",
             main_block(bracketed("STR \nCALL ask 1")),
             crlf({"[1]"}),
             "",
             0,
             {},
             "1\n2\n3\n"},
        // Lines longer than one read (the runtime reads 4096 bytes at a time) arrive whole.
        Case{"readline_takes_long_lines_whole",
             main_block(ir_lines({"STR ", "CALL ask 1", "CALL len 1", "STR ", "CALL ask 1",
                                  "CALL len 1", "STR ", "CALL ask 1", "LOG info 3"})),
             crlf({"300 10000 ok"}),
             "",
             0,
             {},
             std::string(300, 'x') + "\r\n" + std::string(10000, 'y') + "\nok\n"},
        // eof() tells the empty text of a blank line from the one at the end of the input: it
        // is 1 only after an ask that found no line at all, and a last line without a line
        // end is still a line.
        Case{"eof_after_each_line",
             main_block(ir_lines({"CALL eof 0", "LOG info 1"}) + asked_with_eof + asked_with_eof +
                        asked_with_eof + asked_with_eof + asked_with_eof),
             crlf({"0", "[a] 0", "[] 0", "[b] 0", "[] 1", "[] 1"}),
             "",
             0,
             {},
             "a\r\n\nb"},
        Case{"eof_after_a_last_blank_line",
             main_block(asked_with_eof + asked_with_eof),
             crlf({"[] 0", "[] 1"}),
             "",
             0,
             {},
             "\n"},
        Case{"readline_at_end_of_input",
             main_block(bracketed("STR \nCALL ask 1") + bracketed("STR \nCALL ask 1")),
             crlf({"[]", "[]"})},
        Case{"text_index_bounds",
             main_block(
                 each_guarded({"abc"}, "CONST 0\nINDEX") + each_guarded({"abc"}, "CONST 2\nINDEX") +
                 each_guarded({"abc"}, "CONST 3\nINDEX") +
                 each_guarded({"abc"}, "CONST -1\nINDEX") + each_guarded({""}, "CONST 0\nINDEX")),
             crlf({"a", "c", "runtime error: index out of bounds",
                   "runtime error: index out of bounds", "runtime error: index out of bounds"})},
        Case{"substr_clamps",
             main_block(bracketed("STR hello\nCONST 1\nCONST 3\nCALL sub 3") +
                        bracketed("STR hello\nCONST -5\nCONST 99\nCALL sub 3") +
                        bracketed("STR hello\nCONST 4\nCONST 2\nCALL sub 3") +
                        bracketed("STR hello\nCONST 2\nCONST -1\nCALL sub 3") +
                        bracketed("STR hello\nCONST 0\nCONST 5\nCALL sub 3") +
                        bracketed("STR \nCONST 0\nCONST 1\nCALL sub 3")),
             crlf({"[el]", "[hello]", "[]", "[]", "[hello]", "[]"})},
        Case{"chr_takes_the_low_byte",
             main_block(ir_lines({"CONST 65", "CALL chr 1", "CONST 0", "CALL chr 1", "CALL len 1",
                                  "CONST 322", "CALL chr 1", "CONST 200", "CALL chr 1",
                                  "CALL ord 1", "LOG info 4"})),
             crlf({"A 0 B 200"})}),
    case_name);

}  // namespace
}  // namespace kelpa::test
