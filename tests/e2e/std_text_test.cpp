// std.kp through real programs: the character tests and the text functions. Booleans print
// as 1 and 0; show() puts texts in brackets and show_list() gives a list's count and items.
#include <gtest/gtest.h>

#include "tests/e2e/std_programs.h"

namespace kelpa::test {
namespace {

// Probes each letter or digit range at its ends and at the bytes just outside: "@" is 64 and "["
// is 91 around A to Z, "`" is 96 and "{" is 123 around a to z, "/" is 47 and ":" is 58 around 0 to
// 9. An off-by-one in a comparison therefore flips a row. Unlike the letter tests, is_space looks
// at the whole text, and an empty text is neither a space nor a digit.
TEST(StdText, CharacterTestsLookAtTheFirstByteOnly) {
    // The raw strings pass quotes and backslashes on untouched, so "\t" is turned into a tab by
    // the Kelpa tools and not by the C++ compiler. A raw string ends at the first closing
    // parenthesis directly followed by a quote, so an expression must not contain that pair.
    expect_lines("", {
                         {R"(is_space(" "))", "1"},  {R"(is_space("\t"))", "1"},
                         {R"(is_space("\n"))", "1"}, {R"(is_space("\r"))", "1"},
                         {R"(is_space("  "))", "0"},  // two spaces are not one space
                         {R"(is_space(""))", "0"},   {R"(is_space("a"))", "0"},
                         {R"(is_upper("A"))", "1"},  {R"(is_upper("Z"))", "1"},
                         {R"(is_upper("Ab"))", "1"},  // only the first byte counts
                         {R"(is_upper("a"))", "0"},  {R"(is_upper("@"))", "0"},
                         {R"(is_upper("["))", "0"},  {R"(is_lower("a"))", "1"},
                         {R"(is_lower("z"))", "1"},  {R"(is_lower("`"))", "0"},
                         {R"(is_lower("{"))", "0"},  {R"(is_alpha("q"))", "1"},
                         {R"(is_alpha("Q"))", "1"},  {R"(is_alpha("1"))", "0"},
                         {R"(is_alpha("é"))", "0"},  // bytes above 127 are not letters
                         {R"(is_digit("0"))", "1"},  {R"(is_digit("9"))", "1"},
                         {R"(is_digit("/"))", "0"},  {R"(is_digit(":"))", "0"},
                         {R"(is_digit(""))", "0"},   {R"(is_alnum("7"))", "1"},
                         {R"(is_alnum("x"))", "1"},  {R"(is_alnum("_"))", "0"},
                     });
}

// Trimming removes spaces, tabs, carriage returns and line feeds in any mixture, but only at the
// ends: the two spaces between x and y stay. A text made of nothing else shrinks to the empty
// text, where a scan from both ends must stop without crossing over.
TEST(StdText, TrimmingAndCase) {
    // The punctuation in the case rows sits next to the letter ranges. Upper and lower case differ
    // by 32, so a range one too wide would show at once: "`" (96) would become "@" (64) in upper,
    // and "[" (91) would become "{" (123) in lower.
    expect_lines("", {
                         {R"(show(trim_left("  a b  ")))", "[a b  ]"},
                         {R"(show(trim_right("  a b  ")))", "[  a b]"},
                         {R"(show(trim(" \t\r\n x  y \n")))", "[x  y]"},
                         {R"(show(trim(" \t\n\r ")))", "[]"},
                         {R"(show(trim("")))", "[]"},
                         {R"(show(trim("abc")))", "[abc]"},
                         {R"(show(upper("Hello, World! 123 az")))", "[HELLO, WORLD! 123 AZ]"},
                         {R"(show(lower("Hello, World! 123 AZ")))", "[hello, world! 123 az]"},
                         {R"(show(upper("")))", "[]"},
                         {R"(show(upper("é@[`{")))", "[é@[`{]"},  // other bytes pass through
                         {R"(show(lower("É@[`{")))", "[É@[`{]"},
                     });
}

// An empty needle is found at position 0, even in an empty text, and is likewise a prefix, a
// suffix and contained, yet count answers 0 for it. A needle longer than the text is a plain miss,
// -1 or 0, which also covers ends_with("lo", "hello"), where the position to compare from would be
// 2 - 5 = -3.
TEST(StdText, SearchingAndTestingAffixes) {
    // index_of reports the first match: "ana" stands at 1 and at 3 in "banana", and the answer is
    // 1. count resumes after the end of a match, so matches do not overlap: in "abababa" it takes
    // "aba" at 0, goes on at 3, finds the next at 4 and gives 2, not the 3 that overlapping
    // matches would give.
    expect_lines("", {
                         {R"(index_of("banana", "ana"))", "1"},
                         {R"(index_of("abc", ""))", "0"},
                         {R"(index_of("", ""))", "0"},
                         {R"(index_of("abc", "abcd"))", "-1"},
                         {R"(index_of("abc", "c"))", "2"},
                         {R"(index_of("abc", "abc"))", "0"},
                         {R"(index_of("abc", "x"))", "-1"},
                         {R"(index_of("", "x"))", "-1"},
                         {R"(starts_with("hello", "he"))", "1"},
                         {R"(starts_with("hello", ""))", "1"},
                         {R"(starts_with("he", "hello"))", "0"},
                         {R"(starts_with("hello", "lo"))", "0"},
                         {R"(ends_with("hello", "lo"))", "1"},
                         {R"(ends_with("hello", ""))", "1"},
                         {R"(ends_with("lo", "hello"))", "0"},
                         {R"(ends_with("hello", "he"))", "0"},
                         {R"(contains("hello", "ell"))", "1"},
                         {R"(contains("hello", ""))", "1"},
                         {R"(contains("hello", "elo"))", "0"},
                         {R"(count("aaaa", "aa"))", "2"},
                         {R"(count("abababa", "aba"))", "2"},
                         {R"(count("banana", "a"))", "3"},
                         {R"(count("", "a"))", "0"},
                         {R"(count("abc", ""))", "0"},  // an empty needle counts nothing
                         {R"(count("", ""))", "0"},
                     });
}

// A text with k separators splits into k + 1 pieces, empty ones included: "a,b," has two commas
// and gives a, b and an empty last piece, and the empty text gives one empty piece. An empty
// search text matches nothing, so replace returns its input and split returns the whole text as
// one item.
TEST(StdText, ReplaceSplitAndJoin) {
    // replace works from left to right and goes on behind each match: in "aaa" the first two bytes
    // become "b", and the single "a" left over is too short to match, hence "ba". join puts
    // separators only between items, so two empty items give one "-" and an empty list gives the
    // empty text.
    expect_lines("", {
                         {R"(show(replace("aaa", "aa", "b")))", "[ba]"},
                         {R"(show(replace("a-b-c", "-", " + ")))", "[a + b + c]"},
                         {R"(show(replace("hello", "l", "LL")))", "[heLLLLo]"},
                         {R"(show(replace("abab", "ab", "")))", "[]"},
                         {R"(show(replace("abc", "", "x")))", "[abc]"},
                         {R"(show(replace("", "a", "b")))", "[]"},
                         {R"(show(replace("abc", "abcd", "x")))", "[abc]"},
                         {R"(show_list(split("a,b,", ",")))", "3:[a][b][]"},
                         {R"(show_list(split("a,,b", ",")))", "3:[a][][b]"},
                         {R"(show_list(split("abc", "")))", "1:[abc]"},
                         {R"(show_list(split("", ",")))", "1:[]"},
                         {R"(show_list(split(",", ",")))", "2:[][]"},
                         {R"(show_list(split("a<>b<>c", "<>")))", "3:[a][b][c]"},
                         {R"(show_list(split("abc", "abcd")))", "1:[abc]"},
                         {R"(show(join({}, ",")))", "[]"},
                         {R"(show(join({"x"}, ",")))", "[x]"},
                         {R"(show(join({"a", "b", "c"}, ", ")))", "[a, b, c]"},
                         {R"(show(join({"", ""}, "-")))", "[-]"},
                         {R"(show(join(split("a b c", " "), "")))", "[abc]"},
                     });
}

// The pads add whole copies of the fill until the text is at least as long as the width, so a fill
// of several bytes can overshoot: "ab" padded to 5 with "xy" grows from 2 to 4 to 6 bytes. Nothing
// is cut from a text that is already long enough, and repeat treats a negative count like zero.
TEST(StdText, BuildingAndPadding) {
    // The empty texts and the one-byte reverse are the smallest inputs, where a builder that
    // assumes a first piece would fail. In the rows with an empty fill a plain loop on the length
    // would not end, since each step adds nothing.
    expect_lines("", {
                         {R"(show(repeat("ab", 3)))", "[ababab]"},
                         {R"(show(repeat("ab", 0)))", "[]"},
                         {R"(show(repeat("ab", -2)))", "[]"},
                         {R"(show(repeat("", 5)))", "[]"},
                         {R"(show(reverse("abc")))", "[cba]"},
                         {R"(show(reverse("")))", "[]"},
                         {R"(show(reverse("a")))", "[a]"},
                         {R"(show(pad_left("7", 3, "0")))", "[007]"},
                         {R"(show(pad_left("12345", 3, "0")))", "[12345]"},
                         {R"(show(pad_left("", 2, "-")))", "[--]"},
                         {R"(show(pad_left("ab", 5, "xy")))", "[xyxyab]"},
                         {R"(show(pad_right("ab", 5, "xy")))", "[abxyxy]"},
                         {R"(show(pad_right("abc", 3, "-")))", "[abc]"},
                         // An empty fill cannot lengthen the text: it comes back unchanged.
                         {R"(show(pad_left("x", 10, "")))", "[x]"},
                         {R"(show(pad_right("x", 10, "")))", "[x]"},
                     });
}

// The first differing byte decides, and if one text is the start of the other, the shorter is
// less. Both comparisons are strict, so equal texts are neither less nor greater. The order is
// that of byte values, not of a dictionary: "B" (66) comes before "a" (97).
TEST(StdText, ComparingInByteOrder) {
    // The chr(200) rows run in both directions because they depend on unsigned bytes: read as a
    // signed byte, 200 would be -56 and sort before "z" (122).
    expect_lines("", {
                         {R"(text_less("abc", "abd"))", "1"},
                         {R"(text_less("ab", "abc"))", "1"},
                         {R"(text_less("abc", "ab"))", "0"},
                         {R"(text_less("abc", "abc"))", "0"},
                         {R"(text_less("", "a"))", "1"},
                         {R"(text_less("", ""))", "0"},
                         {R"(text_less("B", "a"))", "1"},
                         {R"(text_less(chr(200), "z"))", "0"},  // byte 200 after all ASCII
                         {R"(text_less("z", chr(200)))", "1"},
                         {R"(text_greater("b", "a"))", "1"},
                         {R"(text_greater("a", "b"))", "0"},
                         {R"(text_greater("a", "a"))", "0"},
                         {R"(text_equal("ab", "ab"))", "1"},
                         {R"(text_equal("ab", "abc"))", "0"},
                         {R"(text_equal("", ""))", "1"},
                     });
}

// A program may define functions named like built-ins; the library must not pick them up.
TEST(StdText, WorksBesideAProgramsOwnMinMaxAndAbs) {
    // The text is 400 bytes long with 200 commas, hence 201 pieces, and the appended "x" stands at
    // 400; the length takes the searches and text_less beyond short inputs. The program's min and
    // abs take and return texts, so a library call bound to them would not get the integer it
    // needs. The 999 shows the other direction: the program's own call reaches its own max.
    expect_lines(R"(
    let text long = repeat("b,a,", 100):
    )",
                 {
                     {R"(len(split(long, ",")))", "201"},
                     {R"(index_of(long + "x", "x"))", "400"},
                     {R"(show(reverse("abc")))", "[cba]"},
                     {R"(text_less(long + "a", long + "b"))", "1"},
                     {R"(show(join(sort_texts({"b", "c", "a"}), "")))", "[abc]"},
                     {R"(max({1, 2}))", "999"},
                 },
                 "std.kp", R"(
fn max(list xs) -> int [
    give 999:
]

fn min(text a) -> text [
    give "min":
]

fn abs(text a) -> text [
    give "abs":
]
)");
}

// index_of, count, split and replace scan through a window cut from the text (replace also
// joins its pieces by halves); their results must be those of cutting every slice from the
// text itself and, for replace, of appending byte by byte. The references below do exactly that,
// and texts from a few bytes to several windows long, over a three-letter alphabet so that
// needles match often and straddle window edges, must give the same answers.
TEST(StdText, WindowedSearchesAgreeWithSliceBySliceSearches) {
    // The cases are 17 lengths times 3 texts times 8 needles, 408; the count shows that the loops
    // really ran and changes with either list. The fixed seed gives the same texts on each run.
    // Needles must not be empty, since ref_count, ref_split and ref_replace move on by the
    // needle's length after a match and would stand still. replace is compared only up to length
    // 1000, so 2501 tests the other three. A mismatch also goes to the error output, which
    // expect_lines requires to be empty, so the failure shows the length and needle.
    expect_lines(R"(
    seed_random(12345):
    let list needles = {",", "a", "ab", "a,b", "aaa", ",,", "b,a,", "abababababababababab"}:
    let int cases = 0:
    let int wrong = 0:
    let list lengths = {0, 1, 2, 3, 15, 16, 17, 31, 33, 64, 100, 255, 256, 257, 400, 1000, 2501}:
    loop n in lengths [
        let list texts = {}:
        push(texts, random_text(n)):
        push(texts, sub(repeat("ab", n / 2 + 1), 0, n)):
        push(texts, sub(repeat("a,,b,a,", n / 7 + 1), 0, n)):
        loop t in texts [
            loop needle in needles [
                cases = cases + 1:
                when n <= 1000 and replace(t, needle, "<X>") != ref_replace(t, needle, "<X>") [
                    wrong = wrong + 1:
                    kplog.err("replace differs:", len(t), needle):
                ]
                when index_of(t, needle) != ref_index_of(t, needle) or
                     count(t, needle) != ref_count(t, needle) or
                     not same_texts(split(t, needle), ref_split(t, needle)) [
                    wrong = wrong + 1:
                    kplog.err("differs:", len(t), needle):
                ]
            ]
        ]
    ]
    )",
                 {{"cases", "408"}, {"wrong", "0"}}, "std.kp", R"(
fn random_text(int n) -> text [
    let text alphabet = "ab,":
    let text r = "":
    loop n [
        r = r + alphabet{random_range(0, 3)}:
    ]
    give r:
]

fn ref_replace(text s, text old, text new) -> text [
    let int n = len(s):
    let int m = len(old):
    let text r = "":
    let int i = 0:
    loop while i < n [
        when i + m <= n and sub(s, i, i + m) == old [
            r = r + new:
            i = i + m:
        ] else [
            r = r + s{i}:
            i = i + 1:
        ]
    ]
    give r:
]

fn ref_index_of(text s, text needle) -> int [
    let int n = len(s):
    let int m = len(needle):
    let int i = 0:
    loop while i <= n - m [
        when sub(s, i, i + m) == needle [
            give i:
        ]
        i = i + 1:
    ]
    give -1:
]

fn ref_count(text s, text needle) -> int [
    let int n = len(s):
    let int m = len(needle):
    let int found = 0:
    let int i = 0:
    loop while i + m <= n [
        when sub(s, i, i + m) == needle [
            found = found + 1:
            i = i + m:
        ] else [
            i = i + 1:
        ]
    ]
    give found:
]

fn ref_split(text s, text sep) -> list [
    let list parts = {}:
    let int n = len(s):
    let int m = len(sep):
    let int piece = 0:
    let int i = 0:
    loop while i < n [
        when i + m <= n and sub(s, i, i + m) == sep [
            push(parts, sub(s, piece, i)):
            i = i + m:
            piece = i:
        ] else [
            i = i + 1:
        ]
    ]
    push(parts, sub(s, piece, n)):
    give parts:
]

fn same_texts(list a, list b) -> bool [
    when len(a) != len(b) [
        give false:
    ]
    let int i = 0:
    loop while i < len(a) [
        when a{i} != b{i} [
            give false:
        ]
        i = i + 1:
    ]
    give true:
]
)");
}

// upper, lower, reverse, join, repeat and the pads put their results together from pieces,
// and text_less passes equal windows at once; the results must be those of the byte-by-byte
// references below.
TEST(StdText, PiecewiseBuildersAgreeWithAppendingByteByByte) {
    // There are 52 cases: 11 lengths plus the 41 counts from 0 to 40, both ends included. The
    // alphabet has ten bytes, matching random_range(0, 10), whose upper end is left out. u extends
    // t, so from length 2 on only the lengths decide; v ends in "~" (126), above the alphabet's
    // ASCII bytes but below 200, so the last byte can decide either way. The widths lie below, at
    // and above n; with "abc" and n + 7, three copies give n + 9 bytes. Fills must not be empty,
    // or the reference pads would never end.
    expect_lines(R"(
    seed_random(777):
    let text alphabet = "aZ@[`{z,A" + chr(200):
    let int cases = 0:
    let int wrong = 0:
    let list lengths = {0, 1, 2, 15, 16, 17, 33, 100, 256, 257, 700}:
    loop n in lengths [
        let text t = "":
        loop n [
            t = t + alphabet{random_range(0, 10)}:
        ]
        cases = cases + 1:
        when upper(t) != ref_upper(t) or lower(t) != ref_lower(t) [
            wrong = wrong + 1:
            kplog.err("case differs:", n):
        ]
        when reverse(t) != ref_reverse(t) or join(split(t, ","), ",") != t [
            wrong = wrong + 1:
            kplog.err("reverse or join differs:", n):
        ]
        when join(split(t, "a"), "--") != ref_join(split(t, "a"), "--") [
            wrong = wrong + 1:
            kplog.err("join differs:", n):
        ]
        let text u = t + sub(t, 0, n / 2):
        let text v = sub(t, 0, n - 1) + "~":
        when text_less(t, u) != ref_text_less(t, u) or text_less(u, t) != ref_text_less(u, t) or
             text_less(t, v) != ref_text_less(t, v) or text_less(v, t) != ref_text_less(v, t) or
             text_less(t, t) [
            wrong = wrong + 1:
            kplog.err("text_less differs:", n):
        ]
        loop w in {0, 5, n, n + 1, n + 7} [
            loop fill in {"0", "xy", "abc"} [
                when pad_left(t, w, fill) != ref_pad_left(t, w, fill) or
                     pad_right(t, w, fill) != ref_pad_right(t, w, fill) [
                    wrong = wrong + 1:
                    kplog.err("pad differs:", n, w, fill):
                ]
            ]
        ]
    ]
    loop k in 0 to 40 [
        cases = cases + 1:
        when repeat("ab", k) != ref_repeat("ab", k) or repeat(",", k) != ref_repeat(",", k) [
            wrong = wrong + 1:
            kplog.err("repeat differs:", k):
        ]
    ]
    )",
                 {{"cases", "52"}, {"wrong", "0"}}, "std.kp", R"(
fn ref_upper(text s) -> text [
    let text r = "":
    let int i = 0:
    loop while i < len(s) [
        let int b = ord(s{i}):
        when b >= 97 and b <= 122 [
            r = r + chr(b - 32):
        ] else [
            r = r + s{i}:
        ]
        i = i + 1:
    ]
    give r:
]

fn ref_lower(text s) -> text [
    let text r = "":
    let int i = 0:
    loop while i < len(s) [
        let int b = ord(s{i}):
        when b >= 65 and b <= 90 [
            r = r + chr(b + 32):
        ] else [
            r = r + s{i}:
        ]
        i = i + 1:
    ]
    give r:
]

fn ref_text_less(text a, text b) -> bool [
    let int i = 0:
    loop while i < len(a) and i < len(b) [
        when ord(a{i}) < ord(b{i}) [
            give true:
        ]
        when ord(a{i}) > ord(b{i}) [
            give false:
        ]
        i = i + 1:
    ]
    give len(a) < len(b):
]

fn ref_reverse(text s) -> text [
    let text r = "":
    let int i = len(s) - 1:
    loop while i >= 0 [
        r = r + s{i}:
        i = i - 1:
    ]
    give r:
]

fn ref_join(list items, text sep) -> text [
    when len(items) == 0 [
        give "":
    ]
    let text r = items{0}:
    let int i = 1:
    loop while i < len(items) [
        r = r + sep + items{i}:
        i = i + 1:
    ]
    give r:
]

fn ref_repeat(text s, int n) -> text [
    let text r = "":
    loop n [
        r = r + s:
    ]
    give r:
]

fn ref_pad_left(text s, int width, text fill) -> text [
    let text r = s:
    loop while len(r) < width [
        r = fill + r:
    ]
    give r:
]

fn ref_pad_right(text s, int width, text fill) -> text [
    let text r = s:
    loop while len(r) < width [
        r = r + fill:
    ]
    give r:
]
)");
}

}  // namespace
}  // namespace kelpa::test
