// Jump sizes against nasm: for whole programs, in both the stack code (IR as kplower writes
// it) and the register code (IR from kpfold), every instruction of the text section takes at
// most the bytes that the code generator's bound allows, and nasm assembles the file without
// a short jump out of range, both in one pass (-O1) and as the build runs it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <sstream>

#include "codegen/jump_sizes.h"
#include "driver/build.h"
#include "platform/files.h"
#include "tests/e2e/harness.h"

namespace kelpa::test {
namespace {

// The bytes nasm's listing gives each source line (line numbers from 1). A line of the
// listing is "number address bytes source"; long instructions continue on lines of the same
// number, and relocated fields stand in brackets.
std::map<int, std::size_t> listed_bytes(const std::string& listing) {
    std::map<int, std::size_t> bytes;
    std::istringstream in(listing);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        int number = 0;
        std::string address, code;
        if (!(fields >> number >> address >> code) || address.size() != 8 ||
            !std::all_of(address.begin(), address.end(),
                         [](unsigned char c) { return std::isxdigit(c); })) {
            continue;
        }
        if (code.starts_with('<')) continue;  // reserved space, not code
        std::size_t digits = 0;
        for (char c : code) {
            if (std::isxdigit(static_cast<unsigned char>(c))) ++digits;
        }
        bytes[number] += digits / 2;
    }
    return bytes;
}

// The instructions of the text section whose bytes exceed their bound, one per line.
std::string overlong(const std::string& assembly, const std::map<int, std::size_t>& bytes) {
    std::string problems;
    std::istringstream in(assembly);
    std::string line;
    bool text_section = false;
    for (int number = 1; std::getline(in, line); ++number) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.starts_with("section ")) text_section = line == "section .text";
        if (!text_section || !line.starts_with("    ")) continue;
        auto it = bytes.find(number);
        std::size_t actual = it == bytes.end() ? 0 : it->second;
        std::string instruction = line.substr(4);
        std::size_t bound = codegen::longest_encoding(instruction);
        if (actual > bound) {
            problems += instruction + ": " + std::to_string(actual) + " bytes, bound " +
                        std::to_string(bound) + "\n";
        }
    }
    return problems;
}

class JumpSizes : public ::testing::TestWithParam<const char*> {};

TEST_P(JumpSizes, EveryInstructionFitsItsBoundAndNasmNeedsOnePass) {
    std::string source = std::string(KELPA_SOURCE_DIR) + "/examples/" + GetParam();
    Workspace ws;
    Outcome lowered = run_tool("kplower", "", {source}, ws.dir().string());
    ASSERT_EQ(lowered.exit_code, 0) << lowered.err;
    std::string ir = ws.write("p.ir", lowered.out);
    Outcome folded = run_tool("kpfold", "", {ir});
    ASSERT_EQ(folded.exit_code, 0) << folded.err;
    std::string opt = ws.write("p_opt.ir", folded.out);
    for (const std::string& input : {ir, opt}) {
        Outcome emitted = run_tool("kpemit", "", {input});
        ASSERT_EQ(emitted.exit_code, 0) << emitted.err;
        std::string assembly = ws.write("p.asm", emitted.out);
        for (std::string option : {std::string("-O1"), std::string(driver::kNasmOptimization)}) {
            Outcome nasm = run_host({"nasm", "-f", "win64", option, assembly, "-o",
                                     ws.path("p.obj"), "-l", ws.path("p.lst")});
            ASSERT_EQ(nasm.exit_code, 0) << input << " " << option << "\n" << nasm.err;
            auto listing = platform::read_file(ws.path("p.lst"));
            ASSERT_TRUE(listing);
            EXPECT_EQ(overlong(emitted.out, listed_bytes(*listing)), "") << input << " " << option;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Examples, JumpSizes,
                         ::testing::Values("03_list.kp", "04_forloop.kp",
                                           "05_objects_functions_trycatch.kp", "06_class_style.kp",
                                           "07_map_float.kp", "08_lines.kp", "demo.kp", "demo2.kp",
                                           "demoweb.kp"),
                         [](const auto& info) {
                             std::string name = info.param;
                             for (char& c : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             }
                             return name;
                         });

}  // namespace
}  // namespace kelpa::test
