// The state of one kpemit run and the translation routines that share it. The driver part
// (tables, fixed text, pools, data) is in emitter.cpp; values and stack ops in values.cpp;
// control flow, functions, calls, loops and handlers in control.cpp; built-ins and printing in
// builtins.cpp; the kinds of values in kinds.cpp. The runtime routines, including those for
// boxes and generic printing, are assembly source in runtime/.
//
// Design note: the generated code is a stack machine on the hardware stack. Before any code is
// written, the whole program is scanned for the kinds of its values (kinds.h); for every value
// on that stack the emitter then knows its kind and picks integer, float, text or generic
// instructions from it. Kinds follow the IR text top to bottom, not its jumps.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "codegen/appends.h"
#include "codegen/jump_sizes.h"
#include "codegen/kinds.h"
#include "codegen/session.h"

namespace kelpa::codegen {

// Concatenates texts and numbers into one string.
template <class... Parts>
std::string cat(const Parts&... parts) {
    std::string s;
    auto add = [&s](const auto& p) {
        if constexpr (std::is_arithmetic_v<std::decay_t<decltype(p)>>) {
            s += std::to_string(p);
        } else {
            s += p;
        }
    };
    (add(parts), ...);
    return s;
}

// The condition code of a comparison operator ("l", "ae", ...); every text that is no
// comparison acts as "==". Unsigned conditions serve float comparisons.
std::string_view condition_code(std::string_view op, bool unsigned_flags);

// Ends the translation with a runtime error message; thrown by the emitter and caught by
// emit_program, which turns it into its result.
struct Stop {
    std::string message;
};

struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
template <class T>
using NameMap = std::unordered_map<std::string, T, StringHash, std::equal_to<>>;

// Names in order of first insertion, with their positions found in constant time.
class NameIndex {
  public:
    // The position of the name, or -1.
    long find(std::string_view name) const {
        auto it = positions_.find(name);
        return it == positions_.end() ? -1 : static_cast<long>(it->second);
    }
    // Appends the name unless present; returns its position.
    std::size_t add(std::string_view name) {
        auto [it, inserted] = positions_.try_emplace(std::string(name), names_.size());
        if (inserted) names_.emplace_back(name);
        return it->second;
    }
    const std::vector<std::string>& names() const { return names_; }
    std::size_t size() const { return names_.size(); }
    void clear() {
        names_.clear();
        positions_.clear();
    }

  private:
    std::vector<std::string> names_;
    NameMap<std::size_t> positions_;
};

// The fields of one record name, in "RFIELD" order (several "REC" lines of one name add up).
struct RecordFields {
    std::vector<std::string> types;
    NameMap<std::size_t> first_index;  // field name -> position of its first row
};

// A value of the evaluation stack that register code keeps off the hardware stack: a
// constant, a memory operand (a variable or a float constant), or a register.
struct Pending {
    enum class Where : std::uint8_t { Imm, Mem, Reg, XReg };
    Where where = Where::Imm;
    std::int64_t imm = 0;
    std::string text;  // the memory operand or the register's name
    std::string var;   // the variable a memory operand reads; empty for a constant
};

struct OpenLoop {
    bool counted;  // "RANGE" (true) or "ITER"
    // A counted loop whose end and step are constants that cannot carry the counter past the
    // largest or smallest int needs no guard against that.
    bool guarded;
};

struct SessionCarry;

class Emitter {
  public:
    explicit Emitter(std::ostream& out) : out_(out) {}
    // The program is one line of a REPL session: it starts from the state the session's last
    // program left and saves its own at its end (session.h).
    void set_session(SessionFiles files);
    void run(std::string_view ir_text);
    // After a stop: writes the lines of the routine that was being written, so that the
    // output so far is all there.
    void write_unfinished_routine() {
        if (in_routine_) end_routine();
    }
    // Hands the lines written so far to the stream (they are gathered in large pieces first).
    void flush_output();

    // Output writers: an instruction indented by four spaces, or a line at column 0.
    // A built text (cat's result) is moved into the routine's lines, not copied.
    void emit_instr(std::string&& text);
    void emit_instr(std::string_view text) { emit_instr(std::string(text)); }
    void emit_instr(const char* text) { emit_instr(std::string(text)); }
    void emit_plain(std::string_view text);  // an instruction that no position concerns
    void emit_line(std::string_view text);

