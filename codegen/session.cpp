// A REPL session's state, carried into the program of its next line. The saved values are read
// by their descriptors; before the kinds are scanned, their kinds join the places they arrive in
// (so that a list of ints that a new line pushes texts onto becomes a list of boxes); after the
// scan every saved object is written into the data section in the form the new kinds ask for.
// An object keeps one copy per kind it is read as: objects reached twice stay shared, cycles
// stay cycles.
#include "codegen/session.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <tuple>

#include "codegen/emitter.h"
#include "ir/ir.h"
#include "platform/files.h"
#include "runtime/runtime.h"

namespace kelpa::codegen {
namespace {

constexpr std::string_view kMagic = "KPSTATE1";
constexpr std::size_t kHeaderWords = 7;
constexpr std::size_t kRowWords = 3;

std::uint64_t load_word(const unsigned char* p) {
    std::uint64_t w = 0;
    for (int i = 7; i >= 0; --i) w = (w << 8) | p[i];
    return w;
}

std::string hex(std::uint64_t word) {
    constexpr char kDigits[] = "0123456789abcdef";
    std::string out = "0x";
    for (int shift = 60; shift >= 0; shift -= 4) out += kDigits[(word >> shift) & 15];
    return out;
}

}  // namespace

std::optional<SavedState> SavedState::parse(std::string bytes) {
    SavedState s;
    if (bytes.size() < kHeaderWords * 8 || bytes.compare(0, kMagic.size(), kMagic) != 0) {
        return std::nullopt;
    }
    s.bytes_ = std::move(bytes);
    auto header = [&s](std::size_t k) {
        return load_word(reinterpret_cast<const unsigned char*>(s.bytes_.data()) + 8 * k);
    };
    s.data_lo_ = header(1);
    s.data_hi_ = header(2);
    s.heap_lo_ = header(3);
    s.heap_hi_ = header(4);
    s.plain_kinds_ = header(5);
    std::uint64_t count = header(6);
    if (s.data_hi_ < s.data_lo_ || s.heap_hi_ < s.heap_lo_ || count > s.bytes_.size() / 24) {
        return std::nullopt;
    }
    s.data_at_ = 8 * (kHeaderWords + kRowWords * count);
    s.heap_at_ = s.data_at_ + (s.data_hi_ - s.data_lo_);
    if (s.heap_at_ < s.data_at_ || s.bytes_.size() != s.heap_at_ + (s.heap_hi_ - s.heap_lo_)) {
        return std::nullopt;  // cut short: the program that wrote it did not finish
    }
    for (std::size_t g = 0; g < count; ++g) {
        std::size_t row = kHeaderWords + kRowWords * g;
        std::optional<std::string> name = s.text(header(row));
        if (!name) return std::nullopt;
        s.globals_.push_back({std::move(*name), header(row + 1), header(row + 2)});
    }
    return s;
}

const unsigned char* SavedState::at(std::uint64_t address, std::uint64_t size) const {
    auto base = reinterpret_cast<const unsigned char*>(bytes_.data());
    if (address >= data_lo_ && address <= data_hi_ && size <= data_hi_ - address) {
        return base + data_at_ + (address - data_lo_);
    }
    if (address >= heap_lo_ && address <= heap_hi_ && size <= heap_hi_ - address) {
        return base + heap_at_ + (address - heap_lo_);
    }
    return nullptr;
}

bool SavedState::holds(std::uint64_t address, std::uint64_t size) const {
    return at(address, size) != nullptr;
}

std::optional<std::uint64_t> SavedState::word(std::uint64_t address) const {
    const unsigned char* p = at(address, 8);
    if (p == nullptr) return std::nullopt;
    return load_word(p);
}

std::optional<std::string> SavedState::text(std::uint64_t address) const {
    const unsigned char* p = at(address, 1);
    if (p == nullptr) return std::nullopt;
    // A text lies wholly in one range: it ends at its NUL or at the range's end.
    std::uint64_t end = address < data_hi_ && address >= data_lo_ ? data_hi_ : heap_hi_;
    auto n = static_cast<std::size_t>(end - address);
    const void* nul = std::memchr(p, 0, n);
    if (nul == nullptr) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(p),
                       static_cast<const unsigned char*>(nul) - p);
}

char SavedState::letter(std::uint64_t address) const {
    if (address >= plain_kinds_ && address < plain_kinds_ + 3) {
        return "ifs"[address - plain_kinds_];
    }
    const unsigned char* p = at(address, 1);
    return p == nullptr ? 0 : static_cast<char>(*p);
}

std::uint64_t SavedState::descriptor_word(std::uint64_t address, std::uint64_t at) const {
    const unsigned char* p = this->at(address + at, 8);
    return p == nullptr ? 0 : load_word(p);
}

