// Builds at the same time: programs of the same name from different folders, built and run by
// several kelpa and kelpac at once with one TEMP, never see each other's files.
#include <gtest/gtest.h>

#include "tests/e2e/driver_toolbox.h"

namespace kelpa::test {
namespace {

constexpr int kBuilds = 3;
constexpr int kRounds = 3;

// Each folder's main.kp prints its own folder's letter, so a run that built or ran another
// folder's program shows it.
TEST(KelpaConcurrent, SameNameFromThreeFoldersAtOnce) {
    Toolbox box(FrontEnd::Real);
    const std::string letters = "abc";
    for (int i = 0; i < kBuilds; ++i) {
        std::string letter(1, letters[static_cast<std::size_t>(i)]);
        box.write(letter + "/main.kp", "start [\n    kplog(\"from " + letter +
                                           "\", argv(0)):\n    quit(" + std::to_string(10 + i) +
                                           "):\n]\n");
    }
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Every other round one of the three is kelpac, which writes main.exe beside its source.
        std::vector<platform::Process> running;
        for (int i = 0; i < kBuilds; ++i) {
            std::string letter(1, letters[static_cast<std::size_t>(i)]);
            bool kelpac = round % 2 == 1 && i == 0;
            platform::Command c;
            c.argv = {box.tools() + (kelpac ? "/kelpac" : "/kelpa")};
            if (!kelpac) c.argv.insert(c.argv.end(), {"main.kp", "arg " + letter});
            c.in = platform::Stream::from_text(kelpac ? "main.kp\n" : "");
            c.out = platform::Stream::file(box.work(letter + ".out"));
            c.err = platform::Stream::file(box.work(letter + ".err"));
            c.env = {{"TEMP", box.temp()}, {"WINEDEBUG", "-all"}};
            c.cwd = box.work(letter);
            std::string error;
            auto p = platform::Process::start(c, &error);
            ASSERT_TRUE(p.has_value()) << error;
            running.push_back(std::move(*p));
        }
        for (int i = 0; i < kBuilds; ++i) {
            std::string letter(1, letters[static_cast<std::size_t>(i)]);
            bool kelpac = round % 2 == 1 && i == 0;
            int code = running[static_cast<std::size_t>(i)].wait();
            std::string out = platform::read_file(box.work(letter + ".out")).value_or("");
            std::string err = platform::read_file(box.work(letter + ".err")).value_or("");
            if (kelpac) {
                EXPECT_EQ(code, 0) << out << err;
                Outcome run = run_exe(box.work(letter + "/main.exe"), {"arg " + letter});
                EXPECT_EQ(run.out, "from " + letter + " arg " + letter + "\r\n");
                std::filesystem::remove(box.work(letter + "/main.exe"));
            } else {
                EXPECT_EQ(out, "from " + letter + " arg " + letter + "\r\n") << err;
                EXPECT_EQ(err, "");
                EXPECT_EQ(code, 10 + i);
            }
        }
    }
    EXPECT_EQ(build_files(box), std::vector<std::string>{});
}

}  // namespace
}  // namespace kelpa::test
