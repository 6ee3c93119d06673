// Where the code came from: the table from code addresses to source lines that the report of
// an uncaught runtime error reads (runtime/trace.asm), and the calls that give the errors
// raised by the program's own jumps an address. Written only for IR with "POS" lines.
//
// Layout, all in the text section after the program's routines, which end at kp_user_end
// (return addresses below it are looked up):
//   kp_pos_table   records in ascending order of address, each opened by one byte:
//     255          a routine: dd its offset from kp_user_main, then its name and a 0 byte
//     254          the end of the table
//     0 ... 251    a statement's address, this many bytes after the record before it
//     252, 253     the same with the distance in the dw (252) or dd (253) that follows
//                  then its line: one byte 0 ... 126, the line of the record before it plus
//                  this less 63, or 127 and dd line + (file << 24)
//   kp_file_table  dd name offset from kp_user_main, one per "SOURCE" index
// A statement's distance is written in the fewest bytes that the longest encoding of the
// instructions between can take (jump_sizes.h), so that nasm never meets a distance too
// large for its field. The line of an address is that of the last record at or before it.
#include <charconv>
#include <cstdlib>

#include "codegen/emitter.h"
#include "ir/ir.h"
#include "runtime/runtime.h"

namespace kelpa::codegen {
namespace {

// The file index and line that fit in one table word; larger ones read as unknown (0).
constexpr std::uint32_t kMostFiles = 255;
constexpr std::int64_t kMostLines = (1 << 24) - 1;

// The largest distance and line step that one byte of a record holds, and what a line of
// unknown size counts as: more than any field but a dd holds.
constexpr std::size_t kMostByteDistance = 251;
constexpr std::int64_t kMostLineStep = 63;
constexpr std::size_t kUnknownDistance = std::size_t{1} << 20;

std::int64_t number_of(std::string_view word) {
    std::int64_t n = 0;
    auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), n);
    if (ec != std::errc() || end != word.data() + word.size() || n < 0) return 0;
    return n;
}

// The error entry that a jump instruction ("jz kp_div0", "jae near kp_oob") goes to, or "".
std::string_view error_target(std::string_view text) {
    if (text.empty() || text.front() != 'j') return {};
    std::size_t space = text.rfind(' ');
    if (space == std::string_view::npos) return {};
    std::string_view target = text.substr(space + 1);
    for (const runtime::ErrorEntry& e : runtime::kErrors) {
        if (target == e.label) return target;
    }
    return {};
}

// A general-purpose register's name: rax ... r15.
bool is_register(std::string_view word) {
    static constexpr std::string_view kRegisters[] = {"rax", "rbx", "rcx", "rdx", "rsi",
                                                      "rdi", "rbp", "r8",  "r9",  "r10",
                                                      "r11", "r12", "r13", "r14", "r15"};
    for (std::string_view r : kRegisters) {
        if (word == r) return true;
    }
    return false;
}

}  // namespace

void Emitter::note_source(std::string_view line) {
    std::int64_t index = number_of(ir::second_word(line));
    if (index <= 0 && ir::second_word(line) != "0") return;
    if (index > static_cast<std::int64_t>(kMostFiles)) return;
    std::string_view rest = ir::rest_of_line(line);
    std::size_t space = rest.find(' ');
    std::string_view name = space == std::string_view::npos ? "" : rest.substr(space + 1);
    auto at = static_cast<std::size_t>(index);
    if (source_names_.size() <= at) source_names_.resize(at + 1);
    source_names_[at] = name;
}

void Emitter::note_position(std::string_view line) {
    std::int64_t number = number_of(ir::second_word(line));
    std::int64_t file = number_of(ir::third_word(line));
    pos_line_ = number > kMostLines ? 0 : number;
    pos_file_ = file > static_cast<std::int64_t>(kMostFiles) ? 0 : static_cast<std::uint32_t>(file);
    // A file without a "SOURCE" line still gets a (nameless) row of the file table.
    if (source_names_.size() <= pos_file_) source_names_.resize(pos_file_ + 1);
}

std::string Emitter::placed_instruction(std::string text) {
    if (!positions_) return text;
    if (std::string_view entry = error_target(text); !entry.empty()) {
        std::string target(entry);
        // An index tested in line against a list's count ("cmp r11, [rdx]"): the index and
        // the count are the error's details, noted by a routine for that pair of registers.
        std::string_view test = last_instruction_;
        if (entry == "kp_oob" && test.starts_with("cmp ") && test.ends_with("]")) {
            std::size_t comma = test.find(", [");
            std::string_view index =
                comma == std::string_view::npos ? "" : test.substr(4, comma - 4);
            std::string_view list = comma == std::string_view::npos
                                        ? ""
                                        : test.substr(comma + 3, test.size() - comma - 4);
            if (is_register(index) && is_register(list)) {
                target = cat("kp_oob_", index, "_", list);
                index_notes_.emplace(target, std::pair(std::string(index), std::string(list)));
            }
        }
        last_instruction_.clear();
        // One call per error, line and file in a routine serves all its jumps.
        std::string label;
        for (const ErrorSite& site : error_sites_) {
            if (site.entry == target && site.line == pos_line_ && site.file == pos_file_) {
                label = site.label;
            }
        }
        if (label.empty()) {
            label = cat("..@e", position_labels_++);
            error_sites_.push_back({label, target, pos_line_, pos_file_});
        }
        // The call stands in this routine: the jump's size is chosen with the others'.
        return cat(text.substr(0, text.find(' ') + 1), label);
    }
    // Only a comparison is looked at again (above), so only one is kept.
    if (text.starts_with("cmp ")) {
        last_instruction_ = text;
    } else {
        last_instruction_.clear();
    }
    if (text.starts_with("call ") && (pos_line_ != entry_line_ || pos_file_ != entry_file_)) {
        // A label of this form leaves nasm's local labels (".cg3") to the routine's label.
        std::string label = cat("..@p", position_labels_++);
        routine_.push_back({cat(label, ":"), false});
        position_entries_.push_back({label, {}, pos_line_, pos_file_, 0});
        entry_line_ = pos_line_;
        entry_file_ = pos_file_;
    }
    return text;
}

