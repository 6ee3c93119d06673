// The programs of a REPL session hand their state on from one to the next: each writes the
// values of its globals when it ends (runtime/state.asm), and kpemit translates the next one
// with those values inside, as objects of its data section that its globals point to when its
// `start` block begins.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelpa::codegen {

// What kpemit is told about a REPL session.
struct SessionFiles {
    std::string state;  // the state the session's last program left; none there: a new session
    std::string save;   // where this program writes its own state, as the program names it
};

// A state file as kp_state_save writes it: the globals with their words and descriptors, and
// the memory of the program that wrote it (its data section and its heap), read by address.
class SavedState {
  public:
    // Nothing when the bytes are no complete state.
    static std::optional<SavedState> parse(std::string bytes);

    struct Global {
        std::string name;
        std::uint64_t word;
        std::uint64_t descriptor;
    };
    const std::vector<Global>& globals() const { return globals_; }

    // The word at `address` of the saved memory, or nothing when it saved none there.
    std::optional<std::uint64_t> word(std::uint64_t address) const;
    // Whether `size` bytes at `address` were saved.
    bool holds(std::uint64_t address, std::uint64_t size) const;
    // The NUL-terminated bytes at `address`, or nothing.
    std::optional<std::string> text(std::uint64_t address) const;
    // The kind letter of the descriptor at `address` ("i", "f", "s", "x", "l", "m", "r"), or 0.
    char letter(std::uint64_t address) const;
    // The address that the byte at offset `at` of a descriptor holds (an unaligned word).
    std::uint64_t descriptor_word(std::uint64_t address, std::uint64_t at) const;

  private:
    const unsigned char* at(std::uint64_t address, std::uint64_t size) const;

    std::string bytes_;
    std::vector<Global> globals_;
    std::uint64_t data_lo_ = 0, data_hi_ = 0, heap_lo_ = 0, heap_hi_ = 0, plain_kinds_ = 0;
    std::size_t data_at_ = 0, heap_at_ = 0;  // where the two ranges start in bytes_
};

}  // namespace kelpa::codegen
