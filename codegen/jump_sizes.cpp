// Jump sizes: upper bounds of instruction lengths, and the choice of "short" or "near" for
// every jump to a label of a routine.
#include "codegen/jump_sizes.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <iterator>
#include <optional>
#include <tuple>
#include <unordered_map>

#include "ir/ir.h"

namespace kelpa::codegen {
namespace {

// The most bytes any x86-64 instruction takes.
constexpr std::size_t kLongestInstruction = 15;
// What a line of unknown meaning counts as: more than any short jump can pass.
constexpr std::size_t kUnknownLine = 1 << 20;

constexpr std::size_t kShortJump = 2;
constexpr std::size_t kNearJmp = 5;
constexpr std::size_t kNearJcc = 6;

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// The first word of `s` (up to a blank) and the rest after it.
std::pair<std::string_view, std::string_view> split_word(std::string_view s) {
    s = trim(s);
    std::size_t blank = 0;
    while (blank < s.size() && !is_blank(s[blank])) ++blank;
    if (blank == s.size()) return {s, {}};
    return {s.substr(0, blank), trim(s.substr(blank + 1))};
}

// The tables of words below are searched by integer comparisons (every line of a large program
// passes through here). No name in them holds a NUL byte.
using ir::word_key;

template <std::size_t N>
constexpr std::array<std::uint64_t, N> keys_of(const std::string_view (&words)[N]) {
    std::array<std::uint64_t, N> keys{};
    for (std::size_t i = 0; i < N; ++i) keys[i] = word_key(words[i]);
    return keys;
}

template <std::size_t N>
bool in_table(const std::array<std::uint64_t, N>& keys, std::string_view w) {
    std::uint64_t key = word_key(w);
    if (key == 0) return false;
    for (std::uint64_t k : keys) {
        if (k == key) return true;
    }
    return false;
}

constexpr std::string_view kRegisterNames[] = {
    "rax",  "rbx",  "rcx",  "rdx",  "rsi",   "rdi",   "rbp",   "rsp",   "eax",   "ebx",
    "ecx",  "edx",  "esi",  "edi",  "ebp",   "esp",   "ax",    "bx",    "cx",    "dx",
    "si",   "di",   "bp",   "sp",   "al",    "bl",    "cl",    "dl",    "sil",   "dil",
    "bpl",  "spl",  "ah",   "bh",   "ch",    "dh",    "r8",    "r9",    "r10",   "r11",
    "r12",  "r13",  "r14",  "r15",  "xmm0",  "xmm1",  "xmm2",  "xmm3",  "xmm4",  "xmm5",
    "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15",
    "r8d",  "r9d",  "r10d", "r11d", "r12d",  "r13d",  "r14d",  "r15d",  "r8b",   "r9b",
    "r10b", "r11b", "r12b", "r13b", "r14b",  "r15b",  "r8w",   "r9w",   "r10w",  "r11w",
    "r12w", "r13w", "r14w", "r15w"};
constexpr auto kRegisters = keys_of(kRegisterNames);

bool is_register(std::string_view w) {
    return in_table(kRegisters, w);
}

bool is_16_bit_register(std::string_view w) {
    static constexpr std::string_view kNames[] = {"ax",   "bx",   "cx",   "dx",   "si",  "di",
                                                  "bp",   "sp",   "r8w",  "r9w",  "r10w", "r11w",
                                                  "r12w", "r13w", "r14w", "r15w"};
    static constexpr auto kKeys = keys_of(kNames);
    return in_table(kKeys, w);
}

// Integer instructions whose opcode (under the REX prefix) is at most two bytes and needs no
// legacy prefix of its own. The rest (floating point, SSE and anything not listed) count with
// the longest opcode there is.
bool is_integer_mnemonic(std::string_view m) {
    static constexpr std::string_view kPlain[] = {
        "mov",   "add",    "sub",  "cmp", "test", "and",   "or",    "xor",   "lea",
        "inc",   "dec",    "neg",  "not", "imul", "mul",   "idiv",  "div",   "shl",
        "shr",   "sar",    "sal",  "rol", "ror",  "cqo",   "cdq",   "cdqe",  "movzx",
        "movsx", "movsxd", "xchg", "adc", "sbb",  "bt",    "bts",   "btr",   "leave",
        "push",  "pop",    "call", "jmp", "nop",  "stosb", "stosq", "movsb", "movsq"};
    static constexpr auto kKeys = keys_of(kPlain);
    if (in_table(kKeys, m)) return true;
    // cmovcc and setcc: 0F and one opcode byte.
    return m.starts_with("cmov") || (m.starts_with("set") && m.size() <= 6);
}

// An operand without the size and distance words before it.
std::string_view bare_operand(std::string_view operand) {
    static constexpr std::string_view kWords[] = {"byte",  "word",  "dword", "qword",  "tword",
                                                  "oword", "short", "near",  "strict", "rel"};
    static constexpr auto kKeys = keys_of(kWords);
    while (true) {
        auto [word, rest] = split_word(operand);
        if (rest.empty() || !in_table(kKeys, word)) return trim(operand);
        operand = rest;
    }
}

// The operands of an instruction, split at the commas outside brackets and quotes. An
// instruction has at most a few; more than kMostOperands count as one unknown operand list.
constexpr std::size_t kMostOperands = 4;
struct Operands {
    std::array<std::string_view, kMostOperands> items;
    std::size_t count = 0;
    bool too_many = false;
    std::size_t size() const { return count; }
    bool empty() const { return count == 0; }
    std::string_view operator[](std::size_t i) const { return items[i]; }
    const std::string_view* begin() const { return items.data(); }
    const std::string_view* end() const { return items.data() + count; }
    void push_back(std::string_view s) {
        if (count == kMostOperands) {
            too_many = true;
            return;
        }
        items[count++] = s;
    }
};

Operands operands_of(std::string_view rest) {
    Operands operands;
    if (trim(rest).empty()) return operands;
    int depth = 0;
    char quote = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        char c = rest[i];
        if (quote != 0) {
            if (c == quote) quote = 0;
        } else if (c == '\'' || c == '"' || c == '`') {
            quote = c;
        } else if (c == '[') {
            ++depth;
        } else if (c == ']') {
            --depth;
        } else if (c == ',' && depth == 0) {
            operands.push_back(trim(rest.substr(start, i - start)));
            start = i + 1;
        }
    }
    operands.push_back(trim(rest.substr(start)));
    return operands;
}

std::optional<std::int64_t> number(std::string_view w) {
    std::int64_t n = 0;
    auto [end, error] = std::from_chars(w.data(), w.data() + w.size(), n);
    if (error != std::errc() || end != w.data() + w.size()) return std::nullopt;
    return n;
}

// The bytes a memory operand adds beyond the opcode and ModRM byte: a SIB byte and the
// displacement, one byte when the address is registers and a small number, else four; a
// segment override one more.
std::size_t memory_bytes(std::string_view operand) {
    std::size_t open = operand.find('[');
    std::size_t close = operand.rfind(']');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
        return 1 + 4 + 1;
    }
    std::string_view inside = operand.substr(open + 1, close - open - 1);
    std::size_t extra = inside.find(':') != std::string_view::npos ? 1 : 0;
    std::int64_t displacement = 0;
    bool small = true;  // registers and numbers only
    bool base = false;  // a register that is not scaled: without one the displacement is four bytes
    bool negative = false;
    for (std::size_t i = 0;;) {
        std::size_t end = i;
        while (end < inside.size() && inside[end] != '+' && inside[end] != '-') ++end;
        if (end == inside.size()) end = std::string_view::npos;
        std::string_view term =
            trim(inside.substr(i, end == std::string_view::npos ? end : end - i));
        if (term.empty()) {
            small = small && i == 0 && end != std::string_view::npos;  // only a leading sign
        } else if (is_register(trim(term.substr(0, term.find('*'))))) {
            small = small && !negative;
            if (term.find('*') == std::string_view::npos) base = true;
        } else if (auto n = number(term); n && *n <= (1 << 20)) {
            displacement += negative ? -*n : *n;
        } else {
            small = false;  // a label or an expression: a full displacement
        }
        if (end == std::string_view::npos) break;
        negative = inside[end] == '-';
        i = end + 1;
    }
    bool disp8 = small && base && displacement >= -128 && displacement <= 127;
    return 1 + (disp8 ? 1 : 4) + extra;
}

}  // namespace

