// Choosing the variables kept in registers: weighted use counts.
#include "codegen/homes.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>

#include "codegen/emitter.h"
#include "ir/ir.h"

namespace kelpa::codegen {
namespace {

// A use inside n nested loops counts 8^n (n at most 7, so that sums stay far from overflow).
constexpr int kDeepestWeighted = 7;

std::uint64_t weight_at(int depth) {
    return std::uint64_t{1} << (3 * std::min(depth, kDeepestWeighted));
}

// A variable needs a use inside a loop, or many outside, to pay for saving and restoring its
// register.
constexpr std::uint64_t kLeastWeight = 8;

}  // namespace

std::string loop_slot_name(int level, int slot) {
    return cat("~", level, ".", slot);
}

std::vector<std::pair<std::string, std::string>> choose_homes(
    const std::vector<std::string_view>& lines, const std::vector<std::size_t>& body,
    const std::function<HomeClass(std::string_view)>& class_of) {
    // Loop depth of each line: the stretches from a label to a later jump back to it.
    std::unordered_map<std::string_view, std::size_t> label_at;
    std::vector<int> change(body.size() + 1, 0);
    for (std::size_t k = 0; k < body.size(); ++k) {
        std::string_view line = lines[body[k]];
        ir::Op op = ir::op_of(line);
        if (op == ir::Op::Label) {
            label_at.try_emplace(line, k);
        } else if (op == ir::Op::Jmp || op == ir::Op::Jf || op == ir::Op::Jt) {
            auto it = label_at.find(ir::second_word(line));
            if (it != label_at.end()) {
                ++change[it->second];
                --change[k + 1];
            }
        }
    }
    struct Use {
        std::uint64_t weight = 0;
        std::size_t first = 0;  // ties go to the name met first
    };
    NameMap<Use> uses;
    auto add_use = [&](std::string_view name, std::uint64_t weight) {
        auto it = uses.find(name);
        if (it == uses.end()) it = uses.emplace(std::string(name), Use{0, uses.size()}).first;
        it->second.weight += weight;
    };
    std::vector<bool> counted;  // by loop nesting level: a counted loop or a list loop
    int depth = 0;
    for (std::size_t k = 0; k < body.size(); ++k) {
        depth += change[k];
        std::uint64_t weight = weight_at(depth);
        std::string_view line = lines[body[k]];
        switch (ir::op_of(line)) {
            case ir::Op::Load:
            case ir::Op::Store:
            case ir::Op::Fix:
                add_use(ir::second_word(line), weight);
                break;
            case ir::Op::Decl:
                add_use(ir::third_word(line), weight);
                break;
            case ir::Op::Range:
            case ir::Op::Iter:
                counted.push_back(ir::op_of(line) == ir::Op::Range);
                break;
            case ir::Op::IPop:
                if (!counted.empty()) counted.pop_back();
                break;
            case ir::Op::INext: {
                if (ir::second_word(line) != "~") add_use(ir::second_word(line), weight);
                if (counted.empty()) break;
                // A step reads the counter (or index) and writes it back, and reads the end
                // (or count); a counted loop also its step and direction mask. A list loop's
                // items address stays in the frame, where the collector sees it.
                int level = static_cast<int>(counted.size());
                add_use(loop_slot_name(level, 0), 2 * weight);
                add_use(loop_slot_name(level, 1), weight);
                if (counted.back()) {
                    add_use(loop_slot_name(level, 2), weight);
                    add_use(loop_slot_name(level, 3), weight);
                }
                break;
            }
            default:
                break;
        }
    }
    std::vector<std::pair<std::string_view, Use>> ranked;
    for (const auto& [name, use] : uses) {
        if (use.weight >= kLeastWeight) ranked.emplace_back(name, use);
    }
    std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
        if (a.second.weight != b.second.weight) return a.second.weight > b.second.weight;
        return a.second.first < b.second.first;
    });
    std::vector<std::pair<std::string, std::string>> homes;
    std::size_t general = 0;
    std::size_t floats = 0;
    for (const auto& [name, use] : ranked) {
        HomeClass c = name.starts_with("~") ? HomeClass::General : class_of(name);
        switch (c) {
            case HomeClass::General:
                if (general < std::size(kHomeGeneral)) {
                    homes.emplace_back(name, kHomeGeneral[general++]);
                }
                break;
            case HomeClass::Float:
                if (floats < std::size(kHomeFloat)) homes.emplace_back(name, kHomeFloat[floats++]);
                break;
            case HomeClass::Frame:
                break;
        }
    }
    return homes;
}

