// Reading and writing IR text.
#include "ir/ir.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace kelpa::ir {
namespace {

// The op table. One line beyond the plain stack machine's ops:
//   "OPT"  only as the first line of a file; the optimizer writes it. It changes no line's
//          meaning. It tells the code generator that it may keep the values of the evaluation
//          stack in registers between lines, take constants, variables and fields as operands,
//          compare straight into conditional jumps, divide by constants with shifts, and read
//          parameters where the caller put them. A file without it is translated line by line
//          on the hardware stack.
//   "POS" line file and "SOURCE" index path: where the following lines came from in the
//          source, for the reports of runtime errors. They produce no code and change no
//          line's meaning; a file without them is translated the same.
constexpr std::array<OpInfo, 50> kOps = {{
    {Op::Const, "CONST", 1},     {Op::ConstF, "CONSTF", 1},   {Op::Str, "STR", 1},
    {Op::Load, "LOAD", 1},       {Op::Store, "STORE", 1},     {Op::Decl, "DECL", 3},
    {Op::Fix, "FIX", 1},         {Op::Pop, "POP", 0},         {Op::Dup, "DUP", 0},
    {Op::Neg, "NEG", 0},         {Op::Not, "NOT", 0},         {Op::Bool, "BOOL", 0},
    {Op::ToStr, "TOSTR", 0},     {Op::Bin, "BIN", 1},         {Op::Index, "INDEX", 0},
    {Op::SetIdx, "SETIDX", 0},   {Op::List, "LIST", 1},       {Op::Map, "MAP", 1},
    {Op::Jmp, "JMP", 1, 1},      {Op::Jf, "JF", 1, 1},        {Op::Jt, "JT", 1, 1},
    {Op::Range, "RANGE", 0},     {Op::Iter, "ITER", 0},       {Op::INext, "INEXT", 2, 2},
    {Op::IPop, "IPOP", 0},       {Op::TryPush, "TRYPUSH", 1, 1}, {Op::TryPop, "TRYPOP", 0},
    {Op::Rec, "REC", 2},         {Op::RField, "RFIELD", 2},   {Op::Enum, "ENUM", 2},
    {Op::EVariant, "EVARIANT", 1}, {Op::New, "NEW", 1},       {Op::FGet, "FGET", 2},
    {Op::FSet, "FSET", 2},       {Op::Log, "LOG", 2},         {Op::Call, "CALL", 2},
    {Op::Ret, "RET", 0},         {Op::RetN, "RETN", 0},       {Op::Halt, "HALT", 0},
    {Op::Spawn, "SPAWN", 1},     {Op::Yield, "YIELD", 0},     {Op::Opt, "OPT", 0},
    {Op::Pos, "POS", 2},         {Op::Source, "SOURCE", 2},
    {Op::Fn, "fn", 2},
    {Op::Param, "param", 2},     {Op::End, "end", 0},         {Op::Main, "main", 0},
    {Op::Label, ".L", 0},        {Op::Unknown, "", 0},
}};

// The text after the n-th space (n from 1) up to the next space or the end; empty when the
// line has fewer than n spaces.
std::string_view word_after_space(std::string_view line, int n) {
    std::size_t start = 0;
    for (int i = 0; i < n; ++i) {
        std::size_t space = line.find(' ', start);
        if (space == std::string_view::npos) return {};
        start = space + 1;
    }
    std::size_t end = line.find(' ', start);
    return line.substr(start, end == std::string_view::npos ? line.size() - start : end - start);
}

}  // namespace

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    lines.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
    for_each_line(text, [&](std::string_view piece) { lines.push_back(piece); });
    return lines;
}

std::string_view first_word(std::string_view line) { return line.substr(0, line.find(' ')); }
std::string_view second_word(std::string_view line) { return word_after_space(line, 1); }
std::string_view third_word(std::string_view line) { return word_after_space(line, 2); }

std::string_view rest_of_line(std::string_view line) {
    std::size_t space = line.find(' ');
    return space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
}

