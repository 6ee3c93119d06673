// The REPL with the real checker and IR generator, for what a user types beyond single
// statements and expressions.
#include <gtest/gtest.h>

#include "tests/e2e/driver_toolbox.h"

namespace kelpa::test {
namespace {

// A `use` line brings a library's functions into the session: it goes in front of the
// `start` block, where functions may stand, and stays for later lines until .clear.
TEST(QaRepl, UseLinesBringInLibraries) {
    Toolbox box(FrontEnd::Real);
    box.write("mylib.kp", "fn twice(int x) -> int [ give x * 2: ]\n");
    Outcome r =
        box.kelpa({}, "use \"mylib.kp\":\ntwice(21)\nlet int q = \"x\":\n.clear\ntwice(1)\n");
    EXPECT_NE(r.out.find("=> 42\r\n"), std::string::npos) << r.out;
    // Diagnostics keep the session's line numbers: the new line is line 3.
    EXPECT_NE(r.err.find("[err] [type error] line 3: let q: declared int but initializer is "
                         "text near :\r\n"),
              std::string::npos)
        << r.err;
    // After .clear the library is gone: twice is an unknown function again.
    EXPECT_NE(r.err.find("call to twice(): no function, record or built-in has this name"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.exit_code, 0);
}

}  // namespace
}  // namespace kelpa::test
