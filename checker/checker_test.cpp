// The checker on small programs: each case is a source and the exact diagnostic lines it must
// produce (their number is the error count). Files that use other files are tested end to end
// in tests/e2e/kpverify_test.cpp.
#include "checker/checker.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "ir/builtins.h"

namespace kelpa::checker {
namespace {

// Keeps the text written and the count returned by one run apart, so that a test can see them
// disagree: the text is compared as a whole, the count on its own.
struct Checked {
    // The raw stream contents, still with the "[err] [type error] " prefix and the CR LF of each
    // line, unlike the lines of a Case.
    std::string diagnostics;
    // What check returned, not a number counted from the text above.
    int errors = 0;
};

// Runs a source through the steps check needs: expansion into a Source, tokens made from the
// expanded text, then the walk writing into a string stream. The result owns its text, so it stays
// valid after the source and the tokens of this call are gone. The text stands for a main file
// called main.kp.
Checked check_text(std::string_view text) {
    lexer::Source source;
    // expand_source gives something that tests as true when it fails. The check is an EXPECT
    // because an ASSERT returns without a value and does not compile in a function that returns
    // one; after a failure the walk still runs on whatever was filled in.
    EXPECT_FALSE(lexer::expand_source("main.kp", text, source));
    // The tokens are made from source.text and not from the parameter, since check reads their
    // positions as offsets into source.text. Tokens of another string would put diagnostics on
    // wrong lines.
    lexer::TokenStream tokens = lexer::tokenize(source.text);
    std::ostringstream out;
    // The count is taken in a statement of its own because a braced list is evaluated from left to
    // right: with the call written inside the return below, out.str() would be read before check
    // had written anything.
    int errors = check(source, tokens, out);
    return {out.str(), errors};
}

// One program and what it must report. The tables below fill the members by position, so their
// order here is part of every row. A row with an empty list states that its program is accepted
// without a diagnostic.
struct Case {
    // Becomes the end of the test's name through the lambda that closes each table, so it must
    // hold just letters, digits and underscores and be unique within its table.
    const char* name;
    // A std::string and not a character pointer, so that a program can contain a NUL byte:
    // texts_that_cannot_be_written passes a length of 14, which counts the NUL, where a pointer
    // would end the text after the letter a.
    std::string source;
    // The lines in the order they are written. Strings with their own length are needed here too,
    // as the message about a NUL byte repeats the byte and is built with a length of 54.
    std::vector<std::string> diagnostics;  // without the "[err] [type error] " prefix and CR LF
};

// GoogleTest finds this function by argument-dependent lookup, so it has to stay in the namespace
// of Case. It shows a failing parameter by its name; without it the bytes of the struct would be
// printed.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

// Holds no state: it ties the one test body below to the tables that follow. A new table needs
// just its own prefix (Messages, Types, Names and so on), which keeps equal case names in
// different tables apart.
class Diagnostics : public ::testing::TestWithParam<Case> {};

// Builds the complete expected output from the row and compares it in one piece, so a missing
// line, an extra one or a changed order fails. A row with two lines expects two prefixed lines and
// a count of 2; a row with none expects an empty string and 0.
TEST_P(Diagnostics, AreExact) {
    const Case& c = GetParam();
    std::string expected;
    for (const std::string& line : c.diagnostics) expected += "[err] [type error] " + line + "\r\n";
    Checked r = check_text(c.source);
    // An EXPECT, so that the count is still compared when the texts differ.
    EXPECT_EQ(r.diagnostics, expected);
    // Holds the returned number to the number of lines, separately from the text. The cast avoids
    // comparing a signed with an unsigned value.
    EXPECT_EQ(r.errors, static_cast<int>(c.diagnostics.size()));
}

// One case per message, with the token the diagnostic names.
INSTANTIATE_TEST_SUITE_P(
    Messages, Diagnostics,
    ::testing::Values(
        Case{"expected_symbol",
             "let int x = 1\nlet int y = 2:\n",
             {"line 2: expected ':' near let"}},
        Case{"expected_keyword", "try [ ]\n[ ]\n", {"line 2: expected keyword 'catch' near ["}},
        Case{"undeclared_identifier", "kplog(y):", {"line 1: undeclared identifier: y near )"}},
        Case{"unexpected_token_walks_on",
             "# :\nlet int x = 1.5:\n",
             {"line 1: unexpected token '#' (kind=sym) near #",
              "line 2: let x: declared int but initializer is float near :"}},
        Case{"unexpected_end",
             "let int x =",
             {"line 1: unexpected token '' (kind=eof) near ", "line 1: expected ':' near "}},
        Case{"let",
             "let int x = 1.5:",
             {"line 1: let x: declared int but initializer is float near :"}},
        Case{"give",
             "fn f() -> text [\n  give 5:\n]\n",
             {"line 2: give: function returns text but expression is int near :"}},
        Case{"assignment",
             "x = 5:\nx = \"a\":\n",
             {"line 2: x = text but variable declared as int near :"}},
        Case{"spawn_of_variable",
             "let int worker = 1:\nspawn worker():\n",
             {"line 2: spawn: 'worker' is not a declared function near :"}},
        // a spawn's arguments are counted and typed as a call's
        Case{"spawn_arguments_checked_as_a_call",
             "fn worker(int n) [ ]\nspawn worker():\nspawn worker(\"x\"):\nspawn worker(1, 2):\n",
             {"line 2: call to worker(): expects 1 argument but got 0 near )",
              "line 3: call to worker(): argument 1 expects int but got text near )",
              "line 4: call to worker(): expects 1 argument but got 2 near )"}},
        Case{"call_argument",
             "fn f(int a, text b) [ ]\nf(1.5, \"s\"):\n",
             {"line 2: call to f(): argument 1 expects int but got float near ,"}},
        Case{"private_field_same_file",
             "rec P [ private int x: ]\nlet P p = P(1):\nkplog(p.x):\n",
             {}},
        Case{"mixed_collection_map_first",
             "let map m = {\"a\" -> 1, 2}:",
             {"line 1: collection literal mixes list elements and key -> value pairs near }"}},
        Case{"mixed_collection_list_first",
             "let list l = {1, \"a\" -> 2, \"b\" -> 4}:",
             {"line 1: collection literal mixes list elements and key -> value pairs near ->"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The compatibility rules as they show through declarations, and the types that expressions
// get at each level.
INSTANTIATE_TEST_SUITE_P(
    Types, Diagnostics,
    ::testing::Values(
        Case{"empty_program", "", {}}, Case{"int_widens_to_float", "let float x = 1:", {}},
        Case{"float_does_not_narrow",
             "let int x = 1.5:",
             {"line 1: let x: declared int but initializer is float near :"}},
        Case{"int_and_bool_mix", "let bool b = 1:\nlet int i = true:\n", {}},
        Case{"var_takes_anything", "let var v = 1:\nv = \"a\":\nv = {1}:\n", {}},
        Case{"any_takes_anything", "fn f(any a) [ ]\nf(\"s\"):\nf({}):\n", {}},
        Case{"record_types",
             "rec Pt [ int x: ]\nlet Pt p = Pt(1):\nlet Pt q = 5:\n",
             {"line 3: let q: declared Pt but initializer is int near :"}},
        Case{"enum_member_has_enum_type",
             "enum Color [ Red: Green: ]\nlet Color c = Color.Green:\n"
             "let int n = Color.Red:\n",
             {"line 3: let n: declared int but initializer is Color near :"}},
        Case{"text_plus_number_is_text",
             "let int n = \"a\" + 1:",
             {"line 1: let n: declared int but initializer is text near :"}},
        Case{"minus_is_int",
             "let text t = 3 - 2:",
             {"line 1: let t: declared text but initializer is int near :"}},
        Case{"bool_times_two_is_int",
             "let text t = true * 2:",
             {"line 1: let t: declared text but initializer is int near :"}},
        Case{"float_anywhere_is_float",
             "let int n = 2 * (1 + 0.5):",
             {"line 1: let n: declared int but initializer is float near :"}},
        Case{"comparison_is_bool",
             "let text t = \"a\" == \"b\":",
             {"line 1: let t: declared text but initializer is bool near :"}},
        Case{"logic_is_bool",
             "let text t = 1 and 2:\nlet text u = not 1:\nlet text v = 1 or 2:\n",
             {"line 1: let t: declared text but initializer is bool near :",
              "line 2: let u: declared text but initializer is bool near :",
              "line 3: let v: declared text but initializer is bool near :"}},
        Case{"lone_operand_keeps_its_type",
             "let int n = ((\"a\")):",
             {"line 1: let n: declared int but initializer is text near :"}},
        Case{"unary_minus_keeps_type",
             "let int n = - - 1.5:",
             {"line 1: let n: declared int but initializer is float near :"}},
        Case{"element_access_is_any", "let list xs = {1}:\nlet text t = xs{0}{1}:\n", {}},
        Case{"collections",
             "let map m = {\"a\" -> 1}:\nlet list l = {}:\nlet map e = {}:\n",
             {"line 3: let e: declared map but initializer is list near :"}},
        Case{"field_types",
             "rec Pt [ int x: text name: ]\nlet Pt p = Pt(1, \"a\"):\n"
             "let int n = p.name:\nlet int z = p.z:\n",
             {"line 3: let n: declared int but initializer is text near :",
              "line 4: Pt has no field 'z' near z"}},
        Case{"unknown_is_only_open_to_any",
             "let Pt p = 1:\nlet any a = p.x:\nlet var v = p.x:\n",
             {"line 1: unknown type 'Pt': no record or enum has this name near Pt",
              "line 1: let p: declared Pt but initializer is int near :"}},
        Case{"builtin_results",
             "let int n = len(\"abc\"):\nlet int s = ask(\"?\"):\n"
             "let map m = map_new():\nlet float f = exedir():\n",
             {"line 2: let s: declared int but initializer is text near :",
              "line 4: let f: declared float but initializer is text near :"}},
        Case{"kplog_value_is_int",
             "let text t = kplog(\"x\"):",
             {"line 1: let t: declared text but initializer is int near :"}},
        Case{"fix_takes_value_type",
             "fix k = \"a\":\nk = 1:\n",
             {"line 2: k = int but variable declared as text near :"}},
        Case{"give_outside_functions_is_int",
             "give \"a\":\nstart [ give 1.5: ]\n",
             {"line 1: give: function returns int but expression is text near :",
              "line 2: give: function returns int but expression is float near :"}},
        Case{"return_type_restored_after_function",
             "fn f() -> text [ give \"a\": ]\ngive \"b\":\n",
             {"line 2: give: function returns int but expression is text near :"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Names, order and shadowing: one flat table, pass 1 before pass 2.
INSTANTIATE_TEST_SUITE_P(
    Names, Diagnostics,
    ::testing::Values(
        Case{"call_before_declaration",
             "f(1.5):\nfn f(int a) [ ]\n",
             {"line 1: call to f(): argument 1 expects int but got float near )"}},
        Case{"user_function_shadows_builtin",
             "let int n = print(1):\nfn print(int a) -> text [ give \"x\": ]\nprint(\"a\"):\n",
             {"line 1: let n: declared int but initializer is text near :",
              "line 3: call to print(): argument 1 expects int but got text near )"}},
        Case{"assignment_declares",
             "x = 5:\nlet int y = x:\nx = 2.5:\n",
             {"line 3: x = float but variable declared as int near :"}},
        Case{"latest_declaration_wins",
             "let int x = 1:\nlet text x = \"a\":\nlet int y = x:\n",
             {"line 3: let y: declared int but initializer is text near :"}},
        Case{
            "locals_stay_in_their_function",
            "fn f(text s) [ let int k = 1: ]\nfn g() [ let int n = s + k: ]\n",
            {"line 2: undeclared identifier: s near +", "line 2: undeclared identifier: k near :"}},
        Case{"globals_seen_in_later_functions",
             "let text s = \"a\":\nstart [ let int k = 1: ]\nfn g() [ let int n = s + k: ]\n",
             {"line 3: let n: declared int but initializer is text near :"}},
        Case{"let_declares_before_initializer", "let int x = x + 1:", {}},
        Case{"declared_later_is_undeclared",
             "kplog(x):\nlet int x = 1:\n",
             {"line 1: undeclared identifier: x near )"}},
        Case{"two_errors_in_one_statement",
             "let int x = y * 1.5:",
             {"line 1: undeclared identifier: y near *",
              "line 1: let x: declared int but initializer is float near :"}},
        Case{"enum_and_record_used_before_declaration",
             "let int n = Color.Red:\nlet int p = Pt(1):\nenum Color [ Red: ]\nrec Pt [ int x: ]\n",
             {"line 1: let n: declared int but initializer is Color near :",
              "line 2: let p: declared int but initializer is Pt near :"}},
        Case{"function_name_is_no_value",
             "fn f() [ ]\nlet int n = f:\n",
             {"line 2: 'f' is a function: call it as f(...) near :"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Calls: every call is counted; source-declared functions are checked argument by argument.
INSTANTIATE_TEST_SUITE_P(
    Calls, Diagnostics,
    ::testing::Values(
        Case{"surplus_argument_counted",
             "fn f(int a, text b) [ ]\nf(1, \"s\", 2.5):\n",
             {"line 2: call to f(): expects 2 arguments but got 3 near )"}},
        Case{"missing_argument_counted",
             "fn f(int a, text b) [ ]\nf(1.5):\n",
             {"line 2: call to f(): argument 1 expects int but got float near )",
              "line 2: call to f(): expects 2 arguments but got 1 near )"}},
        Case{"each_argument_checked",
             "fn f(int a, text b) [ ]\nf(\"x\", 2):\n",
             {"line 2: call to f(): argument 1 expects int but got text near ,",
              "line 2: call to f(): argument 2 expects text but got int near )"}},
        Case{"float_parameter_takes_int", "fn f(float a, int b, bool c) [ ]\nf(1, true, 0):\n", {}},
        Case{"builtin_argument_types_checked", "len(1):\nlen({}):\nprint({}):\n",
             {"line 1: call to len(): argument 1 expects text, list or map but got int near )",
              "line 3: call to print(): argument 1 expects text but got list near )"}},
        Case{"constructor_and_kplog_types_unchecked",
             "rec Pt [ int x: ]\nlet Pt p = Pt(\"a\"):\nkplog.err(p, Pt(1), 1.5):\n",
             {}},
        Case{"arguments_are_typed",
             "fn f(int a) [ ]\nf(len(y)):\n",
             {"line 2: undeclared identifier: y near )"}},
        Case{"nested_call_result_checked",
             "fn t() -> text [ give \"a\": ]\nfn f(int a) [ ]\n"
             "f(t()):\n",
             {"line 3: call to f(): argument 1 expects int but got text near )"}},
        Case{"second_declaration_reported_first_counts",
             "fn f(int a) [ ]\nfn f(text b) [ ]\nf(\"s\"):\n",
             {"line 2: function f() is already declared near (",
              "line 3: call to f(): argument 1 expects int but got text near )"}},
        Case{"spawn_of_zero_parameter_function_not_builtin",
             "fn w() [ yield: ]\nspawn w():\nspawn run_coroutines():\n",
             {"line 3: spawn: 'run_coroutines' is not a declared function near :"}},
        // a field named by a text literal must be some record's, of a kind that sorts
        Case{"sort_by_field_names_a_sortable_field",
             "rec B [\n  list tags:\n  int n:\n]\nlet list l = sort_by_field({}, \"nme\"):\n"
             "let list k = sort_by_field({}, \"tags\"):\nlet list j = sort_by_field({}, \"n\"):\n"
             "let text f = \"n\":\nlet list i = sort_by_field({}, f):\n",
             {"line 5: sort_by_field: no record has a field 'nme' near nme",
              "line 6: sort_by_field: field 'tags' of B is a list; only int, float, text and bool "
              "fields sort near tags"}},
        Case{"spawn_of_function_hidden_by_variable",
             "fn w(int a) [ ]\nlet int w = 1:\nspawn w():\n",
             {"line 3: spawn: 'w' is not a declared function near :"}},
        Case{"malformed_signature_reported_once",
             "fn f int a) [ ]\n",
             {"line 1: expected '(' near int"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Statement forms, and what the walk does with broken input.
INSTANTIATE_TEST_SUITE_P(
    Statements, Diagnostics,
    ::testing::Values(
        Case{"loop_over_list_gives_any",
             "let list xs = {1}:\nloop i in xs [ let text t = i: ]\n",
             {}},
        Case{"loop_over_range_keeps_int",
             "loop i in 1 to 10 step 2 [ let text t = i: ]\n",
             {"line 1: let t: declared text but initializer is int near :"}},
        Case{"loop_forms",
             "let int i = 0:\nloop while i < 3 [ i = i + 1: ]\nloop 3 [ stop: ]\n"
             "loop i in map_new() [ skip: ]\n",
             {}},
        Case{"when_chain",
             "let bool a = true:\nlet bool b = false:\n"
             "when a [ kplog(1): ] or b [ kplog(2): ] else [ kplog(q): ]\n",
             {"line 3: undeclared identifier: q near )"}},
        Case{"or_inside_condition",
             "let bool a = true:\nwhen a or zz [ ]\n",
             {"line 2: undeclared identifier: zz near ["}},
        Case{"try_catch",
             "try [ x = 1: ] catch [ let text t = x: ]\n",
             {"line 1: let t: declared text but initializer is int near :"}},
        Case{"match_arms",
             "enum Color [ Red: Green: ]\nlet Color c = Color.Red:\n"
             "match c [ Color.Red [ kplog(1): ] 2 [ ] else [ kplog(w): ] ]\n",
             {"line 3: undeclared identifier: w near )"}},
        Case{"truncated_match_stops",
             "let int c = 1:\nmatch c [ 1 [ ]",
             {"line 2: expected ']' near "}},
        Case{"element_and_field_assignment",
             "let list xs = {1}:\nxs{0} = \"a\":\n"
             "rec P [ int x: ]\nlet P p = P(1):\np.x = \"a\":\n",
             {}},
        Case{"kplog_levels", "kplog.err(\"a\", 1):\nkplog.warn():\n", {}},
        Case{"top_level_records_and_enums_skipped",
             "rec R [ private int a: text b: ]\nenum E [ A: B: ]\nuse  \"x.kp\":\nkplog(1):\n",
             {}},
        Case{"unclosed_block_at_end", "start [ let int x = 1:", {"line 1: expected ']' near "}},
        Case{"stray_close_bracket",
             "]\nkplog(1):\n",
             {"line 1: unexpected token ']' (kind=sym) near ]", "line 2: expected ':' near kplog"}},
        Case{"unterminated_signature_at_end",
             "fn",
             {"line 1: '' is not a name and cannot name a function near ",
              "line 1: expected '(' near ", "line 1: expected ')' near ",
              "line 1: expected '[' near ", "line 1: expected ']' near "}}),
    [](const auto& info) { return std::string(info.param.name); });

// What would crash, fail in a later stage or compute with addresses is reported here, each
// once, at the line where it stands.
INSTANTIATE_TEST_SUITE_P(
    Reported, Diagnostics,
    ::testing::Values(
        Case{"argument_count_of_function",
             "fn add(int a, int b) -> int [ give a + b: ]\nstart [ kplog(add(1)): ]\n",
             {"line 2: call to add(): expects 2 arguments but got 1 near )"}},
        Case{"argument_count_of_constructor_and_builtin",
             "rec P [ int x: int y: ]\nlet P p = P(1):\nlet int n = len():\n"
             "let int m = len(\"a\", \"b\"):\n",
             {"line 2: call to P(): expects 2 arguments but got 1 near )",
              "line 3: call to len(): expects 1 argument but got 0 near )",
              "line 4: call to len(): expects 1 argument but got 2 near )"}},
        Case{"call_of_nothing",
             "kplog(nothere(1)):\nlet Team t = Team():\n",
             {"line 1: call to nothere(): no function, record or built-in has this name near (",
              "line 2: unknown type 'Team': no record or enum has this name near Team",
              "line 2: call to Team(): no function, record or built-in has this name near ("}},
        Case{"unknown_field_read_and_written",
             "rec P [ int x: ]\nlet P p = P(1):\nkplog(p.y):\np.y = 2:\n",
             {"line 3: P has no field 'y' near y", "line 4: P has no field 'y' near y"}},
        Case{"field_of_a_value_that_is_no_record",
             "let int x = 5:\nkplog(x.y):\nlet text s = \"a\":\ns.len = 1:\n",
             {"line 2: int has no field 'y' near y", "line 4: text has no field 'len' near len"}},
        Case{"field_that_is_no_name",
             "let list xs = {1}:\nkplog(xs{0}.5):\nkplog(xs{0}.):\n",
             {"line 2: '5' is not a name and cannot name a field near 5",
              "line 3: ')' is not a name and cannot name a field near )"}},
        Case{"unknown_variant",
             "enum C [ Red: Green: ]\nkplog(C.Blue):\nkplog(C):\n",
             {"line 2: C has no variant 'Blue' near Blue", "line 3: expected '.' near )"}},
        Case{"address_arithmetic",
             "let list l = {1}:\nkplog(l + 1):\nkplog(\"abc\" * 2):\nlet map m = map_new():\n"
             "kplog(m < 3):\nkplog(\"a\" - \"b\"):\nkplog(l == 1):\nkplog(\"x\" + l):\n",
             {"line 2: cannot apply '+' to list and int near )",
              "line 3: cannot apply '*' to text and int near )",
              "line 5: cannot apply '<' to map and int near )",
              "line 6: cannot apply '-' to text and text near )",
              "line 7: cannot apply '==' to list and int near )",
              "line 8: cannot apply '+' to text and list near )"}},
        Case{"keywords_and_non_names_where_names_are_declared",
             "fn f(int to) -> int [ give 1: ]\nfn step() [ ]\nrec let [ int fn: ]\n"
             "enum E [ in: ]\nlet int loop = 1:\nfix 5 = 2:\nlet \"t\" s:\nfn \\ () [ ]\n",
             {"line 1: 'to' is a keyword and cannot name a parameter near to",
              "line 2: 'step' is a keyword and cannot name a function near step",
              "line 3: 'let' is a keyword and cannot name a record near let",
              "line 3: 'fn' is a keyword and cannot name a field near fn",
              "line 4: 'in' is a keyword and cannot name a variant near in",
              "line 5: 'loop' is a keyword and cannot name a variable near loop",
              "line 6: '5' is not a name and cannot name a variable near 5",
              "line 7: 't' is not a name and cannot name a type near t",
              "line 8: '\\' is not a name and cannot name a function near \\"}},
        Case{"declared_twice",
             "fn f() [ ]\nfn f() [ ]\nrec P [ int x: int x: ]\nrec P [ ]\nenum E [ A: A: ]\n"
             "enum E [ ]\n",
             {"line 2: function f() is already declared near (",
              "line 3: field 'x' of P is already declared near :",
              "line 4: record P is already declared near [",
              "line 5: variant 'A' of E is already declared near :",
              "line 6: enum E is already declared near ["}},
        Case{"broken_record_and_enum_headers_skip_nothing",
             "enum E ]\nrec R [ int a ]\nrec S [ int b:\nstart [ kplog(undeclared): ]\n",
             {"line 1: expected '[' near ]", "line 2: expected ':' near ]",
              "line 4: expected ']' near start",
              "line 4: undeclared identifier: undeclared near )"}},
        Case{
            "locals_of_other_functions",
            "fn a() -> int [ let int r = 1: n = 2: give r + n: ]\nfn b() -> int [ give r: ]\n"
            "fn c() -> int [ give n: ]\n",
            {"line 2: undeclared identifier: r near :", "line 3: undeclared identifier: n near :"}},
        Case{"interpolated_parts_are_checked",
             "kplog(\"${nosuch}\"):\nkplog(\"a ${1 +} b\"):\nkplog(\"${1 2}\"):\n",
             {"line 1: undeclared identifier: nosuch near ",
              "line 2: unexpected token '' (kind=eof) near ",
              "line 3: unexpected token '2' (kind=num) near 2"}},
        Case{"match_subject_is_a_variable",
             "match nosuch [ 1 [ ] ]\nmatch 5 [ ]\nfn f() [ ]\nmatch f [ ]\n",
             {"line 1: undeclared identifier: nosuch near [",
              "line 2: match: '5' is not a variable near 5",
              "line 4: 'f' is a function: call it as f(...) near ["}},
        Case{"texts_that_cannot_be_written",
             std::string("kplog(\"a\0b\"):\n", 14),
             {std::string("line 1: a text literal cannot hold a NUL byte near a\0b", 54)}},
        Case{"numbers_that_cannot_be_written",
             "let int n = 99999999999999999999:\nlet float f = 1.2.3:\n",
             {"line 1: integer 99999999999999999999 does not fit in 64 bits near "
              "99999999999999999999",
              "line 2: '1.2.3' is not a number near 1.2.3"}},
        // 2^63 is the smallest int's magnitude, written after a unary minus (or a pattern's),
        // and nothing else: alone, after a binary minus or in parentheses it does not fit.
        Case{"the_smallest_int_is_written_with_a_minus",
             "let int a = -9223372036854775808:\nlet int b = - -9223372036854775808:\n"
             "match a [ -9223372036854775808 [ ] ]\n"
             "let int c = 9223372036854775808:\nlet int d = 1 - 9223372036854775808:\n"
             "let int e = -(9223372036854775808):\nlet int f = -9223372036854775809:\n"
             "match a [ 9223372036854775808 [ ] ]\n",
             {"line 4: integer 9223372036854775808 does not fit in 64 bits near 9223372036854775808",
              "line 5: integer 9223372036854775808 does not fit in 64 bits near 9223372036854775808",
              "line 6: integer 9223372036854775808 does not fit in 64 bits near 9223372036854775808",
              "line 7: integer 9223372036854775809 does not fit in 64 bits near 9223372036854775809",
              "line 8: integer 9223372036854775808 does not fit in 64 bits near 9223372036854775808"}},
        Case{"functions_and_builtins_are_no_values",
             "fn f() [ ]\nlet int n = f:\nkplog(len):\nf = 1:\nspawn len():\n",
             {"line 2: 'f' is a function: call it as f(...) near :",
              "line 3: 'len' is a function: call it as len(...) near )",
              "line 4: 'f' is a function and cannot be assigned near :",
              "line 5: spawn: 'len' is not a declared function near :"}},
        Case{
            "stop_and_skip_outside_loops",
            "stop:\nfn f() [ loop 3 [ when true [ skip: ] ] skip: ]\n",
            {"line 1: 'stop' outside a loop near stop", "line 2: 'skip' outside a loop near skip"}},
        Case{"field_placed_differently_on_an_unknown_record",
             "rec A [ int v: ]\nrec B [ int w: int v: ]\nlet list xs = {A(1)}:\n"
             "loop x in xs [ kplog(x.v, x.w): ]\n",
             {"line 4: more than one record declares field 'v'; declare the value with its "
              "record type to read it near v"}},
        Case{"map_keys_are_texts",
             "let map m = {1 -> 2}:\nmap_set(m, 1, 2):\nlet int k = map_get_int(m, 3.5):\n"
             "let int h = map_has(m, \"a\"):\nlet map n = {\"a\" -> 1, true -> 2}:\n",
             {"line 1: map key must be text but got int near ->",
              "line 2: call to map_set(): argument 2 expects text but got int near ,",
              "line 3: call to map_get_int(): argument 2 expects text but got float near )",
              "line 5: map key must be text but got bool near ->"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Valid programs next to the reported ones: they check without a diagnostic.
INSTANTIATE_TEST_SUITE_P(
    Accepted, Diagnostics,
    ::testing::Values(
        Case{"negative_match_arms",
             "let int a = -1:\nmatch a [ -1 [ kplog(\"minus one\"): ] 2 [ ] else [ ] ]\n"
             "let float f = 0.5:\nmatch f [ -2.5 [ ] ]\n",
             {}},
        Case{"item_of_a_list_plus_a_number_is_open",
             "let list v = {\"a\", \"b\"}:\nlet text t = v{1} + 5:\nlet int n = v{0} + 1:\n"
             "let int m = v{0} * 2 - v{1}:\nlet text u = v{1} + 2.5:\nlet float g = v{0} * 2.5:\n",
             {}},
        Case{"field_of_a_loop_variable_is_open",
             "rec Person [ text name: ]\nfn up(text s) -> text [ give s: ]\n"
             "let list people = {Person(\"a\")}:\nloop p in people [ up(p.name): p.name = \"b\": "
             "]\n",
             {}},
        Case{"character_of_a_text_is_a_text",
             "let text s = \"abc\":\nlet text c = s{1}:\nlet text d = s{0}{0}:\n",
             {}},
        Case{"same_kinds_compare_and_texts_join",
             "let list l = {1}:\nlet bool b = l == l:\nlet bool c = l != {2}:\n"
             "let text t = \"n=\" + 1 + 2.5:\nlet bool d = \"a\" == \"b\":\n",
             {}},
        Case{"globals_and_functions_seen_everywhere",
             "let int g = 1:\nfn f(int a) -> int [ loop i in 1 to a [ g = g + i: ] give g: ]\n"
             "start [ let int r = f(3): kplog(r, f(r)): ]\n",
             {}},
        Case{"printout_takes_any_count", "printout():\nprintout(1, \"a\", {}):\n", {}},
        Case{"builtins_without_a_result_type_are_open",
             "let list xs = {3}:\nlet int n = pop(xs) + abs(-2) + min(1, 2) + max(3, 4):\n",
             {}},
        Case{"user_function_named_like_a_builtin_counts_its_own_parameters",
             "fn len(text a, text b) -> int [ give 0: ]\nlet int n = len(\"a\", \"b\"):\n",
             {}},
        Case{"none_stands_for_a_record_and_compares_with_one",
             "rec Node [ int v: Node next: ]\nlet Node n = Node(1, none):\nlet Node e = none:\n"
             "let bool b = n.next == none:\nfn f(Node x) -> Node [ give none: ]\nf(none):\n",
             {}},
        Case{"types_declared_later_in_the_file",
             "fn f(Later l, Kind k) -> Later [ give l: ]\nrec Later [ int x: ]\n"
             "enum Kind [ A: ]\n",
             {}},
        Case{"builtin_arguments_of_open_or_widened_types",
             "let list v = {1}:\nlet int n = len(v) + len(\"ab\") + len(map_new()) + len(v{0}):\n"
             "let float f = abs(2) + min(1.5, 2):\npush(v, \"t\"):\nloop x in v [ push(x, 1): ]\n",
             {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Type names and built-in arguments that would make a program crash.
INSTANTIATE_TEST_SUITE_P(
    Kinds, Diagnostics,
    ::testing::Values(
        Case{"undeclared_type_names",
             "let Nosuch p:\nfn a(Nope q) -> Never [ ]\nrec R [ Gone g: ]\n",
             {"line 1: unknown type 'Nosuch': no record or enum has this name near Nosuch",
              "line 2: unknown type 'Nope': no record or enum has this name near Nope",
              "line 2: unknown type 'Never': no record or enum has this name near Never",
              "line 3: unknown type 'Gone': no record or enum has this name near Gone"}},
        Case{"builtin_arguments_against_the_table",
             "let int n = 5:\nlet list l = {1}:\nlet map m = map_new():\npush(n, 1):\n"
             "push(m, 1):\nmap_set(l, \"k\", 1):\nlet int k = map_get_int(\"t\", \"k\"):\n"
             "let int z = len(3):\nlet text s = sub(l, 0, 1):\nlet int a = abs(\"x\"):\n",
             {"line 4: call to push(): argument 1 expects list but got int near ,",
              "line 5: call to push(): argument 1 expects list but got map near ,",
              "line 6: call to map_set(): argument 1 expects map but got list near ,",
              "line 7: call to map_get_int(): argument 1 expects map but got text near ,",
              "line 8: call to len(): argument 1 expects text, list or map but got int near )",
              "line 9: call to sub(): argument 1 expects text but got list near ,",
              "line 10: call to abs(): argument 1 expects int or float but got text near )"}},
        Case{"none_is_no_list_or_number",
             "let list l = none:\nlet int i = none:\n",
             {"line 1: let l: declared list but initializer is none near :",
              "line 2: let i: declared int but initializer is none near :"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Asks the rule function directly, which also reaches words that are awkward to bring about
// through a program, such as "unknown" and "fn" on both sides.
TEST(TypesCompatible, FollowsTheRulesInOrder) {
    // Local to the test, as the rows mean nothing outside it. The two type words come in the
    // argument order of types_compatible.
    struct Pair {
        // The declared side. The sides cannot be swapped: float takes an int, but int does not
        // take a float.
        const char* expected;
        // The type of the value that is to stand there.
        const char* actual;
        bool ok;
    };
    // The rows show where the rules stop. "any" and "var" match from either side, while "unknown"
    // has no such power: it matches itself but not int. Widening is not chained: bool goes to int
    // and int goes to float, yet bool does not go to float. Record names match by equality, so Pt
    // takes Pt and not Qt, and the two collection types stay apart.
    const Pair pairs[] = {
        {"any", "unknown", true},  {"unknown", "var", true}, {"unknown", "unknown", true},
        {"int", "unknown", false}, {"Pt", "Pt", true},       {"Pt", "Qt", false},
        {"float", "int", true},    {"int", "float", false},  {"int", "bool", true},
        {"bool", "int", true},     {"float", "bool", false}, {"text", "list", false},
        {"list", "map", false},    {"fn", "fn", true},
    };
    // Goes through all rows even after a mismatch, so one run shows every pair that a change of
    // the rules affects.
    for (const Pair& p : pairs) {
        // The streamed text reads like the assignment it stands for, for example "int <- float",
        // because the values true and false alone would not tell which row failed.
        EXPECT_EQ(types_compatible(p.expected, p.actual), p.ok) << p.expected << " <- " << p.actual;
    }
}

// Has two parts. The first pins rows of kBuiltins at known positions, since their order is the
// order of entry into the symbol table. The second writes a small program for each built-in of the
// three tables and lets the checker judge it, which holds the tables, the arity table and the
// checker's argument rules to one another.
TEST(Builtins, AreTheFortyOneInRegistrationOrder) {
    // The first, a middle and the last row are pinned. A row added or removed before one of them
    // moves it to another index and fails here.
    EXPECT_EQ(kBuiltins.front().name, "len");
    // Index 27 is the twenty-eighth row, as the array counts from 0.
    EXPECT_EQ(kBuiltins[27].name, "map_new");
    // The result word is pinned together with the name, so that a row whose columns were mixed up
    // does not pass on its name alone.
    EXPECT_EQ(kBuiltins[27].result, "map");
    // With the array's length fixed at 41 in its type, this is the row at index 40.
    EXPECT_EQ(kBuiltins.back().name, "exedir");
    // Every built-in called with its number of arguments has its result type.
    std::vector<Builtin> all(kBuiltins.begin(), kBuiltins.end());
    // The three tables are arrays of different lengths and so of different types; one vector lets
    // a single loop cover them. The copied rows hold views, so the characters of the names stay
    // where the tables have them.
    all.insert(all.end(), kAddedBuiltins.begin(), kAddedBuiltins.end());
    all.insert(all.end(), kLibraryBuiltins.begin(), kLibraryBuiltins.end());
    // Each round builds one program and checks it by itself, so a built-in cannot influence the
    // next one. For map_new, which takes no argument, the call is map_new() and the declaration
    // becomes "let map v = map_new():".
    for (const Builtin& b : all) {
        // One argument of the type each parameter word of the row names.
        std::string args;
        // A view of its own that is shortened from the front as words are used up. The row is
        // const and stays whole.
        std::string_view words = b.params;
        // The number of arguments comes from the code generator's table and not from the row,
        // because the row says what the arguments are but not how many there are. Every row
        // therefore needs an entry of the same name in that table.
        for (int i = 0; i < ir::find_builtin(b.name)->arity; ++i) {
            // When no space is left, find gives npos and substr takes the rest, so the last word
            // needs no case of its own. An empty params gives an empty word, which falls through
            // to the text value below.
            std::string_view word = words.substr(0, words.find(' '));
            // Drops the word just used together with the space after it. The last word is kept
            // instead of dropped, so it serves for the remaining arguments too: a row with the
            // words "list int" and an arity of 3 would give {1}, 1, 1.
            words = words.find(' ') == std::string_view::npos ? words : words.substr(words.find(' ') + 1);
            // Turns a parameter word into a literal of that type. A map is written map_new()
            // because empty braces are typed as a list, as the case named collections shows. "num"
            // accepts an int, so it shares the 1. A word not named here gets a text, so a new
            // parameter word that does not take a text needs its own branch.
            std::string value = word == "list"                    ? "{1}"
                                : word == "map"                   ? "map_new()"
                                : word == "int" || word == "num"  ? "1"
                                : word == "float"                 ? "1.5"
                                                                  : "\"a\"";
            // The separator goes in front of each argument except the first, for which i is 0 and
            // counts as false. Three texts give "a", "a", "a" with no comma at the end.
            args += (i ? ", " : "") + value;
        }
        // The record gives sort_by_field a field named as the text argument.
        std::string source = "rec R [\n  int a:\n]\nlet " + std::string(b.result) + " v = " +
                             std::string(b.name) + "(" + args + "):\n";
        // The built-in is called as the initializer of a variable declared with its result word. A
        // wrong result type thus shows as a "let v" mismatch, and a wrong argument or count as a
        // "call to" line. The field a is an int, one of the kinds that sort, so the text "a" is
        // also a valid field name for sort_by_field.
        Checked r = check_text(source);
        // An empty text is the whole condition, and on failure the difference shows the
        // diagnostics themselves. The name is added because the loop goes on to the other
        // built-ins.
        EXPECT_EQ(r.diagnostics, "") << b.name;
    }
}

// ---- The drivers' walk: one error per mistake, at its line and column -----------------------

std::vector<Diagnostic> diagnose_text(std::string_view text) {
    // Prepared as in check_text. The two helpers differ in the entry point: this one gives the
    // diagnostics as objects, so that line, column, message and hint can be compared separately.
    lexer::Source source;
    // The name given here returns in the file member of each diagnostic and inside messages such
    // as "(first at main.kp:1)", so the expectations below depend on it.
    EXPECT_FALSE(lexer::expand_source("main.kp", text, source));
    lexer::TokenStream tokens = lexer::tokenize(source.text);
    // The last argument chooses the walk that recovers after a syntax error. With false, the
    // consequences of a mistake would be listed too and the tests for exactly one error would not
    // hold.
    return diagnose(source, tokens, true);
}

// A program with a single mistake and the one diagnostic it must give. It is separate from Case
// because this walk is judged by place and hint, where Case compares finished lines.
struct Typo {
    // Printed by PrintTo when the case fails. The table below has no lambda for names, so
    // GoogleTest numbers these tests and the name appears as the parameter's value.
    const char* name;
    std::string source;
    std::int64_t line;
    // Counted from 1 in characters, not bytes. In undeclared_points_at_the_name the two accented
    // letters take two bytes each, yet zz is expected at column 14; counted in bytes it would be
    // 16. For something missing, the column is the one just past the last token: "let int a = 1"
    // has 13 characters, so the ':' is missed at 14, with or without a comment after it.
    std::int64_t column;
    // The text alone, without place or hint. The recovering walk words syntax errors differently
    // from check, so these strings cannot be taken over from the tables above.
    std::string message;
    std::string hint;  // empty: none
};

// The overload for Typo; the one for Case does not apply to it, and it is found by the same
// lookup.
void PrintTo(const Typo& t, std::ostream* os) {
    *os << t.name;
}

// The table's prefix makes the parameterized tests run as Checker/OneErrorPerTypo. The plain tests
// further down use the bare name OneErrorPerTypo, so the two groups do not collide, and a filter
// on the bare name has to allow for the prefix.
class OneErrorPerTypo : public ::testing::TestWithParam<Typo> {};

// Checks first that there is exactly one diagnostic and then each of its parts. More than one
// means that the walk reported a consequence of the mistake or went on from a wrong place; none
// means that the mistake was passed over.
TEST_P(OneErrorPerTypo, AtItsPlace) {
    const Typo& t = GetParam();
    std::vector<Diagnostic> found = diagnose_text(t.source);
    // Collects everything found in the caret form before the count is tested, because a wrong
    // count by itself would not tell which diagnostics were surplus.
    std::string shown;
    for (const Diagnostic& d : found) shown += caret_form(d);
    // An ASSERT, as the lines after it read found[0], which does not exist in an empty vector.
    ASSERT_EQ(found.size(), 1u) << shown;
    const Diagnostic& d = found[0];
    EXPECT_EQ(d.file, "main.kp");
    EXPECT_EQ(d.line, t.line);
    EXPECT_EQ(d.column, t.column);
    EXPECT_EQ(d.message, t.message);
    // Compared for rows without a hint as well: an empty string in the row demands that the
    // diagnostic has none, so a hint that starts to appear in the wrong situation fails here.
    EXPECT_EQ(d.hint, t.hint);
    // The token kind in messages like "unexpected token '#' (kind=sym)" belongs to check's
    // listing. The comparison above already fixes the text, so this line guards the table: an
    // expected message that contains the kind would fail too.
    EXPECT_EQ(d.message.find("kind="), std::string::npos);
}

// The columns show what each kind of error points at. A wrong word or sign is marked where it
// stands: in "when x = 3" the '=' is at 8. A type mismatch is marked at the start of the value, so
// the three spaces before "x" put it at 15. An unclosed text is marked at its opening quote
// however far it runs on. An error inside an interpolated part is marked at the quote of the text
// that holds it, 7 in the last row.
INSTANTIATE_TEST_SUITE_P(
    Checker, OneErrorPerTypo,
    ::testing::Values(
        Typo{"for_loop", "start [\n  for i in 1 to 3 [\n    kplog(i):\n  ]\n  kplog(1):\n]\n", 2,
             3, "syntax error: 'for' is no statement of Kelpa",
             "loops are written: loop i in 1 to 10 [ ... ] or loop x in xs [ ... ]"},
        Typo{"if", "start [\n  if 1 < 2 [ kplog(1): ]\n]\n", 2, 3,
             "syntax error: 'if' is no statement of Kelpa", "write: when condition [ ... ]"},
        Typo{"return", "fn f() -> int [\n  return 1:\n]\n", 2, 3,
             "syntax error: 'return' is no statement of Kelpa",
             "a function gives its result with: give value:"},
        Typo{"break_alone", "start [ loop while true [\n  break:\n] ]\n", 2, 3,
             "undeclared identifier: break", "write: stop:"},
        Typo{"assignment_in_when", "let int x = 3:\nwhen x = 3 [\n  kplog(x):\n]\n", 2, 8,
             "syntax error: '=' in a condition", "did you mean '=='?"},
        Typo{"assignment_in_an_or_branch",
             "let int x = 3:\nwhen x == 1 [ kplog(1): ]\nor x = 2 [ kplog(2): ]\n", 3, 6,
             "syntax error: '=' in a condition", "did you mean '=='?"},
        Typo{"assignment_in_loop_while", "let int x = 3:\nloop while x = 3 [ x = 4: ]\n", 2,
             14, "syntax error: '=' in a condition", "did you mean '=='?"},
        Typo{"brackets_for_an_item", "let list xs = {1}:\nlet int y = xs[0] + 1:\nkplog(y):\n",
             2, 15, "syntax error: items are read with braces, not brackets", "write xs{0}"},
        Typo{"brackets_after_a_call", "fn f() -> list [ give {1}: ]\nkplog(f()[0]):\n", 2, 10,
             "syntax error: items are read with braces, not brackets", "write value{0}"},
        Typo{"missing_colon", "let int a = 1\nlet int b = 2:\n", 1, 14,
             "syntax error: expected ':' at the end of the line", ""},
        Typo{"missing_colon_before_a_comment", "let int a = 1 // one\nkplog(a):\n", 1, 14,
             "syntax error: expected ':' at the end of the line", ""},
        Typo{"missing_bracket_at_the_end", "start [\n  kplog(1):\n", 2, 12,
             "syntax error: expected ']' at the end of the file", ""},
        Typo{"stray_symbol", "kplog(1) # 2:\n", 1, 10, "syntax error: expected ':'", ""},
        Typo{"stray_symbol_in_place_of_a_value", "let int a = #:\n", 1, 13,
             "syntax error: unexpected '#'", ""},
        Typo{"keyword_in_place_of_a_value", "let int a = else:\n", 1, 13,
             "syntax error: unexpected keyword 'else'", ""},
        Typo{"unterminated_text", "start [\n  kplog(\"a):\n  kplog(2):\n]\n", 2, 9,
             "syntax error: unterminated text: the closing quote is missing",
             "a text ends at the next \" on its line; write \\\" for a quote inside it"},
        Typo{"text_closed_on_a_later_line", "kplog(\"a):\nkplog(\"b\"):\nkplog(1):\n", 1, 7,
             "syntax error: unterminated text: the closing quote is missing",
             "a text ends at the next \" on its line; write \\\" for a quote inside it"},
        Typo{"redeclared_function", "fn f() [ ]\nfn g() [ ]\nfn f() [ ]\n", 3, 4,
             "function f() is already declared (first at main.kp:1)", ""},
        Typo{"redeclared_record", "rec P [ int x: ]\nrec P [ int y: ]\n", 2, 5,
             "record P is already declared (first at main.kp:1)", ""},
        Typo{"variable_twice_in_one_block", "fn f() [\n  let int a = 1:\n  fix a = 2:\n]\n", 3,
             7, "variable a is already declared in this function (first at main.kp:2)",
             "assign a new value with a = value: or choose another name"},
        Typo{"variable_again_with_another_type",
             "fn f() [\n  let int v = 1:\n  kplog(v):\n  let text v = \"a\":\n]\n", 4, 12,
             "variable v is already declared in this function as int (first at main.kp:2)",
             "assign a new value with v = value: or choose another name"},
        Typo{"parameter_declared_again", "fn f(int n) [\n  let int n = 2:\n]\n", 2, 11,
             "variable n is already declared in this function (first at main.kp:1)",
             "assign a new value with n = value: or choose another name"},
        Typo{"let_without_a_type", "let n = 1:\nkplog(n + 1):\n", 1, 5,
             "syntax error: 'let' needs a type before the name",
             "write let int n = ...: (or fix n = ...: for a value that never changes)"},
        Typo{"call_without_parentheses", "print \"hi\":\n", 1, 7,
             "syntax error: unexpected \"hi\" after 'print'",
             "a call puts its arguments in parentheses: print(...)"},
        Typo{"value_mismatch_points_at_the_value", "let int a =   \"x\" + \"y\":\n", 1, 15,
             "let a: declared int but initializer is text", ""},
        Typo{"argument_mismatch_points_at_the_argument",
             "fn f(int a, text b) [ ]\nf(1, 2.5):\n", 2, 6,
             "call to f(): argument 2 expects text but got float", ""},
        Typo{"undeclared_points_at_the_name", "kplog(\"\u00e9t\u00e9\", zz):\n", 1, 14,
             "undeclared identifier: zz", ""},
        Typo{"error_in_an_interpolated_part", "kplog(\"${1 +}\"):\n", 1, 7,
             "syntax error: the file ends in the middle of a statement", ""}));

// What the drivers' walk must not report: forms that look like the typos above.
TEST(OneErrorPerTypo, LookAlikesAreAccepted) {
    // Each program stays just short of a reported mistake. A name may be declared again in a
    // sibling block, even with another type, and at the top level or in start, unlike in one block
    // of a function. The bracket in "when ok[" opens the block and does not read an item. A text
    // may run over a line end if it is closed properly, and '==' in a condition draws no hint. A
    // new hint or rule that is too eager fails here.
    for (std::string_view source : {
             "fn f(list xs) [\n  loop x in xs [ let int v = 1: ]\n  loop x in xs [ let int v = 2: ]\n]\n",
             "fn f(int n) [\n  when n > 1 [ let int a = 1: ] else [ let int a = 2: ]\n]\n",
             "fn f(list xs) [\n  loop x in xs [ let int v = 1: ]\n  loop x in xs [ let text v = \"a\": ]\n]\n",
             "let int x = 1:\nlet int x = 2:\nstart [ let int y = 1: let int y = 2: ]\n",
             "let bool ok = true:\nwhen ok[ kplog(1): ]\nloop while ok[ ok = false: ]\n",
             "let text t = \"two\nlines\":\nkplog(t):\n",
             "let int x = 3:\nwhen x == 3 [\n  kplog(x):\n]\nor x == 4 [ ]\nelse [ ]\n",
             "let list xs = {1, 2}:\nkplog(xs{0} + xs{1}):\n",
         }) {
        // The recovering walk again, since its extra explanations are what could misfire on these
        // forms.
        std::vector<Diagnostic> found = diagnose_text(source);
        // The source is printed because the loop has no case names. The conditional keeps found[0]
        // from being read when there is no diagnostic, and its two branches meet in a std::string.
        EXPECT_TRUE(found.empty()) << source << "\n" << (found.empty() ? "" : caret_form(found[0]));
    }
}

// A mistake in each of several statements is reported once each, past the first one.
TEST(OneErrorPerTypo, EachStatementOnItsOwn) {
    std::vector<Diagnostic> found = diagnose_text(
        "start [\n  for i in 1 to 3 [ kplog(i): ]\n  let int a = \"x\":\n  when a = 1 [ ]\n"
        "  kplog(a[0]):\n  kplog(zz):\n]\n");
    // Just the line numbers are kept, as the wording of each kind of mistake is fixed by the table
    // above.
    std::vector<std::int64_t> lines;
    for (const Diagnostic& d : found) lines.push_back(d.line);
    // Comparing the whole sequence catches both failures of recovery: a follow-on error appears as
    // a repeated or extra number, and a statement skipped by mistake as a missing one. The order
    // must be that of the text.
    EXPECT_EQ(lines, (std::vector<std::int64_t>{2, 3, 4, 5, 6}));
}

// The caret form: the caret stands under the column, tabs kept, characters counted.
TEST(CaretForm, PointsUnderTheColumn) {
    // Filled in by hand, so the layout is tested without the checker and with a column chosen for
    // the purpose.
    Diagnostic d;
    d.file = "lib.kp";
    d.line = 4;
    // Four characters come before column 5: the tab, the accented letter, the t and the accented
    // letter. The caret line must therefore hold four characters before the caret.
    d.column = 5;
    // Each accented letter is the two bytes C3 A9 of UTF-8. A hex escape takes in all hex digits
    // that follow it, and here the t and the space end it; a letter from a to f in their place
    // would become part of the escape.
    d.source_line = "\t\xC3\xA9t\xC3\xA9 x";
    d.message = "syntax error: unexpected 'x'";
    // Set so that the optional last line appears; write_carets is tested below with diagnostics
    // that have no hint.
    d.hint = "try y";
    // Four lines, each ended by CR LF: place and message, the source line unchanged, the caret,
    // the hint. The caret line starts with the tab itself, so that it is as wide as in the line
    // above whatever the tab width, and goes on with three spaces for the next three characters.
    // One space per byte would make five and shift the caret to the right.
    EXPECT_EQ(caret_form(d),
              "lib.kp:4:5: error: syntax error: unexpected 'x'\r\n\t\xC3\xA9t\xC3\xA9 x\r\n"
              "\t   ^\r\nhint: try y\r\n");
}

// Covers the limit on what is shown: twenty diagnostics are written and the rest become one
// closing sentence, in the plural for several and the singular for one.
TEST(CaretForm, ShowsTwentyThenCountsTheRest) {
    // 23 is three past the limit, so that the closing sentence has to count and use the plural.
    std::vector<Diagnostic> many(23);
    for (std::size_t i = 0; i < many.size(); ++i) {
        many[i].file = "m.kp";
        many[i].line = static_cast<std::int64_t>(i + 1);
        many[i].column = 1;
        many[i].message = "m" + std::to_string(i);
    }
    std::ostringstream out;
    // The returned number covers all diagnostics given, not the twenty written, so a caller can
    // use it as the error count.
    EXPECT_EQ(write_carets(many, out), 23u);
    // The last one within the limit is there, with its place.
    EXPECT_NE(out.str().find("m.kp:20:1: error: m19\r\n"), std::string::npos);
    // The first one past the limit is not. The search is for the message, since m20 cannot come
    // from the file name or a line number.
    EXPECT_EQ(out.str().find("m20"), std::string::npos);
    // 23 - 20 = 3. The "^" and CR LF in front show that the sentence follows directly on the last
    // caret line, with no hint or blank line between.
    EXPECT_TRUE(out.str().ends_with("^\r\n3 more errors were found and not shown\r\n"));
    // Shrinking drops the last two, which leaves one past the limit: 21 - 20 = 1.
    many.resize(21);
    // A new stream, because the first one still holds the output for 23 diagnostics.
    std::ostringstream one_more;
    write_carets(many, one_more);
    EXPECT_TRUE(one_more.str().ends_with("^\r\n1 more error was found and not shown\r\n"));
}

// A program nested too deeply must end the whole check with a single line, and nothing after that
// point may add to it. Two kinds of nesting are tried, parentheses in an expression and blocks of
// statements, then a depth that has to pass.
TEST(Nesting, TooDeepEndsTheCheckWithOneDiagnostic) {
    // The program is well formed apart from its depth, with as many closing as opening
    // parentheses, so the nesting is the one thing to report.
    std::string deep = "let int x = " + std::string(5000, '(') + "1" + std::string(5000, ')') + ":";
    Checked r = check_text(deep);
    EXPECT_EQ(r.errors, 1);
    // The last token named is the parenthesis at which the walk gave up. The thousands of tokens
    // behind it cause no messages about unexpected or missing signs.
    EXPECT_EQ(r.diagnostics,
              "[err] [type error] line 1: nesting deeper than 256 levels; the rest of the program "
              "is not checked near (\r\n");

    // These blocks are opened and not closed. An unclosed block at the end of the text is normally
    // an error by itself, as unclosed_block_at_end shows, so the count of 1 also proves that the
    // open levels report nothing once the limit has ended the check.
    std::string blocks;
    for (int i = 0; i < 3000; ++i) blocks += "when true [ ";
    Checked b = check_text(blocks);
    EXPECT_EQ(b.errors, 1);

    // 200 levels stay under the 256 that the message names, so this must check without a
    // diagnostic. It keeps the limit from being lowered to where deep but reasonable programs
    // fail.
    std::string fine = "let int x = " + std::string(200, '(') + "1" + std::string(200, ')') + ":";
    EXPECT_EQ(check_text(fine).errors, 0);
}

// check takes the stream by a reference that is not const and may move its position, so it has to
// begin at the first token whatever an earlier run left behind. If it did not, the second run
// could start at the end and find nothing.
TEST(Check, CanRunTwiceOnOneStream) {
    lexer::Source source;
    // An ASSERT is possible here because a test body returns nothing. The program has one known
    // error, as a program without errors would give equal results even if the second run read no
    // tokens.
    ASSERT_FALSE(lexer::expand_source("m.kp", "let int x = 1.5:\n", source));
    lexer::TokenStream tokens = lexer::tokenize(source.text);
    // One stream per run; with a shared one the two texts could not be compared.
    std::ostringstream first, second;
    EXPECT_EQ(check(source, tokens, first), 1);
    EXPECT_EQ(check(source, tokens, second), 1);
    // Equal counts could still hide different lines, so the texts are compared too. Nothing
    // declared in the first run may change what the second one reports.
    EXPECT_EQ(first.str(), second.str());
}

// The REPL's session keeps the main file's globals: each once, in order, with its last type;
// a function's own variables and parameters are not among them, loop variables are.
TEST(MainFileGlobals, ListsTheVariablesOutsideFunctions) {
    lexer::Source source;
    // The program has each kind of declaration once: at the top level, as a parameter, inside a
    // function, and in start by let, by fix and as a loop variable. The name top is declared twice
    // with different types, and the record and the function are there to show that their names are
    // not listed.
    ASSERT_FALSE(lexer::expand_source("main.kp",
                                      "rec Point [ int x: int y: ]\n"
                                      "let int top = 1:\n"
                                      "fn f(int p) -> int [ let int inner = p: give inner: ]\n"
                                      "start [\n"
                                      "    let list xs = {1, 2}:\n"
                                      "    fix name = \"k\":\n"
                                      "    loop i in xs [ kplog(i): ]\n"
                                      "    let Point pt = Point(1, 2):\n"
                                      "    let float top = 2.5:\n"
                                      "]\n",
                                      source));
    lexer::TokenStream tokens = lexer::tokenize(source.text);
    // Global has no comparison of its own, so its members are copied into pairs, which compare and
    // print without further help.
    std::vector<std::pair<std::string, std::string>> listed;
    // The order of the returned vector is kept, since the order is part of what is tested.
    for (const Global& g : main_file_globals(source, tokens)) listed.emplace_back(g.name, g.type);
    // top stands first because its first declaration does, but has the type float of its later one
    // in start. name takes its type from the value "k", as fix is written without a type. i is any
    // because the items of a list have no known type. p and inner belong to f and are missing.
    EXPECT_EQ(listed, (std::vector<std::pair<std::string, std::string>>{
                          {"top", "float"},
                          {"xs", "list"},
                          {"name", "text"},
                          {"i", "any"},
                          {"pt", "Point"},
                      }));
}

}  // namespace
}  // namespace kelpa::checker