// The carrying of one session's state into the program being translated.
struct SessionCarry {
    SessionFiles files;
    std::optional<SavedState> saved;
    std::vector<std::string> lines;         // the data section's objects and table
    std::map<std::pair<std::uint64_t, KindId>, std::string> made;  // object, kind -> label
    struct Job {
        std::uint64_t address;
        std::uint64_t descriptor;
        KindId kind;
        std::string label;
    };
    std::deque<Job> jobs;
    std::vector<std::pair<std::string, std::uint64_t>> maps;  // label, capacity: to index
    std::vector<std::string> objects;  // the table kp_state_load copies by: template, size
    std::vector<std::string> refs;     // template words that name another template
    std::size_t labels = 0;

    std::string fresh() { return cat("kp_ss_", labels++); }
    bool is_object(const std::string& operand) const { return operand.starts_with("kp_ss_"); }

    // The template of one heap object: a word that will hold the address of its copy, then its
    // words, sixteen to a line.
    void block(const std::string& label, const std::vector<std::string>& words) {
        lines.push_back(label + ": dq 0");
        for (std::size_t i = 0; i < words.size(); i += 16) {
            std::string line = "    dq ";
            for (std::size_t k = i; k < words.size() && k < i + 16; ++k) {
                line += (k > i ? ", " : "") + words[k];
                if (is_object(words[k])) refs.push_back(cat("    dq ", label, "+", 8 + 8 * k));
            }
            lines.push_back(std::move(line));
        }
        objects.push_back(cat("    dq ", label, ", ", 8 * words.size()));
    }
};

void Emitter::set_session(SessionFiles files) {
    session_ = std::make_shared<SessionCarry>();
    session_->files = std::move(files);
}

void Emitter::carry_session_kinds() {
    SessionCarry& s = *session_;
    std::optional<std::string> bytes = platform::read_file(s.files.state);
    if (bytes) s.saved = SavedState::parse(std::move(*bytes));
    if (!s.saved) return;
    const SavedState& saved = *s.saved;
    std::vector<CarriedNode>& nodes = shape_.carried_nodes;
    std::vector<CarriedFlow>& flows = shape_.carried_flows;
    std::map<char, int> plain;             // kind letter -> its node
    std::map<std::uint64_t, int> objects;  // address -> its node
    // The flows of plain values already made: a list of many numbers needs one.
    std::set<std::tuple<int, int, int, std::string_view, std::size_t, bool>> plain_flows;
    struct Reach {
        std::uint64_t word;
        std::uint64_t descriptor;
        CarriedFlow into;
    };
    std::vector<Reach> work;
    for (const SavedState::Global& g : saved.globals()) {
        if (globals_.find(g.name) < 0) continue;
        CarriedFlow into;
        into.name = g.name;
        work.push_back({g.word, g.descriptor, into});
    }
    while (!work.empty()) {
        Reach r = std::move(work.back());
        work.pop_back();
        char letter = saved.letter(r.descriptor);
        if (letter == 'x') {
            // A box: the value inside reaches the place, which holds several kinds.
            r.into.boxed = true;
            auto inner = saved.word(r.word);
            auto value = saved.word(r.word + 8);
            if (inner && value) work.push_back({*value, *inner, r.into});
            continue;
        }
        bool object = (letter == 'l' || letter == 'm' || letter == 'r') && saved.holds(r.word, 8);
        std::string_view record;
        if (letter == 'r' && object) {
            std::optional<std::string> name = saved.text(saved.descriptor_word(r.descriptor, 1));
            auto known = name ? shape_.records.find(*name) : shape_.records.end();
            if (known == shape_.records.end()) {
                object = false;  // a record this program does not declare: nothing reads it
            } else {
                record = known->first;
            }
        }
        if (!object) {
            char kind = letter == 'f' || letter == 's' ? letter : 'i';
            auto [it, added] = plain.try_emplace(kind, static_cast<int>(nodes.size()));
            if (added) {
                nodes.push_back({kind == 'f'   ? Base::Float
                                 : kind == 's' ? Base::Text
                                               : Base::Int,
                                 {}});
            }
            if (!plain_flows
                     .emplace(it->second, static_cast<int>(r.into.into), r.into.owner,
                              r.into.name, r.into.field, r.into.boxed)
                     .second) {
                continue;
            }
            r.into.from = it->second;
            flows.push_back(r.into);
            continue;
        }
        auto [it, added] = objects.try_emplace(r.word, static_cast<int>(nodes.size()));
        r.into.from = it->second;
        flows.push_back(r.into);
        if (!added) continue;
        int node = it->second;
        if (letter == 'r') {
            nodes.push_back({Base::Record, record});
            std::uint64_t fields = saved.descriptor_word(r.descriptor, 9);
            for (std::uint64_t f = 0; f < fields && saved.holds(r.word + 8 * f, 8); ++f) {
                CarriedFlow into;
                into.into = CarriedFlow::Into::Field;
                into.name = record;
                into.field = f;
                work.push_back({*saved.word(r.word + 8 * f),
                                saved.descriptor_word(r.descriptor, 25 + 16 * f), into});
            }
            continue;
        }
        bool map = letter == 'm';
        nodes.push_back({map ? Base::Map : Base::List, {}});
        std::uint64_t count = saved.word(r.word).value_or(0);
        std::uint64_t items = saved.word(r.word + (map ? 24 : 16)).value_or(0);
        std::uint64_t item_kind = saved.descriptor_word(r.descriptor, 1);
        CarriedFlow into;
        into.into = map ? CarriedFlow::Into::Values : CarriedFlow::Into::Items;
        into.owner = node;
        for (std::uint64_t i = 0; i < count && saved.holds(items + 8 * i, 8); ++i) {
            work.push_back({*saved.word(items + 8 * i), item_kind, into});
        }
    }
}