std::size_t longest_encoding(std::string_view text) {
    auto [mnemonic, rest] = split_word(text);
    std::size_t prefixes = 0;
    while (mnemonic == "rep" || mnemonic == "repe" || mnemonic == "repz" || mnemonic == "repne" ||
           mnemonic == "repnz" || mnemonic == "lock") {
        ++prefixes;
        std::tie(mnemonic, rest) = split_word(rest);
    }
    static constexpr std::string_view kData[] = {"db",   "dw",   "dd",    "dq",    "dt",
                                                 "do",   "dy",   "times", "align", "alignb",
                                                 "resb", "resw", "resd",  "resq",  "incbin"};
    static constexpr auto kDataKeys = keys_of(kData);
    if (in_table(kDataKeys, mnemonic)) {
        return kUnknownLine;  // data, not an instruction
    }
    Operands operands = operands_of(rest);
    if (operands.too_many) return kLongestInstruction;
    bool to_label = operands.size() == 1 && operands[0].find('[') == std::string_view::npos &&
                    !is_register(bare_operand(operands[0]));
    if (mnemonic.starts_with('j') && to_label) {
        if (split_word(operands[0]).first == "short") return kShortJump;
        return mnemonic == "jmp" ? kNearJmp : kNearJcc;
    }
    if (mnemonic == "call" && to_label) return 5;
    if (mnemonic == "ret") return operands.empty() ? 1 : 3;
    if ((mnemonic == "push" || mnemonic == "pop") && operands.size() == 1 &&
        is_register(bare_operand(operands[0]))) {
        return 2;
    }
    // Integer instructions take REX, at most two opcode bytes and ModRM, and a 66 prefix only
    // for a 16-bit operand; any other instruction a legacy prefix, REX, up to three opcode
    // bytes and ModRM. Then come the memory operand's bytes and an immediate of up to four
    // bytes, except for "mov" of an immediate into a register: ten bytes in all.
    bool integer = is_integer_mnemonic(mnemonic);
    std::size_t bytes = prefixes + (integer ? 1 + 2 + 1 : 1 + 1 + 3 + 1);
    bool immediate = false;
    bool sixteen_bits = false;
    for (std::string_view operand : operands) {
        std::string_view bare = bare_operand(operand);
        if (operand.starts_with("word ") || is_16_bit_register(bare)) sixteen_bits = true;
        if (operand.find('[') != std::string_view::npos) {
            bytes += memory_bytes(operand);
        } else if (!is_register(bare)) {
            immediate = true;
        }
    }
    if (integer && sixteen_bits) ++bytes;
    if (immediate) {
        // nasm -O1 keeps the full 64-bit immediate whatever the number; -Ox may pick a shorter
        // form, never a longer one, so the bound holds for both.
        if (mnemonic == "mov" && operands.size() == 2 && is_register(bare_operand(operands[0]))) {
            return std::max<std::size_t>(bytes, 10);
        }
        bytes += 4;
    }
    return std::min(bytes, kLongestInstruction);
}

namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// A jump whose size is to be chosen: its line and the line of the label it goes to.
struct Jump {
    std::size_t line;
    std::size_t target;  // the line defining its label, or kNone when not in the routine
    bool is_short = false;
};

// The label a column-0 line defines ("name:"), or "" when it is something else.
std::string_view defined_label(std::string_view text) {
    if (text.size() < 2 || text.back() != ':') return {};
    std::string_view name = text.substr(0, text.size() - 1);
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '_' || c == '.' || c == '$' || c == '@' || c == '?' || c == '#' || c == '~';
        if (!ok) return {};
    }
    return name;
}

}  // namespace

void size_jumps(std::vector<AsmLine>& lines) {
    std::vector<std::size_t> sizes(lines.size(), 0);
    std::unordered_map<std::string_view, std::size_t> labels;  // kNone: defined twice
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].instruction) {
            sizes[i] = longest_encoding(lines[i].text);
            continue;
        }
        std::string_view name = defined_label(lines[i].text);
        if (name.empty()) {
            sizes[i] = kUnknownLine;
            continue;
        }
        auto [it, added] = labels.emplace(name, i);
        if (!added) it->second = kNone;
    }
    std::vector<Jump> jumps;
    std::vector<std::string_view> targets;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!lines[i].instruction || !lines[i].text.starts_with('j')) continue;
        Operands operands = operands_of(split_word(lines[i].text).second);
        if (operands.size() != 1 || operands[0].find('[') != std::string_view::npos) continue;
        std::string_view first = split_word(operands[0]).first;
        if (is_register(operands[0]) || first == "short" || first == "near" || first == "strict") {
            continue;  // through a register, or sized already
        }
        auto it = labels.find(operands[0]);
        jumps.push_back({i, it == labels.end() ? kNone : it->second});
        targets.push_back(operands[0]);
    }
    // Every jump starts near; one that is within reach even so becomes short, which only
    // brings the others' targets nearer, so a few rounds find nearly all short ones.
    std::vector<std::size_t> start(lines.size() + 1, 0);
    for (int round = 0; round < 4; ++round) {
        for (std::size_t i = 0; i < lines.size(); ++i) start[i + 1] = start[i] + sizes[i];
        bool changed = false;
        for (Jump& j : jumps) {
            if (j.is_short || j.target == kNone) continue;
            // The most bytes between the end of the short jump and its target.
            bool within = j.target > j.line ? start[j.target] - start[j.line + 1] <= 127
                                            : start[j.line] - start[j.target] + kShortJump <= 128;
            if (!within) continue;
            j.is_short = true;
            sizes[j.line] = kShortJump;
            changed = true;
        }
        if (!changed) break;
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].instruction) lines[i].size = sizes[i];
    }
    for (std::size_t k = 0; k < jumps.size(); ++k) {
        std::string& text = lines[jumps[k].line].text;
        std::string_view mnemonic = split_word(text).first;
        text = std::string(mnemonic) + (jumps[k].is_short ? " short " : " near ") +
               std::string(targets[k]);
    }
}

}  // namespace kelpa::codegen
