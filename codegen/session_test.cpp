// A REPL session's state carried into the next program: the saved values are written as heap
// templates in the form the new program's kinds ask for.
#include "codegen/session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>

#include "codegen/codegen.h"
#include "platform/files.h"

namespace kelpa::codegen {
namespace {

// A state file as kp_state_save writes it, built from words and bytes at addresses.
struct StateFile {
    static constexpr std::uint64_t kData = 0x1000, kHeap = 0x10000, kPlain = 0x3000;
    std::string data = std::string(0x100, '\0');
    std::string heap = std::string(0x100, '\0');
    std::vector<std::uint64_t> rows;  // name, word, descriptor per global

    void put(std::uint64_t address, std::string_view bytes) {
        std::string& range = address >= kHeap ? heap : data;
        auto offset = static_cast<std::ptrdiff_t>(address - (address >= kHeap ? kHeap : kData));
        std::copy(bytes.begin(), bytes.end(), range.begin() + offset);
    }
    static std::string word(std::uint64_t w) {
        std::string bytes(8, '\0');
        for (std::size_t i = 0; i < 8; ++i) bytes[i] = static_cast<char>(w >> (8 * i));
        return bytes;
    }
    void words(std::uint64_t address, std::initializer_list<std::uint64_t> ws) {
        for (std::uint64_t w : ws) {
            put(address, word(w));
            address += 8;
        }
    }
    void global(std::uint64_t name, std::uint64_t value, std::uint64_t descriptor) {
        rows.insert(rows.end(), {name, value, descriptor});
    }
    std::string bytes() const {
        std::string out = "KPSTATE1";
        for (std::uint64_t w : {kData, kData + data.size(), kHeap, kHeap + heap.size(), kPlain,
                                static_cast<std::uint64_t>(rows.size() / 3)}) {
            out += word(w);
        }
        for (std::uint64_t w : rows) out += word(w);
        return out + data + heap;
    }
};

std::string emit_with(const std::string& ir, const std::string& state) {
    std::string path = (std::filesystem::temp_directory_path() /
                        ("session_test_" + std::to_string(::testing::UnitTest::GetInstance()
                                                              ->random_seed()) +
                         ".state"))
                           .string();
    EXPECT_TRUE(platform::write_file(path, state));
    std::ostringstream out;
    auto error = emit_program(ir, out, SessionFiles{path, "Z:/saved"});
    std::filesystem::remove(path);
    EXPECT_FALSE(error) << *error;
    return out.str();
}

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

// Two variables hold one list of ints; the new line pushes a text through one of them. The
// list is written once, its items boxed, and both variables get the one copy.
TEST(Session, SharedListIsWrittenOnceInTheNewKind) {
    StateFile s;
    s.put(0x1000, std::string("l").append(StateFile::word(StateFile::kPlain)));  // list of ints
    s.put(0x1010, std::string("xs\0ys\0", 6));
    s.words(0x10000, {2, 4, 0x10020});
    s.words(0x10020, {7, 8});
    s.global(0x1010, 0x10000, 0x1000);
    s.global(0x1013, 0x10000, 0x1000);
    std::string ir =
        "LIST 0\nDECL list xs 0\nLIST 0\nDECL list ys 0\nmain\nLOAD ys\nSTR a\nCALL push 2\n"
        "POP\nHALT\nend\n";
    std::string asm_text = emit_with(ir, s.bytes());
    EXPECT_EQ(count(asm_text, "    dq 2, 4, kp_ss_"), 1u) << asm_text;
    // Each item a box of an int: the descriptor's label, then the number.
    EXPECT_EQ(count(asm_text, ", 0x0000000000000007\r\n"), 1u);
    EXPECT_EQ(count(asm_text, ", 0x0000000000000008\r\n"), 1u);
    std::size_t load = asm_text.find("call kp_state_load");
    ASSERT_NE(load, std::string::npos);
    std::string after = asm_text.substr(load, 200);
    EXPECT_NE(after.find("mov rax, [kp_ss_0]\r\n    mov [kp_g_xs], rax\r\n"
                         "    mov rax, [kp_ss_0]\r\n    mov [kp_g_ys], rax"),
              std::string::npos)
        << after;
    // The state is saved where the block ends, and the table lists both variables.
    EXPECT_NE(asm_text.find("call kp_state_save"), std::string::npos);
    EXPECT_NE(asm_text.find("kp_state_globals: dq 2"), std::string::npos);
}

// A record that refers to itself stays one template whose field names it; a state cut short
// (the program that wrote it was stopped) is no state: the program starts empty.
TEST(Session, CyclesStayAndCutStatesAreRefused) {
    StateFile s;
    // Record N [ int v: N n: ], its name and the names of its fields
    std::string record = "r";
    using Words = std::initializer_list<std::uint64_t>;
    for (std::uint64_t w : Words{0x1040, 2, 0x1042, StateFile::kPlain, 0x1044, 0x1000}) {
        record += StateFile::word(w);
    }
    s.put(0x1000, record);
    s.put(0x1040, std::string("N\0v\0n\0", 6));
    s.put(0x1050, std::string("a\0", 2));
    s.words(0x10000, {5, 0x10000});
    s.global(0x1050, 0x10000, 0x1000);
    std::string ir = "REC N\nRFIELD int v\nRFIELD N n\nCONST 0\nDECL N a 0\nmain\nHALT\nend\n";
    std::string asm_text = emit_with(ir, s.bytes());
    const std::string fields = "    dq 0x0000000000000005, ";
    std::size_t at = asm_text.find(fields + "kp_ss_");
    ASSERT_NE(at, std::string::npos) << asm_text;
    at += fields.size();
    std::string self = asm_text.substr(at, asm_text.find('\r', at) - at);
    EXPECT_NE(asm_text.find(self + ": dq 0\r\n    dq 0x0000000000000005, " + self + "\r\n"),
              std::string::npos)
        << asm_text;
    EXPECT_NE(asm_text.find("    dq " + self + "+16\r\n"), std::string::npos);

    std::string cut = s.bytes();
    cut.pop_back();
    std::string empty = emit_with(ir, cut);
    EXPECT_EQ(empty.find("call kp_state_load"), std::string::npos);
    EXPECT_NE(empty.find("kp_state_objects: dq 0"), std::string::npos);
}

}  // namespace
}  // namespace kelpa::codegen