// The kind of this program that a saved descriptor stands for.
static KindId kind_of(Emitter& e, ProgramKinds& kinds, SessionCarry& s, std::uint64_t d) {
    const SavedState& saved = *s.saved;
    switch (saved.letter(d)) {
        case 'f': return kinds::kFloat;
        case 's': return kinds::kText;
        case 'x': return kinds::kMixed;
        case 'l':
        case 'm':
            return kinds.table().intern({saved.letter(d) == 'l' ? Base::List : Base::Map,
                                         kind_of(e, kinds, s, saved.descriptor_word(d, 1)), ""});
        case 'r': {
            std::optional<std::string> name = saved.text(saved.descriptor_word(d, 1));
            if (name && e.record(*name) != nullptr) {
                return kinds.table().intern({Base::Record, 0, *name});
            }
            return kinds::kInt;
        }
        default: return kinds::kInt;
    }
}

// The operand (a number or a label) that gives a saved word of descriptor `d` to a place of
// kind `kind`: a value entering a mixed place is boxed; objects are queued to be written.
std::string Emitter::session_operand(std::uint64_t word, std::uint64_t d, KindId kind) {
    SessionCarry& s = *session_;
    const SavedState& saved = *s.saved;
    char letter = saved.letter(d);
    if (base(kind) == Base::Mixed && letter != 'x') {
        KindId own = kind_of(*this, kinds_, s, d);
        if (own == kinds::kMixed) return hex(word);
        std::string label = s.fresh();
        s.block(label, {descriptor(own), session_operand(word, d, own)});
        return label;
    }
    if (letter == 'x' && base(kind) != Base::Mixed) {
        // A place that held boxes now holds one kind: the word inside.
        auto inner = saved.word(word);
        auto value = saved.word(word + 8);
        return inner && value ? session_operand(*value, *inner, kind) : hex(0);
    }
    if (letter == 's') {
        std::optional<std::string> text = saved.text(word);
        return intern_text(ir::encode_text(text.value_or("")));
    }
    if (letter == 'i' && base(kind) == Base::Float) {
        double d_value = static_cast<double>(static_cast<std::int64_t>(word));
        std::uint64_t bits = 0;
        std::memcpy(&bits, &d_value, 8);
        return hex(bits);
    }
    bool object = letter == 'x' || letter == 'l' || letter == 'm' || letter == 'r';
    // none, an unset record, and anything that lies outside the saved memory stay as they are
    if (!object || !saved.holds(word, 8)) return hex(word);
    auto [it, added] = s.made.try_emplace({word, kind}, "");
    if (added) {
        it->second = s.fresh();
        s.jobs.push_back({word, d, kind, it->second});
    }
    return it->second;
}