void Emitter::note_routine(std::string_view label, std::string_view name) {
    pos_line_ = 0;
    pos_file_ = 0;
    entry_line_ = -1;
    if (!positions_) return;
    routine_entries_ = position_entries_.size();
    position_entries_.push_back({std::string(label), std::string(name), 0, 0, 0});
}

void Emitter::place_error_sites() {
    for (const ErrorSite& site : error_sites_) {
        routine_.push_back({cat(site.label, ":"), false});
        position_entries_.push_back({site.label, {}, site.line, site.file, 0});
        routine_.push_back({cat("call ", site.entry), true});
    }
    error_sites_.clear();
    // The next routine starts with an entry of its own.
    entry_line_ = -1;
}

void Emitter::measure_position_distances() {
    // The routine's records are the last ones, in the order their labels stand in its lines.
    std::size_t next = routine_entries_;
    std::size_t since = 0;
    for (const AsmLine& line : routine_) {
        if (line.instruction) {
            since += line.size;  // size_jumps measured it
            continue;
        }
        std::string_view text = line.text;
        if (!text.ends_with(':')) {
            since += kUnknownDistance;  // no instruction nor label: its size is unknown
            continue;
        }
        text.remove_suffix(1);
        if (next < position_entries_.size() && text == position_entries_[next].label) {
            position_entries_[next++].distance = since;
            since = 0;
        }
    }
}

void Emitter::emit_position_tables() {
    emit_line("kp_user_end:");
    emit_line("kp_pos_table:");
    std::string_view previous = "kp_user_main";
    std::int64_t word = 0;  // line + (file << 24) of the last statement's record
    for (const PositionEntry& e : position_entries_) {
        if (!e.routine.empty()) {
            emit_plain("db 255");
            emit_plain(cat("dd ", e.label, " - kp_user_main"));
            emit_plain(cat("db ", db_operands(ir::encode_text(e.routine))));
            previous = e.label;
            continue;
        }
        std::string distance = cat(e.label, " - ", previous);
        if (e.distance <= kMostByteDistance) {
            emit_plain(cat("db ", distance));
        } else if (e.distance <= 0xFFFF) {
            emit_plain("db 252");
            emit_plain(cat("dw ", distance));
        } else {
            emit_plain("db 253");
            emit_plain(cat("dd ", distance));
        }
        std::int64_t next = e.line + (static_cast<std::int64_t>(e.file) << 24);
        if (e.file == (word >> 24) && std::abs(next - word) <= kMostLineStep) {
            emit_plain(cat("db ", next - word + kMostLineStep));
        } else {
            emit_plain("db 127");
            emit_plain(cat("dd ", next));
        }
        word = next;
        previous = e.label;
    }
    emit_plain("db 254");
    emit_line("kp_file_table:");
    for (std::size_t i = 0; i < source_names_.size(); ++i) {
        emit_plain(cat("dd kp_file_name", i, " - kp_user_main"));
    }
    for (std::size_t i = 0; i < source_names_.size(); ++i) {
        emit_line(cat("kp_file_name", i, ": db ", db_operands(ir::encode_text(source_names_[i]))));
    }
    // The routines that note an index and a list's count from registers, then raise the
    // index error (kp_oob_noted, runtime/errors.asm).
    for (const auto& [label, registers] : index_notes_) {
        emit_line(cat(label, ":"));
        emit_plain(cat("mov [err_detail_a], ", registers.first));
        emit_plain(cat("mov rax, [", registers.second, "]"));
        emit_plain("mov [err_detail_b], rax");
        emit_plain("jmp near kp_oob_noted");
    }
    emit_line("align 16");
}

void Emitter::emit_uncaught(std::string_view entry, std::string_view message) {
    // The details that the raising routines of some errors leave (runtime/errors.asm).
    constexpr std::pair<std::string_view, int> kDetails[] = {
        {"kp_oob", 1}, {"kp_badnum", 2}, {"kp_nofile", 3}, {"kp_nokey", 4}};
    int kind = 0;
    for (const auto& [label, k] : kDetails) {
        if (label == entry) kind = k;
    }
    // rsp and rbp are still where the error was raised: the report reads the stack from there.
    emit_line(cat(".noh: lea rcx, [", message, "]"));
    emit_plain(cat("mov edx, ", kind));
    emit_plain("jmp near kp_err_report");
}

}  // namespace kelpa::codegen