std::string move_instr(std::string_view dest, std::string_view src) {
    bool dx = is_xmm(dest);
    bool sx = is_xmm(src);
    if (dx && sx) return cat("movapd ", dest, ", ", src);
    if (dx || sx) {
        // One side a float register: its bits move as they are.
        bool memory = !is_register_operand(dx ? src : dest);
        return cat(memory ? "movsd " : "movq ", dest, ", ", src);
    }
    return cat("mov ", dest, ", ", src);
}

void Emitter::plan_homes() {
    planned_homes_.assign(shape_.blocks.size(), {});
    std::vector<bool> used(std::size(kHomeGeneral) + std::size(kHomeFloat), false);
    for (std::size_t index = 0; index < shape_.blocks.size(); ++index) {
        const Block& block = shape_.blocks[index];
        if (!block.is_function) continue;  // the entry body's variables are globals
        NameIndex locals;
        for (std::size_t k = 0; k < block.param_count; ++k) {
            locals.add(ir::third_word(lines_[block.first_param + k]));
        }
        bool keeps_frame = false;
        for (std::size_t i : block.body) {
            std::string_view line = lines_[i];
            switch (ir::op_of(line)) {
                case ir::Op::Decl:
                    locals.add(ir::third_word(line));
                    break;
                case ir::Op::Fix:
                case ir::Op::INext:
                    locals.add(ir::second_word(line));
                    break;
                case ir::Op::Yield:
                case ir::Op::TryPush:
                    keeps_frame = true;
                    break;
                default:
                    break;
            }
        }
        if (keeps_frame) continue;
        auto class_of = [&](std::string_view name) {
            if (locals.find(name) < 0) return HomeClass::Frame;  // a global
            KindId kind = kinds_.variable(index, name);
            // A parameter's argument arrives as the parameter's kind.
            for (std::size_t k = 0; k < block.param_count; ++k) {
                if (ir::third_word(lines_[block.first_param + k]) == name &&
                    kinds_.param(block.name, k) != kind) {
                    return HomeClass::Frame;
                }
            }
            if (kind == kinds::kInt) return HomeClass::General;
            if (kind == kinds::kFloat) return HomeClass::Float;
            return HomeClass::Frame;
        };
        planned_homes_[index] = choose_homes(lines_, block.body, class_of);
        for (const auto& home : planned_homes_[index]) {
            for (std::size_t r = 0; r < used.size(); ++r) {
                std::string_view name = r < std::size(kHomeGeneral)
                                            ? kHomeGeneral[r]
                                            : kHomeFloat[r - std::size(kHomeGeneral)];
                if (home.second == name) used[r] = true;
            }
        }
    }
    homes_in_use_.clear();
    for (std::size_t r = 0; r < used.size(); ++r) {
        if (!used[r]) continue;
        homes_in_use_.emplace_back(r < std::size(kHomeGeneral)
                                       ? kHomeGeneral[r]
                                       : kHomeFloat[r - std::size(kHomeGeneral)]);
    }
}

void Emitter::choose_registers(std::size_t index, bool has_handler) {
    if (has_handler) {
        // An error that resumes this function's handler skips the returns of the routines in
        // between, which would have restored the registers they use: it restores them itself.
        saved_regs_ = homes_in_use_;
        return;
    }
    if (index >= planned_homes_.size()) return;
    for (const auto& [name, reg] : planned_homes_[index]) {
        saved_regs_.push_back(reg);
        homes_.insert_or_assign(name, reg);
    }
}

}  // namespace kelpa::codegen