Op op_of(std::string_view line) {
    // Every tool looks up the op of every line, often several times over, so the op word is
    // read without a search for the space and looked up in a small open-addressed table keyed
    // by the word as a number. The first entry of a word wins, as when the table is read in
    // order.
    struct Entry {
        std::uint64_t key;  // 0: a free slot
        std::size_t size;   // a NUL byte adds nothing to the key: the lengths must agree too
        Op op;
    };
    constexpr std::size_t kSlots = 256;
    auto slot_of = [](std::uint64_t key) {
        return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 56);
    };
    static const std::array<Entry, kSlots> by_key = [&] {
        std::array<Entry, kSlots> table{};
        for (const OpInfo& info : kOps) {
            if (info.op == Op::Label || info.op == Op::Unknown) continue;
            std::uint64_t key = word_key(info.word);
            std::size_t i = slot_of(key);
            while (table[i].key != 0 && table[i].key != key) i = (i + 1) % kSlots;
            if (table[i].key == 0) table[i] = {key, info.word.size(), info.op};
        }
        return table;
    }();
    // The op word: up to the first space; no op word is longer than eight bytes.
    std::uint64_t key = 0;
    std::size_t n = 0;
    while (n < line.size() && line[n] != ' ') {
        if (n == 8) return line.starts_with(".L") ? Op::Label : Op::Unknown;
        key |= std::uint64_t{static_cast<unsigned char>(line[n])} << (8 * n);
        ++n;
    }
    if (key != 0) {
        for (std::size_t i = slot_of(key); by_key[i].key != 0; i = (i + 1) % kSlots) {
            if (by_key[i].key == key) return by_key[i].size == n ? by_key[i].op : Op::Unknown;
        }
    }
    if (line.starts_with(".L")) return Op::Label;
    return Op::Unknown;
}

const OpInfo& op_info(Op op) {
    static const std::array<const OpInfo*, 256> by_op = [] {
        std::array<const OpInfo*, 256> table{};
        for (const OpInfo& info : kOps) {
            auto& entry = table[static_cast<std::uint8_t>(info.op)];
            if (entry == nullptr) entry = &info;
        }
        return table;
    }();
    const OpInfo* info = by_op[static_cast<std::uint8_t>(op)];
    return info != nullptr ? *info : kOps.back();
}

std::optional<std::string> line_problem(std::string_view line) {
    const OpInfo& info = op_info(op_of(line));
    if (info.label_operand == 0) return std::nullopt;
    std::string_view label = info.label_operand == 1 ? second_word(line) : third_word(line);
    if (label.starts_with(".L")) return std::nullopt;
    std::string problem = "\"";
    problem += info.word;
    problem += "\" needs a label (\".L\" and a number) as operand ";
    problem += std::to_string(info.label_operand);
    return problem;
}

namespace detail {
int escape_at(std::string_view s, std::size_t i, char* byte) {
    if (i + 1 >= s.size() || s[i] != '\\' || s[i + 1] != '\\') return 0;
    char next = i + 2 < s.size() ? s[i + 2] : '\0';
    switch (next) {
        case 'n': *byte = '\n'; return 3;
        case 'r': *byte = '\r'; return 3;
        case 't': *byte = '\t'; return 3;
        case '"': *byte = '"'; return 3;
        case '\\':
            *byte = '\\';
            // Four characters: the fourth is consumed without being looked at.
            return i + 4 <= s.size() ? 4 : 3;
        default: *byte = '\\'; return 2;
    }
}
}  // namespace detail

std::string decode_text(std::string_view operand) {
    std::string bytes;
    bytes.reserve(operand.size());
    scan_text(operand, [&](std::string_view piece, bool) { bytes += piece; });
    return bytes;
}

std::string encode_text(std::string_view bytes) {
    std::string operand;
    operand.reserve(bytes.size());
    for (char c : bytes) {
        switch (c) {
            case '\n': operand += "\\\\n"; break;
            case '\r': operand += "\\\\r"; break;
            case '\t': operand += "\\\\t"; break;
            case '\\': operand += "\\\\\\\\"; break;
            default: operand += c;
        }
    }
    return operand;
}

std::optional<std::int64_t> parse_count(std::string_view word) {
    bool negative = !word.empty() && word[0] == '-';
    if (negative) word.remove_prefix(1);
    if (word.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : word) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (negative) value = 0 - value;
    return static_cast<std::int64_t>(value);
}

void write_line(std::ostream& out, std::string_view line) {
    out.write(line.data(), static_cast<std::streamsize>(line.size()));
    out.write("\r\n", 2);
}

}  // namespace kelpa::ir