    std::string intern_text(std::string_view text);
    std::string intern_float(std::string_view literal);
    std::string fresh_label();

    // The evaluation stack's kinds.
    void push_code(KindId k) { type_stack_.push_back(k); }
    KindId pop_code();
    KindId peek_code() const;
    // The kind of the entry `depth` places below the top (0 is the top); Int past the bottom.
    KindId code_below(std::size_t depth) const;
    // Pops n kinds and returns them, the deepest first.
    std::vector<KindId> pop_codes(std::int64_t n);
    // Pushes the kind the scan found for the current line's value.
    void push_result() { push_code(kinds_.pushed(line_index_)); }
    Base base(KindId k) const { return kinds_.table().base(k); }
    KindId element(KindId k) const { return kinds_.table().element(k); }

    // Variables.
    std::string var_operand(std::string_view name) const;

    // Values crossing into places. A value of kind `from` at `depth` words below the top of the
    // hardware stack goes where values of kind `to` live: it is boxed for a mixed place,
    // converted for a float place that gets an int, else left as it is. A place declared float
    // (`float_place`) that is mixed gets an int as a boxed float, as the declaration says.
    void fit_value(KindId from, KindId to, std::size_t depth, bool float_place = false);
    // A list a built-in made (result code "ls" or "l"), in rax: its items are boxed when the
    // scan found boxes in the places it reaches.
    void box_made_items(std::string_view result);
    // abs, min or max with an argument of several kinds (its arguments on the stack, as
    // many as `args`): pushes the box of the result.
    void mixed_numeric(std::string_view name, const std::vector<KindId>& args);
    void box_at(std::size_t depth, KindId from);
    // A boxed value at `depth` used as a plain word: its word replaces the box.
    void unbox_at(std::size_t depth);
    // The label of the data describing a kind to the runtime's generic routines.
    std::string descriptor(KindId k);

    // Records: the fields of a record name (nullptr when it declares none).
    const RecordFields* record(std::string_view name) const;
    // The byte offset of a field and its type word ("int" when the record has no such field).
    std::int64_t field_offset(std::string_view record, std::string_view field) const;
    std::string field_type(std::string_view record, std::string_view field) const;
    // The record whose field a "FGET"/"FSET" means: the named one when it declares the field;
    // else the record type of the value (its code) when that declares it; else the only record
    // that declares a field of that name; else the named one (offset 0, type "int").
    std::string_view resolve_record(std::string_view named, KindId value,
                                    std::string_view field) const;

    // A count operand as a number; stops with the not-a-number error when it is none or is
    // negative (no op can pop a negative number of values).
    static std::int64_t count_operand(std::string_view word);

  private:
    // emitter.cpp
    void prescan();
    void register_global(std::string_view name);
    void emit_header();
    // The routines' lines: the entry body first, then each function block.
    void find_blocks();
    void emit_main(const Block& block);
    void emit_function(const Block& block);
    void reset_block();
    void end_block_safely();
    // A routine's lines are held until its end, when its jumps get their sizes (jump_sizes.h).
    void begin_routine();
    void end_routine();
    // Writes runtime assembly source: comments and blank lines dropped, each `text` replaced by
    // that text's pool label, {last_pooled_text} by the label of the last pooled text.
    void emit_runtime_source(std::string_view source);
    // The routine block and the error entries.
    void emit_runtime();
    void emit_data();
    std::string db_operands(std::string_view text) const;

    // session.cpp: the state of a REPL session, carried in and saved.
    void carry_session_kinds();  // before the scan: the saved values' kinds join their places
    void emit_session_load();    // where the `start` block begins: the globals take their values
    void emit_session_save();    // at its end: the state is written
    void emit_session_data();    // the saved objects and the table of globals
    std::string session_operand(std::uint64_t word, std::uint64_t descriptor, KindId kind);
    void session_object(std::uint64_t address, std::uint64_t descriptor, KindId kind,
                        const std::string& label);
    std::shared_ptr<SessionCarry> session_;  // none outside a session