// Writes one queued object: its words as this program's kinds ask for them.
void Emitter::session_object(std::uint64_t address, std::uint64_t d, KindId kind,
                             const std::string& label) {
    SessionCarry& s = *session_;
    const SavedState& saved = *s.saved;
    auto word = [&saved](std::uint64_t a) { return saved.word(a).value_or(0); };
    std::vector<std::string> header;
    switch (saved.letter(d)) {
        case 'x': {
            std::uint64_t inner = word(address);
            KindId own = kind_of(*this, kinds_, s, inner);
            header = {descriptor(own), session_operand(word(address + 8), inner, own)};
            break;
        }
        case 'l':
        case 'm': {
            bool map = saved.letter(d) == 'm';
            if (base(kind) != (map ? Base::Map : Base::List)) break;
            std::uint64_t count = word(address);
            std::uint64_t capacity = std::max<std::uint64_t>(count, map ? 8 : 4);
            std::uint64_t item_kind = saved.descriptor_word(d, 1);
            std::vector<std::string> values, keys;
            std::uint64_t items = word(address + (map ? 24 : 16));
            std::uint64_t key_block = word(address + 16);
            for (std::uint64_t i = 0; i < count; ++i) {
                values.push_back(session_operand(word(items + 8 * i), item_kind, element(kind)));
                if (map) {
                    keys.push_back(intern_text(ir::encode_text(saved.text(word(key_block + 8 * i)).value_or(""))));
                }
            }
            values.resize(capacity, "0");
            keys.resize(map ? capacity : 0, "0");
            std::string values_label = s.fresh();
            if (map) {
                std::string keys_label = s.fresh();
                header = {std::to_string(count), std::to_string(capacity), keys_label,
                          values_label, "0", "0"};
                s.block(keys_label, keys);
                s.maps.emplace_back(label, capacity);
            } else {
                header = {std::to_string(count), std::to_string(capacity), values_label};
            }
            s.block(values_label, values);
            break;
        }
        case 'r': {
            if (base(kind) != Base::Record) break;
            const std::string& name = kinds_.table()[kind].record;
            const RecordFields* r = record(name);
            std::uint64_t saved_fields = saved.descriptor_word(d, 9);
            std::size_t n = r == nullptr ? 0 : r->types.size();
            for (std::size_t f = 0; f < n; ++f) {
                header.push_back(f < saved_fields
                                     ? session_operand(word(address + 8 * f),
                                                       saved.descriptor_word(d, 25 + 16 * f),
                                                       kinds_.field(name, f))
                                     : "0");
            }
            if (header.empty()) header.push_back("0");
            break;
        }
        default: break;
    }
    if (header.empty()) header.push_back("0");
    s.block(label, header);
}

void Emitter::emit_session_load() {
    SessionCarry& s = *session_;
    needs_values_runtime_ = true;  // kp_state_save names the runtime's own descriptors
    // Values that register code keeps at hand must not outlive the stores below.
    flush();
    rdx_holds_.clear();
    // The table kp_state_save reads; made here, while the runtime's parts are still chosen.
    s.lines.push_back(cat("kp_state_globals: dq ", globals_.size()));
    for (const std::string& name : globals_.names()) {
        s.lines.push_back(cat("    dq ", intern_text(name), ", kp_g_", name, ", ",
                              descriptor(kinds_.variable(0, name))));
    }
    if (!s.saved) return;
    std::vector<std::pair<std::string, std::string>> stores;  // global, operand
    for (const SavedState::Global& g : s.saved->globals()) {
        if (globals_.find(g.name) < 0) continue;
        KindId kind = kinds_.variable(0, g.name);
        char letter = s.saved->letter(g.descriptor);
        // A name declared again with another type starts from that type's default.
        Base b = base(kind);
        bool fits = b == Base::Mixed || letter == 'x' ||
                    (letter == 'i' && (b == Base::Int || b == Base::Float)) ||
                    (letter == 'f' && b == Base::Float) || (letter == 's' && b == Base::Text) ||
                    (letter == 'l' && b == Base::List) || (letter == 'm' && b == Base::Map) ||
                    (letter == 'r' && b == Base::Record);
        if (!fits) continue;
        stores.emplace_back(g.name, session_operand(g.word, g.descriptor, kind));
    }
    while (!s.jobs.empty()) {
        SessionCarry::Job job = std::move(s.jobs.front());
        s.jobs.pop_front();
        session_object(job.address, job.descriptor, job.kind, job.label);
    }
    // Lists and records live in the heap, where the code that uses them checks they are: the
    // templates are copied there, and a template's first word then holds its copy.
    emit_instr("call kp_state_load");
    for (const auto& [name, operand] : stores) {
        emit_instr(s.is_object(operand)   ? cat("mov rax, [", operand, "]")
                   : operand.starts_with("0x") ? cat("mov rax, ", operand)
                                               : cat("lea rax, [", operand, "]"));
        emit_instr(cat("mov [kp_g_", name, "], rax"));
    }
    // A map finds its keys through a hash index, which is made anew for each.
    for (const auto& [label, capacity] : s.maps) {
        emit_instr(cat("mov rcx, [", label, "]"));
        emit_instr(cat("mov edx, ", capacity));
        emit_instr("call kp_map_index");
    }
}

void Emitter::emit_session_save() {
    flush();
    emit_instr(cat("lea rcx, [", intern_text(ir::encode_text(session_->files.save)), "]"));
    emit_instr("call kp_state_save");
}

void Emitter::emit_session_data() {
    SessionCarry& s = *session_;
    emit_line("align 8");
    for (const std::string& line : s.lines) emit_line(line);
    emit_line(cat("kp_state_objects: dq ", s.objects.size()));
    for (const std::string& line : s.objects) emit_line(line);
    emit_line(cat("kp_state_refs: dq ", s.refs.size()));
    for (const std::string& line : s.refs) emit_line(line);
}

}  // namespace kelpa::codegen
