// Definite assignment over a routine's lines: one walk top to bottom carries the set of
// variables written so far; a label's set is what every way into it has in common (jumps to it
// and the line above it). A jump back to a label seen earlier can shrink its set, so the walk
// repeats until no label's set changes; then the reads are checked against the sets.
#include "codegen/assigned.h"

#include <cstdint>
#include <unordered_map>

#include "ir/ir.h"

namespace kelpa::codegen {

namespace {

class Bits {
  public:
    Bits(std::size_t n, bool all) : words_((n + 63) / 64, all ? ~std::uint64_t{0} : 0) {}
    void set(std::size_t k) { words_[k / 64] |= std::uint64_t{1} << (k % 64); }
    bool test(std::size_t k) const { return ((words_[k / 64] >> (k % 64)) & 1) != 0; }
    // Keeps only what `other` has too; true when something went.
    bool meet(const Bits& other) {
        bool changed = false;
        for (std::size_t i = 0; i < words_.size(); ++i) {
            std::uint64_t w = words_[i] & other.words_[i];
            changed = changed || w != words_[i];
            words_[i] = w;
        }
        return changed;
    }

  private:
    std::vector<std::uint64_t> words_;
};

}  // namespace

std::vector<std::string_view> read_before_set(const std::vector<std::string_view>& lines,
                                              const std::vector<std::size_t>& body,
                                              const std::vector<std::string_view>& set_at_entry) {
    using ir::Op;
    // The names that only the routine itself writes are the ones that can be unwritten.
    std::unordered_map<std::string_view, std::size_t> names;
    std::unordered_map<std::string_view, std::size_t> labels;
    for (std::size_t i : body) {
        std::string_view line = lines[i];
        switch (ir::op_of(line)) {
            case Op::Decl:
                names.try_emplace(ir::third_word(line), names.size());
                break;
            case Op::Fix:
                names.try_emplace(ir::second_word(line), names.size());
                break;
            case Op::INext:
                if (ir::second_word(line) != "~") {
                    names.try_emplace(ir::second_word(line), names.size());
                }
                break;
            case Op::Label:
                labels.try_emplace(line, labels.size());
                break;
            default:
                break;
        }
    }
    for (std::string_view p : set_at_entry) names.erase(p);
    std::vector<std::string_view> unset;
    if (names.empty()) return unset;

    auto bit = [&](std::string_view name) -> long {
        auto it = names.find(name);
        return it == names.end() ? -1 : static_cast<long>(it->second);
    };
    // Nothing reaches a label yet: its set is everything, which every way in then narrows.
    std::vector<Bits> at_label(labels.size(), Bits(names.size(), true));
    bool changed = true;
    while (changed) {
        changed = false;
        unset.clear();
        std::unordered_map<std::string_view, bool> reported;
        Bits now(names.size(), false);
        bool live = true;  // some way reaches the current line
        auto jump = [&](std::string_view label) {
            auto l = labels.find(label);
            if (l != labels.end() && at_label[l->second].meet(now)) changed = true;
        };
        auto write = [&](std::string_view name) {
            if (long k = bit(name); k >= 0) now.set(static_cast<std::size_t>(k));
        };
        for (std::size_t i : body) {
            std::string_view line = lines[i];
            Op op = ir::op_of(line);
            if (op == Op::Label) {
                Bits& here = at_label[labels.at(line)];
                if (live && here.meet(now)) changed = true;
                now = here;
                live = true;
                continue;
            }
            if (!live) continue;
            switch (op) {
                case Op::Load: {
                    std::string_view name = ir::second_word(line);
                    long k = bit(name);
                    if (k >= 0 && !now.test(static_cast<std::size_t>(k)) &&
                        !reported[name]) {
                        reported[name] = true;
                        unset.push_back(name);
                    }
                    break;
                }
                case Op::Decl:
                    write(ir::third_word(line));
                    break;
                case Op::Store:
                case Op::Fix:
                    write(ir::second_word(line));
                    break;
                case Op::INext:
                    jump(ir::third_word(line));  // the loop ends: no item was written
                    write(ir::second_word(line));
                    break;
                case Op::Jf:
                case Op::Jt:
                case Op::TryPush:
                    jump(ir::second_word(line));
                    break;
                case Op::Jmp:
                    jump(ir::second_word(line));
                    live = false;
                    break;
                case Op::Ret:
                case Op::RetN:
                case Op::Halt:
                    live = false;
                    break;
                default:
                    break;
            }
        }
    }
    return unset;
}

}  // namespace kelpa::codegen