    // Dispatch of one IR line to the routines below.
    void translate_op(std::string_view line);
    // Translates every line of a block body in order.
    void translate_body(const std::vector<std::size_t>& body);

    // registers.cpp: register code for files the optimizer wrote. The top values of the
    // evaluation stack wait in `pending_` (above the hardware stack, bottom first) until an op
    // needs them; an op without register code first writes them to the hardware stack and is
    // then translated as usual.
    bool translate_fast(std::string_view line);
    bool translate_line_fast(std::string_view line);
    // The register holding a record's address for a field: its own, or rdx.
    std::string record_base(const Pending& base, KindId kind);
    void flush();                        // every pending value onto the hardware stack
    void flush_front();                  // the deepest pending value onto it
    bool ensure_pending(std::size_t n);  // the top n values pending (popped into registers)
    Pending take();                      // removes the top pending value and its kind
    KindId pending_kind(std::size_t from_top) const;
    // A register of the class that no pending value holds and `keep` does not name, or "".
    std::string free_reg(bool xmm, const std::vector<std::string>& keep) const;
    // The same, sending the deepest pending values down until one is free.
    std::string alloc_reg(bool xmm, const std::vector<std::string>& keep = {});
    bool reg_busy(std::string_view reg, const std::vector<std::string>& keep) const;
    void load_into(std::string_view reg, const Pending& p, KindId kind);
    std::string int_operand(const Pending& p, bool allow_mem = true);
    std::string float_operand(const Pending& p, KindId kind, std::string_view scratch = "xmm7");
    void push_reg(std::string_view reg, bool xmm, KindId kind);
    void write_to(std::string_view dest, const Pending& value, KindId from, KindId to);
    void free_var_reads(std::string_view name, const std::vector<std::string>& keep);
    // The next line of the body when it is a "JF"/"JT" that a comparison can jump by itself.
    std::string_view next_branch() const;
    // The next lines compare the value this line makes with 0 by "==" or "!=", and nothing
    // else reads it.
    bool remainder_only_tested() const;
    bool fast_bin(std::string_view op);
    bool fast_int_bin(std::string_view op);
    bool fast_float_bin(std::string_view op);
    bool fast_compare(const std::string& left, const std::string& right, std::string_view cc,
                      bool is_float);
    bool fast_unary(std::string_view op);
    bool fast_store(std::string_view name);
    // A store into a register variable of a value just computed from it, in one instruction.
    bool compute_in_place(std::string_view home, std::string_view scratch);
    // Sets the flags for the truth of a value that is not a constant (zero flag: false).
    void test_truth(const Pending& p);
    bool fast_jump(std::string_view op, std::string_view label);
    bool fast_field(std::string_view line, bool set);
    std::string list_item(const Pending& list, const Pending& index, KindId list_kind);
    bool fast_index();
    bool fast_setidx();
    bool fast_return();

    // homes.cpp: in register code, the int-like and float variables of each function that live
    // in callee-saved registers, chosen for the whole program first (plan_homes); then, per
    // function, its homes (homes_) and the registers its prologue saves and its returns
    // restore (saved_regs_, in frame cells below saved_base_). A function with a handler keeps
    // its variables in the frame and saves every register some function uses: an error that
    // resumes it skips the returns of the routines in between, which would have restored
    // them. Coroutine functions keep their variables in the frame too.
    void plan_homes();
    void choose_registers(std::size_t index, bool has_handler);

    // values.cpp: values, variables, stack ops, BIN, lists, maps, records.
    void translate_const(std::string_view line);
    void translate_store(std::string_view name);
    void translate_unary(std::string_view op);
    void translate_tostr();
    void translate_bin(std::string_view op);
    void translate_concat(KindId a, KindId b);
    // Register code: a text compared with the literal of at most 8 bytes pushed just before
    // ("==" or "!="), byte by byte in line; false when the operand is no such literal.
    bool compare_with_short_literal(std::string_view op);
    void translate_index();
    void translate_list(std::int64_t n);
    void translate_map(std::int64_t n);
    void translate_new(std::string_view record);
    void translate_field(std::string_view line, bool set);
    // Converts the int in `reg` to a float in place (xmm0 is used on the way).
    void emit_int_to_float(std::string_view reg);

