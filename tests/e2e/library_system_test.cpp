// Files and folders (file_exists, is_folder, remove_file, rename_file, list_folder,
// make_folder) and other programs (run, run_output), through real programs built both ways.
// The process cases start the program itself again: with arguments it is the child, which
// prints what it received.
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/library_programs.h"

namespace kelpa::test {
namespace {

using Case = ProgramCase;

class Library : public ::testing::TestWithParam<Case> {};

TEST_P(Library, RunsAlikeOptimizedAndNot) {
    const Case& c = GetParam();
    expect_outcome(run_both_ways(c.program), c);
}

INSTANTIATE_TEST_SUITE_P(
    Files, Library,
    ::testing::Values(
        // a file is no folder and a folder no file; make_folder makes the folders above it too
        // and gives 0 for a folder that is there
        Case{"exists_and_folders", R"(start [
  kplog(file_exists("a.txt"), is_folder("a.txt"), file_exists("."), is_folder(".")):
  writefile("a.txt", ""):
  kplog(file_exists("a.txt"), is_folder("a.txt")):
  kplog(make_folder("x/y/z"), make_folder("x/y"), make_folder("x\\y\\z\\"), is_folder("x\\y")):
  kplog(file_exists("x/y"), is_folder("x/y/z"), is_folder("x/q")):
]
)",
             crlf({"0 0 0 1", "1 0", "1 0 0 1", "0 1 0"})},
        // the new name's old file is replaced, the old name is gone; folders move too
        Case{"rename_replaces_the_target", R"(start [
  writefile("old.txt", "new text"):
  writefile("keep.txt", "old text"):
  kplog(rename_file("old.txt", "keep.txt"), file_exists("old.txt"), readfile("keep.txt")):
  make_folder("d1"):
  writefile("d1/f.txt", "in d1"):
  kplog(rename_file("d1", "d2"), is_folder("d1"), readfile("d2/f.txt")):
]
)",
             crlf({"1 0 new text", "1 0 in d1"})},
        // names in byte order (capitals first), folders among them, without . and ..; a
        // separator at the end changes nothing; an empty folder gives an empty list
        Case{"list_folder_sorted", R"(start [
  make_folder("d/sub"):
  make_folder("d/empty"):
  loop n in {"b2", "a10", "Zed", "a9", "a"} [ writefile("d/" + n, n): ]
  kplog(list_folder("d")):
  kplog(list_folder("d/"), list_folder("d\\empty"), len(list_folder("d/empty"))):
  loop n in list_folder("d") [ when file_exists("d/" + n) [ kplog(n, readfile("d/" + n)): ] ]
]
)",
             crlf({"{Zed, a, a10, a9, b2, empty, sub}", "{Zed, a, a10, a9, b2, empty, sub} {} 0",
                   "Zed Zed", "a a", "a10 a10", "a9 a9", "b2 b2"})},
        // 1 when removed, 0 when nothing was there (nor its folder)
        Case{"remove_file_results", R"(start [
  writefile("r.txt", "x"):
  kplog(remove_file("r.txt"), file_exists("r.txt"), remove_file("r.txt"), remove_file("no/r.txt")):
]
)",
             crlf({"1 0 0 0"})},
        // every failure is a runtime error that try catches, naming the path
        Case{"failures_name_the_path", R"(start [
  make_folder("f"):
  writefile("plain.txt", "x"):
  try [ remove_file("f"): ] catch [ kplog(lasterror()): ]
  try [ list_folder("missing"): ] catch [ kplog(lasterror()): ]
  try [ list_folder("plain.txt"): ] catch [ kplog(lasterror()): ]
  try [ rename_file("missing.txt", "m.txt"): ] catch [ kplog(lasterror()): ]
  try [ make_folder("plain.txt"): ] catch [ kplog(lasterror()): ]
  try [ make_folder("plain.txt/under"): ] catch [ kplog(lasterror()): ]
  kplog("after"):
  remove_file("f"):
]
)",
             crlf({"runtime error: cannot remove file: f", "runtime error: cannot list folder: missing",
                   "runtime error: cannot list folder: plain.txt",
                   "runtime error: cannot rename file: missing.txt -> m.txt",
                   "runtime error: cannot make folder: plain.txt",
                   "runtime error: cannot make folder: plain.txt/under", "after"}),
             crlf({"runtime error: cannot remove file: f"}), 1}),
    case_name);

// The child's part of the process cases: with arguments, print each in brackets and end with
// their count as the exit code.
constexpr const char* kChild = R"(
  when argc() > 0 [
    loop i in 0 to argc() - 1 [ kplog("[" + argv(i) + "]"): ]
    quit(argc()):
  ]
  let text me = exedir() + "\\prog.exe":
)";

std::string parent(const std::string& body) {
    return "start [" + std::string(kChild) + body + "]\n";
}

INSTANTIATE_TEST_SUITE_P(
    Processes, Library,
    ::testing::Values(
        // every argument arrives as it was, whatever spaces, quotes and backslashes it holds
        Case{"arguments_arrive_unchanged",
             parent(R"(  kplog(run({me, "a b", "", "x\"y", "c:\\dir\\", "back\\\\\"q", "tab\tx",
                "plain\\path", "\\\\server\\share\\", "end"})):
)"),
             crlf({"[a b]", "[]", "[x\"y]", "[c:\\dir\\]", "[back\\\\\"q]", "[tab\tx]",
                   "[plain\\path]", "[\\\\server\\share\\]", "[end]", "9"})},
        // the child's standard output comes back as a text; ours stays ours
        Case{"output_captured", parent(R"(  let text out = run_output({me, "one", "two words"}):
  kplog(len(out)):
  print(out):
  kplog(run_output({"cmd", "/c", "echo hi there"})):
)"),
             crlf({"20", "[one]", "[two words]", "hi there", ""})},
        // more output than a pipe holds: read while the child writes, nothing lost
        Case{"large_output_does_not_block", R"(start [
  when argc() > 0 [
    let text s = "0123456789":
    loop k in 1 to 7 [ s = s + s: ]
    loop i in 1 to 200 [ kplog(i, s): ]
    quit(0):
  ]
  let text out = run_output({exedir() + "\prog.exe", "child"}):
  kplog(len(out), sub(out, len(out) - 20, len(out) - 2), sub(out, 0, 12)):
]
)",
             crlf({"257092 234567890123456789 1 0123456789"})},
        // programs are found along PATH, their exit codes come back; what cannot start is a
        // runtime error naming it
        Case{"exit_codes_and_missing_programs", parent(R"(  kplog(run({"cmd", "/c", "exit 7"})):
  try [ run({"no_such_program_kp"}): ] catch [ kplog(lasterror()): ]
  try [ run_output({"no such\\program.exe", "x"}): ] catch [ kplog(lasterror()): ]
  try [ run({}): ] catch [ kplog(lasterror()): ]
  run({"no_such_program_kp"}):
)"),
             crlf({"7", "runtime error: cannot run program: no_such_program_kp",
                   "runtime error: cannot run program: no such\\program.exe",
                   "runtime error: run: no program given"}),
             crlf({"runtime error: cannot run program: no_such_program_kp"}), 1}),
    case_name);

}  // namespace
}  // namespace kelpa::test
