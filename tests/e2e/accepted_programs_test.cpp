// Programs the checker accepts never crash: values of several kinds meeting in one place,
// records without a value, functions that end without `give`, globals declared where the
// program never passes, and coroutines that wait for each other. Each row is checked by
// kpverify and then built twice, through kpfold and straight from kplower (as KELPA_OPT=0
// builds), and both programs must do exactly the same. Programs the checker must refuse are
// in the last table.
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>

#include "platform/files.h"
#include "platform/platform.h"
#include "tests/e2e/std_programs.h"

namespace kelpa::test {
namespace {

using Case = ProgramCase;

// The program as KELPA_OPT=0 builds it: kplower's IR, not passed through kpfold.
Outcome run_unoptimized(const std::string& source) {
    Workspace ws;
    std::string src = ws.write("prog.kp", source);
    Outcome ir = run_tool("kplower", src + "\n");
    if (ir.exit_code != 0) return ir;
    return run_built(ws, build_ir(ws, ir.out));
}

class Accepted : public ::testing::TestWithParam<Case> {};

TEST_P(Accepted, RunsAlikeOptimizedAndNot) {
    const Case& c = GetParam();
    {
        Workspace ws;
        Outcome check = run_tool("kpverify", ws.write("prog.kp", c.program) + "\n");
        ASSERT_EQ(check.exit_code, 0) << check.err;
    }
    SCOPED_TRACE("optimized");
    expect_outcome(run_source(c.program), c);
    SCOPED_TRACE("KELPA_OPT=0");
    expect_outcome(run_unoptimized(c.program), c);
}

INSTANTIATE_TEST_SUITE_P(
    MixedPlaces, Accepted,
    ::testing::Values(
        // One loop variable name over an int range and then over texts, in the start block
        // and in a function; and over records and then texts.
        Case{"loop_variable_reused_for_ints_then_texts",
             "start [\n  loop x in 1 to 2 [ kplog(x * 10): ]\n"
             "  loop x in {\"b\", \"a\"} [ kplog(\"<\" + x + \">\"): ]\n]\n",
             crlf({"10", "20", "<b>", "<a>"})},
        Case{"loop_variable_reused_in_a_function_texts_then_ints",
             "fn f() [\n  loop t in {\"p\", \"q\"} [ kplog(t + \"!\"): ]\n"
             "  loop t in {5, 6} [ kplog(t + 1): ]\n]\nstart [ f(): ]\n",
             crlf({"p!", "q!", "6", "7"})},
        Case{"loop_variable_reused_for_records_then_texts",
             "rec J [ text tag: ]\nstart [\n  loop t in {J(\"x\"), J(\"y\")} [ kplog(t.tag): ]\n"
             "  loop t in {\"m\"} [ kplog(t): ]\n]\n",
             crlf({"x", "y", "m"})},
        // A list made by a built-in reaches a parameter that lists of ints reach too.
        Case{"map_keys_through_a_list_parameter_shared_with_ints",
             "fn same(list a) -> list [ give a: ]\nstart [\n  let map m = map_new():\n"
             "  map_set(m, \"widget\", 1):\n  let list c = same(map_keys(m)):\n"
             "  kplog(c{0}): kplog(c):\n  same({1, 2}):\n]\n",
             crlf({"widget", "{widget}"})},
        Case{"sorted_map_keys_beside_list_concat_of_ints",
             "use \"std.kp\":\nstart [\n  let map m = map_new():\n  map_set(m, \"b\", 1):\n"
             "  map_set(m, \"a\", 2):\n  kplog(sort_texts(map_keys(m))):\n"
             "  kplog(list_concat({1}, {2})):\n]\n",
             crlf({"{a, b}", "{1, 2}"})},
        Case{"map_keys_into_a_variable_given_ints_later",
             "start [\n  let map m = map_new(): map_set(m, \"k\", 1):\n"
             "  let list l = map_keys(m): push(l, 7):\n"
             "  loop v in l [ kplog(v): ]\n  kplog(len(l)):\n]\n",
             crlf({"k", "7", "2"})},
        // A name reused for a float loop variable and then a map whose values are of two
        // kinds: the map's values are read as the boxes they are.
        Case{"map_values_through_a_reused_name",
             "start [\n  loop x in {1.5} [ kplog(x): ]\n  let map x = {\"k\" -> 2.5}:\n"
             "  map_set(x, \"j\", \"t\"):\n"
             "  kplog(map_get_float(x, \"k\"), map_get_text(x, \"j\")):\n]\n",
             crlf({"1.5", "2.5 t"})},
        // abs, min and max of list items that may be ints or floats: the items decide.
        Case{"min_max_abs_of_items_of_several_kinds",
             "let float g = 2.3:\nstart [\n  let list l = {2.5, 4}:\n"
             "  kplog(min(l{0}, 3), max(l{1}, 1.5), abs(0 - l{0}), abs(l{1}), min(l{0}, l{1})):\n"
             "  g = g - l{1}:\n  kplog(min(g, 10.5), abs(g)):\n]\n",
             crlf({"2.5 4 2.5 4 2.5", "-1.7 1.7"})},
        // min and max of a box and a number give a float when either is one, also when
        // the int is the one taken; two ints give an int.
        Case{"min_max_of_a_boxed_int_beside_a_float_is_a_float",
             "start [\n  let list l = {2.5, 4, \"t\"}:\n"
             "  kplog(max(l{1}, 1.5) / 8, min(l{1}, 9.5) / 8, min(2, l{0}) / 8):\n"
             "  kplog(max(l{1}, 3) / 8, min(l{1}, 3) / 2, l{1} / 8):\n]\n",
             crlf({"0.5 0.5 0.25", "0 1 0"})},
        // A box holding an int that enters a place declared float holds its float there.
        Case{"boxed_int_into_places_declared_float",
             "rec R [ float f: ]\nfn half(float p) -> float [ give p / 2: ]\n"
             "fn first(list l) -> float [ give l{0}: ]\nstart [\n"
             "  let list l = {1, \"t\"}:\n  let float f = l{0}:\n"
             "  kplog(f / 2, half(l{0}), first(l) / 2, R(l{0}).f / 2):\n"
             "  let R r = R(0.5): r.f = l{0}: kplog(r.f / 4):\n]\n",
             crlf({"0.5 0.5 0.5 0.5", "0.25"})},
        // A loop variable or a fix reusing a float's name keeps its ints; a global whose let
        // never ran holds its first declaration's default.
        Case{"loop_variable_and_fix_reusing_a_float_name",
             "start [\n  when false [ let text t = \"x\": let float f = 1.5: ]\n"
             "  kplog(\"[\" + t + \"]\"):\n  loop t in {1} [ kplog(t): ]\n"
             "  let float g = 1.5: kplog(g):\n  loop g in {1, 3} [ kplog(g / 2): ]\n"
             "  fix f = 3: kplog(f / 2):\n]\n",
             crlf({"[]", "1", "1.5", "0", "1", "1"})},
        // `and`/`or` of a name reused for a text and a bool: the operand that crosses the
        // jump and the one computed after it are both truths where the two ways meet.
        Case{"and_or_of_a_boxed_operand",
             "start [\n  let text v = \"a\":\n  let bool v = 1 == 2:\n"
             "  kplog((true or v) or v, v and true, (false and v) or v, v or false):\n"
             "  v = 5 > 3:\n"
             "  kplog((true or v) or v, v and true, (false and v) or v, v or false, not v):\n]\n",
             crlf({"1 0 0 0", "1 1 1 1 0"})},
        Case{"and_or_of_a_boxed_operand_as_a_condition",
             "let list v = {1}:\nlet bool v = 1 < 2:\n"
             "when v and (true or v) [ kplog(\"yes\"): ]\n"
             "when v and (false or v) [ kplog(\"again\"): ]\n",
             crlf({"yes", "again"})},
        // An int given to a place declared float that holds boxes (a reused name, a field,
        // a parameter and a result that list items of two kinds reach) is boxed as a float.
        Case{"int_into_a_mixed_place_declared_float",
             "rec R [ float f: ]\nlet list items = {1, 2.5}:\n"
             "fn h(float p) -> float [ give p / 2: ]\n"
             "fn k(int n) -> float [ when n > 0 [ give n: ] give items{1}: ]\n"
             "fn setg() [ g = 5: ]\nlet float g = 0.5:\nstart [\n"
             "  let int w = 1: let float w = 7: kplog(w / 2):\n"
             "  let R r = R(items{0}): r.f = 3: kplog(r.f / 2, R(5).f / 2):\n"
             "  kplog(h(items{1}), h(5)):\n  kplog(k(3) / 2, k(0)):\n"
             "  g = items{1}: setg(): kplog(g / 2):\n]\n",
             crlf({"3.5", "1.5 2.5", "1.25 2.5", "1.5 2.5", "2.5"})}),
    case_name);

INSTANTIATE_TEST_SUITE_P(
    Defaults, Accepted,
    ::testing::Values(
        // A record variable without a value holds none; its fields are a runtime error that
        // try catches, not an access violation.
        Case{"field_of_a_record_declared_without_value",
             "rec Point [ int x: int y: ]\nstart [\n  let Point p:\n  kplog(\"before\"):\n"
             "  kplog(p.x):\n  kplog(\"after\"):\n]\n",
             crlf({"before"}), crlf({"runtime error: field of none"}), 1},
        Case{"field_of_none_is_caught_and_set_too",
             "rec Point [ int x: ]\nstart [\n  let Point p:\n"
             "  try [ p.x = 3: ] catch [ kplog(lasterror()): ]\n"
             "  try [ kplog(p.x): ] catch [ kplog(lasterror()): ]\n"
             "  p = Point(4): kplog(p.x):\n]\n",
             crlf({"runtime error: field of none", "runtime error: field of none", "4"})},
        Case{"none_ends_a_linked_list",
             "rec Node [ int v: Node next: ]\n"
             "fn total(Node n) -> int [ when n == none [ give 0: ] give n.v + total(n.next): ]\n"
             "start [\n  let Node a = Node(1, none):\n  let Node b = Node(2, a):\n"
             "  kplog(total(b), b.next == none, a.next == none):\n"
             "  let Node e: kplog(e == none, e != none):\n]\n",
             crlf({"3 0 1", "1 0"})},
        // A function that ends without give gives its result type's default.
        Case{"functions_ending_without_give_give_defaults",
             "rec R [ int v: ]\nfn l() -> list [ ]\nfn m() -> map [ ]\nfn t() -> text [ ]\n"
             "fn f() -> float [ ]\nfn r() -> R [ ]\nfn i() -> int [ ]\n"
             "start [\n  kplog(\"before\"):\n  kplog(len(l()), len(m()), \"[\" + t() + \"]\"):\n"
             "  kplog(f() + 0.5, i(), r() == none):\n  let list x = l(): push(x, 1): kplog(x):\n]\n",
             crlf({"before", "0 0 []", "0.5 0 1", "{1}"})},
        Case{"list_function_without_give_beside_one_that_gives",
             "fn f() -> list [ ]\nfn g() -> list [ give {\"a\"}: ]\n"
             "start [ let list a = f(): kplog(len(a)): a = g(): kplog(a): ]\n",
             crlf({"0", "{a}"})},
        // `none` stays the value of no record wherever no variable of that name is in scope:
        // a parameter, a local or a fix named so in one place changes no other function.
        Case{"none_named_variables_stay_in_their_scope",
             "rec Node [ int v: Node next: ]\nfn p(int none) -> int [ give none + 1: ]\n"
             "fn q() -> int [ let Node n = Node(1, none): when n.next == none [ give 7: ] give 0: ]\n"
             "fn r() -> int [ none = 3: give none * 2: ]\n"
             "fn s() -> int [ let Node e: when e == none [ give 1: ] give 0: ]\n"
             "start [\n  kplog(p(1), q(), r(), s()):\n  fix none = 5:\n  kplog(none + 1):\n]\n",
             crlf({"2 7 6 1", "6"})},
        // A global declared after the start block (its let never runs) holds its default.
        Case{"text_global_declared_after_start",
             "start [\n  show():\n]\nlet text t = \"x\":\nlet list l = {1}:\n"
             "fn show() [\n  kplog(t):\n  kplog(\"[\" + t + \"]\"):\n  kplog(len(l)):\n]\n",
             crlf({"", "[]", "0"})},
        // A variable whose let did not run, or a loop variable after a loop without rounds,
        // holds its type's default in a function too, on every call.
        Case{"locals_declared_in_skipped_branches_hold_defaults",
             "rec R [ int x: ]\n"
             "fn f(int n) [\n  when n > 5 [\n    let int a = 7: let text t = \"hi\":\n"
             "    let list l = {1, 2}: let float x = 2.5: let R r = R(1): let map m = {\"k\" -> 1}:\n"
             "  ]\n  kplog(a, \"[\" + t + \"]\", len(l), x + 0.5, r == none, len(m)):\n]\n"
             "fn g(list items) [\n  loop v in items [ ]\n  kplog(v):\n]\n"
             "fn noise(int a, int b, int c) -> int [ give a + b + c: ]\n"
             "start [ noise(123456, 234567, 345678): f(1): f(9): f(1): g({}): ]\n",
             crlf({"0 [] 0 0.5 1 0", "7 [hi] 2 3 0 1", "0 [] 0 0.5 1 0", "0"})},
        // A field read through a loop variable over a list of records, then written.
        Case{"field_through_a_loop_variable_over_records",
             "rec Person [ text name: ]\nfn up(text s) -> text [ give s: ]\nstart [\n"
             "  let list people = {Person(\"a\")}:\n  loop p in people [\n"
             "    kplog(up(p.name)):\n    p.name = \"b\":\n  ]\n  kplog(people{0}.name):\n]\n",
             crlf({"a", "b"})}),
    case_name);

INSTANTIATE_TEST_SUITE_P(
    Coroutines, Accepted,
    ::testing::Values(
        // A coroutine that yields goes behind every other ready one: a producer and a
        // consumer with a bounded buffer take turns instead of one spinning forever.
        Case{"bounded_buffer_producer_and_consumer_take_turns",
             "let list buffer = {}:\nlet bool finished = false:\n"
             "fn producer() [\n  loop i in 1 to 5 [\n"
             "    loop while len(buffer) >= 2 [ yield: ]\n"
             "    push(buffer, i):\n    kplog(\"produced\", i):\n  ]\n  finished = true:\n]\n"
             "fn consumer() [\n  loop while not finished or len(buffer) > 0 [\n"
             "    when len(buffer) == 0 [ yield: ] else [\n"
             "      kplog(\"consumed\", buffer{0}):\n      let list rest = {}:\n"
             "      loop k in 1 to len(buffer) - 1 step 1 [ push(rest, buffer{k}): ]\n"
             "      buffer = rest:\n    ]\n  ]\n]\n"
             "start [ spawn consumer(): spawn producer(): run_coroutines(): kplog(\"done\"): ]\n",
             crlf({"produced 1", "produced 2", "consumed 1", "consumed 2", "produced 3",
                   "produced 4", "consumed 3", "consumed 4", "produced 5", "consumed 5",
                   "done"})},
        // Spawns keep their order (the last spawned first); yields rotate.
        Case{"three_yielding_coroutines_rotate",
             "fn a() [ kplog(\"a1\"): yield: kplog(\"a2\"): ]\n"
             "fn b() [ kplog(\"b1\"): yield: kplog(\"b2\"): ]\n"
             "fn c() [ kplog(\"c1\"): yield: kplog(\"c2\"): yield: kplog(\"c3\"): ]\n"
             "start [ spawn a(): spawn b(): spawn c(): run_coroutines(): ]\n",
             crlf({"c1", "b1", "a1", "c2", "b2", "a2", "c3"})}),
    case_name);

// sock_wait given lists whose items are boxes (lists that also held texts) reads the sockets
// they hold: the listening socket is ready once curl connects, the accepted one can send.
TEST(AcceptedSockets, SockWaitReadsSocketsFromListsOfBoxes) {
    const char* program = R"(start [
    let int server = sock_listen(toint(argv(0))):
    let list socks = {server, "pad"}:
    pop(socks):
    let list ready = sock_wait(socks, {}, 60000):
    kplog(len(ready), ready{0} == server):
    let int client = sock_accept(ready{0}):
    let list both = {client}:
    push(both, "pad"):
    pop(both):
    let list writable = sock_wait({}, both, 60000):
    kplog(len(writable), writable{0} == client):
    sock_send(client, "HTTP/1.0 200 OK\r\n\r\nok\n"):
    sock_close(client):
    sock_close(server):
]
)";
    Workspace ws;
    Build build = build_kelpa(ws, program, "waiter");
    ASSERT_TRUE(build.ok) << build.log;
    // A port of this test process's own, away from the ports of the web tests.
    int port = 33000 + static_cast<int>(::getpid() % 8000);
    platform::Command command;
    command.argv = {"timeout", "-k", "5", "90", "wine", build.exe, std::to_string(port)};
    command.env = {{"WINEDEBUG", "-all"}};
    command.cwd = ws.dir().string();
    command.in = platform::Stream::null();
    command.out = platform::Stream::file(ws.path("waiter.out"));
    command.err = platform::Stream::file(ws.path("waiter.err"));
    std::string error;
    std::optional<platform::Process> process = platform::Process::start(command, &error);
    ASSERT_TRUE(process) << error;
    // curl tries again until the program listens (wine needs a moment to start it).
    Outcome got = run_host({"curl", "-s", "-S", "--max-time", "20", "--retry", "60",
                            "--retry-delay", "1", "--retry-connrefused",
                            "http://127.0.0.1:" + std::to_string(port) + "/"});
    EXPECT_EQ(got.out, "ok\n") << got.err;
    EXPECT_EQ(process->wait(), 0);
    EXPECT_EQ(platform::read_file(ws.path("waiter.out")), "1 1\r\n1 1\r\n");
}