    // control.cpp: labels, jumps, calls, returns, loops, handlers, coroutines.
    void translate_jump(std::string_view op, std::string_view label);
    void translate_call(std::string_view name, std::int64_t n);
    void translate_spawn(std::string_view name, std::int64_t n);
    // Brings the n pushed arguments (codes in `args`) to the count `kinds` asks for: drops
    // surplus ones from the top, pushes a neutral value for each missing one.
    void fit_arguments(std::vector<KindId>& args, const std::vector<KindId>& kinds);
    // The declared type word of parameter k of a function of the program ("" when none).
    std::string_view param_type(std::string_view function, std::size_t k) const;
    void push_neutral(KindId kind);
    // Converts the argument at `depth` below the top of the hardware stack from int to float.
    void int_to_float_at(std::size_t depth);
    void translate_return(std::string_view op);
    // Leaves the routine with rax as it is: back to the caller, or, for a coroutine, to the
    // scheduler for good.
    void emit_return_tail(bool finish_coroutine);
    // The default value of a place of kind `kind` declared as `declared` (a type word, a record
    // name or empty), in rax: 0, 0.0, the empty text, a new empty list or map, none for a
    // record; boxed for a mixed place.
    void emit_default(KindId kind, std::string_view declared);
    // A record word in `reg` that is no heap block (none, or a record field never given)
    // raises the no-record error instead of a field being read from it.
    void check_record(std::string_view reg);
    void translate_range();
    bool range_cannot_wrap() const;
    void translate_iter();
    void translate_inext(std::string_view var, std::string_view exit_label);
    // The step of a loop into `var`, the item as the loop finds it.
    void next_item(std::string_view var, std::string_view exit_label);
    std::int64_t loop_slot(int depth, int k) const;
    // The operand of that slot: its frame cell, or the register register code gave it.
    std::string slot_operand(int depth, int k) const;
    // Frame slots per loop nesting level: counter, end, step; register code adds the
    // direction mask of a counted loop.
    int slots_per_loop() const { return opt_ ? 4 : 3; }

    // builtins.cpp: built-in calls and printing.
    bool translate_builtin(std::string_view name, std::vector<KindId> args);
    void number_to_float_at(std::size_t depth, KindId from);
    void translate_print(std::string_view level, const std::vector<KindId>& args, bool is_log);
    // A map key at `depth` below the top: a text stays, a box is checked to hold a text; any
    // other value raises the missing-key error, as no text key can equal it.
    void check_key_at(std::size_t depth, KindId key);
    // The value at the top turned into a text in place, by its kind.
    void to_text_top(KindId k);

    std::ostream& out_;
    std::string pending_out_;  // written lines not yet handed to out_
    void put_line(std::string_view indent, std::string_view text);
    bool in_routine_ = false;
    std::vector<AsmLine> routine_;         // the lines of the routine being written
    std::vector<std::string_view> lines_;  // the IR lines, views into the input text

    // Whole-run tables.
    NameMap<std::size_t> function_params_;  // function name -> parameter count (first "fn" wins)
    NameIndex globals_;                     // in order of first registration
    NameMap<RecordFields> records_;
    NameMap<std::string> field_owners_;  // field name -> the one record declaring it, or ""
    NameIndex text_pool_;
    NameIndex float_pool_;
    std::int64_t label_counter_ = 0;
    ProgramShape shape_;
    ProgramKinds kinds_;
    TextAppends appends_;  // register code: texts that their variables extend in place
    std::unordered_map<KindId, std::string> descriptors_;  // kind -> its label
    std::vector<std::string> descriptor_lines_;            // written into the data section
    bool needs_values_runtime_ = false;  // some code calls the routines of values.asm

    bool opt_ = false;  // the file starts with "OPT": register code
    // A deque: values leave at the front (the deepest) as often as at the back.
    std::deque<Pending> pending_;
    const std::vector<std::size_t>* body_ = nullptr;  // the block being translated
    std::size_t body_pos_ = 0;                        // its line being translated
    bool skip_next_ = false;  // the next line was translated together with this one
    std::string rdx_holds_;   // the variable whose value rdx holds, between register-code lines
    NameMap<std::string> params_in_place_;  // parameter -> its argument's place (register code)
    std::vector<std::vector<std::pair<std::string, std::string>>> planned_homes_;  // by block
    std::vector<std::string> homes_in_use_;  // by some function of the program
    NameMap<std::string> homes_;             // variable -> its register (register code)
    std::vector<std::string> saved_regs_;   // saved by the prologue, restored at returns
    std::int64_t saved_base_ = 0;           // the saved registers lie below [rbp-saved_base_]

