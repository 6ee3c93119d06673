// The checker on small programs: each case is a source and the exact diagnostic lines it must
// produce (their number is the error count). Files that use other files are tested end to end
// in tests/e2e/kpverify_test.cpp.
#include "checker/checker.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace kelpa::checker {
namespace {

struct Checked {
    std::string diagnostics;
    int errors = 0;
};

Checked check_text(std::string_view text) {
    lexer::Source source;
    EXPECT_FALSE(lexer::expand_source("main.kp", text, source));
    lexer::TokenStream tokens = lexer::tokenize(source.text);
    std::ostringstream out;
    int errors = check(source, tokens, out);
    return {out.str(), errors};
}

struct Case {
    const char* name;
    std::string source;
    std::vector<std::string> diagnostics;  // without the "[err] [type error] " prefix and CR LF
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class Diagnostics : public ::testing::TestWithParam<Case> {};

TEST_P(Diagnostics, AreExact) {
    const Case& c = GetParam();
    std::string expected;
    for (const std::string& line : c.diagnostics) expected += "[err] [type error] " + line + "\r\n";
    Checked r = check_text(c.source);
    EXPECT_EQ(r.diagnostics, expected);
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
        Case{"spawn_with_parameters",
             "fn worker(int n) [ ]\nspawn worker():\n",
             {"line 2: spawn: worker() must take zero arguments near :"}},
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
             "let list l = {1, \"a\" -> 2, 3 -> 4}:",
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
        Case{"minus_on_texts_is_int",
             "let text t = \"a\" - \"b\":",
             {"line 1: let t: declared text but initializer is int near :"}},
        Case{"bool_times_two_is_int",
             "let text t = true * 2:",
             {"line 1: let t: declared text but initializer is int near :"}},
        Case{"float_anywhere_is_float",
             "let int n = 2 * (1 + 0.5):",
             {"line 1: let n: declared int but initializer is float near :"}},
        Case{"comparison_is_bool",
             "let text t = \"a\" == {1}:",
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
              "line 4: let z: declared int but initializer is unknown near :"}},
        Case{"unknown_is_only_open_to_any",
             "let Pt p = 1:\nlet any a = p.x:\nlet var v = p.x:\n",
             {"line 1: let p: declared Pt but initializer is int near :"}},
        Case{"builtin_results",
             "let int n = len(\"abc\"):\nlet int s = ask(\"?\"):\n"
             "let map m = map_new():\nlet float f = exedir():\n",
             {"line 2: let s: declared int but initializer is text near :",
              "line 4: let f: declared float but initializer is text near :"}},
        Case{"unknown_function_is_any", "let int n = nothing_declares_this(1):", {}},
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
        Case{"no_scopes",
             "fn f(text s) [ ]\nfn g() [ let int n = s: ]\n",
             {"line 2: let n: declared int but initializer is text near :"}},
        Case{"let_declares_before_initializer", "let int x = x + 1:", {}},
        Case{"declared_later_is_undeclared",
             "kplog(x):\nlet int x = 1:\n",
             {"line 1: undeclared identifier: x near )"}},
        Case{"two_errors_in_one_statement",
             "let int x = y + 1.5:",
             {"line 1: undeclared identifier: y near +",
              "line 1: let x: declared int but initializer is float near :"}},
        Case{"enum_and_record_used_before_declaration",
             "let int n = Color.Red:\nlet int p = Pt(1):\nenum Color [ Red: ]\nrec Pt [ int x: ]\n",
             {"line 1: let n: declared int but initializer is Color near :",
              "line 2: let p: declared int but initializer is Pt near :"}},
        Case{"function_name_is_fn",
             "fn f() [ ]\nlet int n = f:\n",
             {"line 2: let n: declared int but initializer is fn near :"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Calls: only source-declared functions are checked, argument by argument, never counted.
INSTANTIATE_TEST_SUITE_P(
    Calls, Diagnostics,
    ::testing::Values(
        Case{"surplus_argument_ignored", "fn f(int a, text b) [ ]\nf(1, \"s\", 2.5):\n", {}},
        Case{"missing_argument_ignored",
             "fn f(int a, text b) [ ]\nf(1.5):\n",
             {"line 2: call to f(): argument 1 expects int but got float near )"}},
        Case{"each_argument_checked",
             "fn f(int a, text b) [ ]\nf(\"x\", 2):\n",
             {"line 2: call to f(): argument 1 expects int but got text near ,",
              "line 2: call to f(): argument 2 expects text but got int near )"}},
        Case{"float_parameter_takes_int", "fn f(float a, int b, bool c) [ ]\nf(1, true, 0):\n", {}},
        Case{"builtin_arguments_unchecked", "len(1, 2, 3):\nlen():\nprint({}):\n", {}},
        Case{"constructor_and_kplog_unchecked",
             "rec Pt [ int x: ]\nlet Pt p = Pt(\"a\", 2.5):\nkplog.err(p, Pt(1), 1.5):\n",
             {}},
        Case{"arguments_are_typed",
             "fn f(int a) [ ]\nf(g(y)):\n",
             {"line 2: undeclared identifier: y near )"}},
        Case{"nested_call_result_checked",
             "fn t() -> text [ give \"a\": ]\nfn f(int a) [ ]\n"
             "f(t()):\n",
             {"line 3: call to f(): argument 1 expects int but got text near )"}},
        Case{"duplicate_declarations_append_parameters",
             "fn f(int a) [ ]\nfn f(text b) [ ]\nf(1, \"s\"):\nf(\"s\"):\n",
             {"line 4: call to f(): argument 1 expects int but got text near )"}},
        Case{"spawn_of_builtin_and_zero_parameter_function",
             "fn w() [ yield: ]\nspawn w():\nspawn run_coroutines():\n",
             {}},
        Case{"spawn_both_problems",
             "fn w(int a) [ ]\nlet int w = 1:\nspawn w():\n",
             {"line 3: spawn: 'w' is not a declared function near :",
              "line 3: spawn: w() must take zero arguments near :"}},
        Case{"malformed_signature_reported_by_both_passes",
             "fn f int a) [ ]\n",
             {"line 1: expected '(' near int", "line 1: expected '(' near int"}}),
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
        Case{"truncated_match_stops", "match c [ 1 [ ]", {"line 1: expected ']' near "}},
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
        Case{"interpolation_not_examined",
             "let int n = \"${undeclared}\":",
             {"line 1: let n: declared int but initializer is text near :"}},
        Case{"unterminated_signature_at_end",
             "fn",
             {"line 1: expected '(' near ", "line 1: expected ')' near ",
              "line 1: expected '(' near ", "line 1: expected ')' near ",
              "line 1: expected '[' near ", "line 1: expected ']' near "}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TypesCompatible, FollowsTheRulesInOrder) {
    struct Pair {
        const char* expected;
        const char* actual;
        bool ok;
    };
    const Pair pairs[] = {
        {"any", "unknown", true},  {"unknown", "var", true}, {"unknown", "unknown", true},
        {"int", "unknown", false}, {"Pt", "Pt", true},       {"Pt", "Qt", false},
        {"float", "int", true},    {"int", "float", false},  {"int", "bool", true},
        {"bool", "int", true},     {"float", "bool", false}, {"text", "list", false},
        {"list", "map", false},    {"fn", "fn", true},
    };
    for (const Pair& p : pairs) {
        EXPECT_EQ(types_compatible(p.expected, p.actual), p.ok) << p.expected << " <- " << p.actual;
    }
}

TEST(Builtins, AreTheFortyOneInRegistrationOrder) {
    EXPECT_EQ(kBuiltins.front().name, "len");
    EXPECT_EQ(kBuiltins[27].name, "map_new");
    EXPECT_EQ(kBuiltins[27].result, "map");
    EXPECT_EQ(kBuiltins.back().name, "exedir");
    // Every built-in called with any arguments has its result type and is never reported.
    std::vector<Builtin> all(kBuiltins.begin(), kBuiltins.end());
    all.insert(all.end(), kSocketWaitBuiltins.begin(), kSocketWaitBuiltins.end());
    for (const Builtin& b : all) {
        std::string source =
            "let " + std::string(b.result) + " v = " + std::string(b.name) + "(1, \"a\", {}):\n";
        Checked r = check_text(source);
        EXPECT_EQ(r.diagnostics, "") << b.name;
    }
}

TEST(Nesting, TooDeepEndsTheCheckWithOneDiagnostic) {
    std::string deep = "let int x = " + std::string(5000, '(') + "1" + std::string(5000, ')') + ":";
    Checked r = check_text(deep);
    EXPECT_EQ(r.errors, 1);
    EXPECT_EQ(r.diagnostics,
              "[err] [type error] line 1: nesting deeper than 256 levels; the rest of the program "
              "is not checked near (\r\n");

    std::string blocks;
    for (int i = 0; i < 3000; ++i) blocks += "when true [ ";
    Checked b = check_text(blocks);
    EXPECT_EQ(b.errors, 1);

    std::string fine = "let int x = " + std::string(200, '(') + "1" + std::string(200, ')') + ":";
    EXPECT_EQ(check_text(fine).errors, 0);
}

TEST(Check, CanRunTwiceOnOneStream) {
    lexer::Source source;
    ASSERT_FALSE(lexer::expand_source("m.kp", "let int x = 1.5:\n", source));
    lexer::TokenStream tokens = lexer::tokenize(source.text);
    std::ostringstream first, second;
    EXPECT_EQ(check(source, tokens, first), 1);
    EXPECT_EQ(check(source, tokens, second), 1);
    EXPECT_EQ(first.str(), second.str());
}

}  // namespace
}  // namespace kelpa::checker