// What the checker refuses instead of letting the program crash: the diagnostic names it.
struct Refused {
    const char* name;
    std::string program;
    std::string message;  // a part of the diagnostic
};

class Refusals : public ::testing::TestWithParam<Refused> {};

TEST_P(Refusals, AreCheckerErrors) {
    const Refused& c = GetParam();
    Workspace ws;
    Outcome r = run_tool("kpverify", ws.write("prog.kp", c.program) + "\n");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    CheckerErrors, Refusals,
    ::testing::Values(
        Refused{"undeclared_type_of_a_variable",
                "start [ let Nosuch p: p.y = 1: kplog(\"after\"): ]\n",
                "unknown type 'Nosuch'"},
        Refused{"undeclared_type_of_a_parameter", "fn a(Nosuch p) [ ]\nstart [ ]\n",
                "unknown type 'Nosuch'"},
        Refused{"map_set_on_a_list",
                "start [ let list l = {\"a\"}: map_set(l, \"k\", 1): kplog(\"after\"): ]\n",
                "call to map_set(): argument 1 expects map but got list"},
        Refused{"map_get_int_on_a_list",
                "start [ let list l = {1}: kplog(map_get_int(l, \"k\")): ]\n",
                "call to map_get_int(): argument 1 expects map but got list"},
        Refused{"push_on_an_int", "start [ let int n = 5: push(n, 1): kplog(\"after\"): ]\n",
                "call to push(): argument 1 expects list but got int"},
        Refused{"push_on_a_map", "start [ let map m = map_new(): push(m, 1): ]\n",
                "call to push(): argument 1 expects list but got map"},
        Refused{"record_named_none", "rec none [ int x: ]\nstart [ ]\n",
                "'none' is the value of no record and cannot name a record"},
        Refused{"enum_named_none", "enum none [ A: ]\nstart [ ]\n",
                "'none' is the value of no record and cannot name an enum"},
        Refused{"function_named_none", "fn none() -> int [ give 1: ]\nstart [ ]\n",
                "'none' is the value of no record and cannot name a function"},
        Refused{"map_set_on_a_text", "start [ let text t = \"x\": map_set(t, \"k\", 1): ]\n",
                "call to map_set(): argument 1 expects map but got text"}),
    case_name);

}  // namespace
}  // namespace kelpa::test