    // Per-block state, reset at the start of the entry body and of every function.
    NameIndex locals_;  // slot p (from 1) is position p - 1
    std::vector<KindId> type_stack_;
    std::size_t line_index_ = 0;  // the IR line being translated
    bool stack_underflowed_ = false;
    int loop_depth_ = 0;
    std::vector<OpenLoop> open_loops_;
    bool is_coroutine_ = false;
    std::string_view result_type_;  // the declared result type of the function being written
    KindId result_kind_ = kinds::kInt;  // of the function being translated
    bool last_was_return_ = false;      // the last translated line ends the routine

    // positions.cpp: where the code came from, for the reports of uncaught runtime errors.
    // When the IR has "SOURCE"/"POS" lines, a table maps code addresses to source lines: one
    // entry before each call whose statement differs from the entry before it, since only
    // return addresses are ever looked up. A conditional jump to an error entry goes through a
    // call placed after its routine, so that the error, too, has an address to look up.
    // Nothing of this runs unless an error is reported.
    // A record of the table: a routine's start (with its name) or a statement's address.
    struct PositionEntry {
        std::string label;
        std::string routine;  // the routine's name; empty for a statement
        std::int64_t line;
        std::uint32_t file;
        std::size_t distance;  // at most this many bytes after the record before it
    };
    struct ErrorSite {
        std::string label;  // where the jump goes
        std::string entry;  // the error entry it calls
        std::int64_t line;
        std::uint32_t file;
    };
    void note_source(std::string_view line);    // a "SOURCE" line
    void note_position(std::string_view line);  // a "POS" line
    // The instruction to write for `text` in a routine of the program (a jump to an error
    // entry goes to the call after the routine instead); notes an entry before a call.
    std::string placed_instruction(std::string text);
    void note_routine(std::string_view label, std::string_view name);
    void place_error_sites();  // the calls of the routine's error sites, after its code
    // Once the routine's jumps have their sizes: how far each of its records can lie from the
    // one before it.
    void measure_position_distances();
    void emit_position_tables();
    // The uncaught path of an error entry: on to the report, which ends the program.
    void emit_uncaught(std::string_view entry, std::string_view message);
    bool positions_ = false;                 // the IR says where its lines came from
    std::vector<std::string> source_names_;  // by "SOURCE" index
    std::int64_t pos_line_ = 0;              // of the current "POS"; 0 when none
    std::uint32_t pos_file_ = 0;
    std::int64_t entry_line_ = -1;  // of the last table entry
    std::uint32_t entry_file_ = 0;
    std::vector<PositionEntry> position_entries_;
    std::vector<ErrorSite> error_sites_;  // of the routine being written
    std::size_t routine_entries_ = 0;     // the first record of the routine being written
    std::size_t position_labels_ = 0;
    std::string last_instruction_;  // the last one written in a routine, when a "cmp"
    // The routines noting an index error's details: label -> (index, list) registers.
    std::map<std::string, std::pair<std::string, std::string>> index_notes_;
    // Values that cross a jump (the left operand of `and`/`or`, which the label's "BOOL"
    // takes): the kinds the stack had at the first jump to each label of the block, and
    // whether no straight flow reaches the current line (a "JMP" or a return above it, no
    // label between).
    NameMap<std::vector<KindId>> jump_stacks_;
    bool flow_ended_ = false;
    // The label of a "JF"/"JT"/"JMP" line is followed by "BOOL": the value that stays on the
    // stack across it is a truth value.
    bool truth_label(std::string_view label) const;
    // The box on top of the stack replaced by the truth (1 or 0) of the word it holds.
    void truth_of_box_on_top();
    // At a label: the kinds of the stack as the ways into it left them.
    void join_stacks(std::string_view label);
};

}  // namespace kelpa::codegen
