// The state of one kpemit run and the translation routines that share it. The driver part
// (tables, fixed text, pools, data) is in emitter.cpp; values and stack ops in values.cpp;
// control flow, functions, calls, loops and handlers in control.cpp; built-ins and printing in
// builtins.cpp. The runtime routines, including those checking items of lists of unknown kind,
// are assembly source in runtime/.
//
// Design note: the generated code is a stack machine on the hardware stack. For every value on
// that stack the emitter tracks a static type code, a short text ("i" int, "f" float, "s" text,
// "l" list, "ls" list of texts, "map", or a record or other type word), and picks integer,
// float or text instructions from it. Codes follow the IR text top to bottom, not its jumps.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace kelpa::codegen {

namespace code {
inline constexpr std::string_view kInt = "i";
inline constexpr std::string_view kFloat = "f";
inline constexpr std::string_view kText = "s";
inline constexpr std::string_view kList = "l";
inline constexpr std::string_view kTextList = "ls";
// A list whose items may be texts or not: one that came through a "list" parameter or result,
// or that got texts and other values mixed. It behaves as "ls" except that its items have the
// code "sx".
inline constexpr std::string_view kMixedList = "lx";
// An item of such a list: treated as a text, except that printing it, "TOSTR", concatenation
// and text equality first check that the word is a text the program made (kp_looks_text) and
// take it as an integer otherwise.
inline constexpr std::string_view kMaybeText = "sx";
inline constexpr std::string_view kMap = "map";
inline constexpr std::string_view kUnderflow = "~";  // the first pop past an empty stack

inline bool is_text(std::string_view c) {
    return c == kText || c == kMaybeText;
}
inline bool is_float(std::string_view c) {
    return c == kFloat;
}
inline bool is_list(std::string_view c) {
    return c == kList || c == kTextList || c == kMixedList;
}
inline std::string_view element_of(std::string_view c) {
    if (c == kTextList) return kText;
    return c == kMixedList ? kMaybeText : kInt;
}
// The code of a list of code `list` after an item of code `item` went into it: a text in a list
// not known to hold only texts, a maybe-text, or a non-text in a list of texts makes it mixed.
std::string_view list_with_item(std::string_view list, std::string_view item);

// Type words of "fn", "param" and "RFIELD" lines as codes.
std::string_view result_code(std::string_view word);
std::string param_code(std::string_view word);
std::string field_code(std::string_view word);
}  // namespace code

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

struct OpenLoop {
    bool counted;              // "RANGE" (true) or "ITER"
    std::string element_code;  // the loop variable's code
};

class Emitter {
  public:
    explicit Emitter(std::ostream& out) : out_(out) {}
    void run(std::string_view ir_text);

    // Output writers: an instruction indented by four spaces, or a line at column 0.
    void emit_instr(std::string_view text);
    void emit_line(std::string_view text);

    std::string intern_text(std::string_view text);
    std::string intern_float(std::string_view literal);
    std::string fresh_label();

    // The evaluation stack's codes. Each entry also remembers the variable a "LOAD" read it
    // from (empty for any other value), so that a push into a list can update that variable.
    void push_code(std::string_view c, std::string_view origin = {}) {
        type_stack_.emplace_back(c);
        origins_.emplace_back(origin);
    }
    std::string pop_code();
    std::string peek_code() const;
    // The code and the origin of the entry `depth` places below the top (0 is the top); "~"
    // and empty past the bottom.
    std::string code_below(std::size_t depth) const;
    std::string origin_below(std::size_t depth) const;
    // Pops n codes and returns them, the deepest first.
    std::vector<std::string> pop_codes(std::int64_t n);

    // Variables.
    std::string var_operand(std::string_view name) const;
    std::string code_of_var(std::string_view name) const;
    void set_var_code(std::string_view name, std::string_view c);

    // Records: the fields of a record name (nullptr when it declares none).
    const RecordFields* record(std::string_view name) const;
    // The byte offset of a field and its type word ("int" when the record has no such field).
    std::int64_t field_offset(std::string_view record, std::string_view field) const;
    std::string field_type(std::string_view record, std::string_view field) const;
    // The record whose field a "FGET"/"FSET" means: the named one when it declares the field;
    // else the record type of the value (its code) when that declares it; else the only record
    // that declares a field of that name; else the named one (offset 0, type "int").
    std::string_view resolve_record(std::string_view named, std::string_view value_code,
                                    std::string_view field) const;

    // A count operand as a number; stops with the not-a-number error when it is none or is
    // negative (no op can pop a negative number of values).
    static std::int64_t count_operand(std::string_view word);

  private:
    // emitter.cpp
    void prescan();
    void register_global(std::string_view name);
    void emit_header();
    void emit_main(std::size_t main_line, std::size_t main_end);
    void emit_function(std::size_t start, std::size_t end);
    void reset_block();
    void end_block_safely();
    // Writes runtime assembly source: comments and blank lines dropped, each `text` replaced by
    // that text's pool label, {last_pooled_text} by the label of the last pooled text.
    void emit_runtime_source(std::string_view source);
    // The routine block and the error entries.
    void emit_runtime();
    void emit_data();
    std::string db_operands(std::string_view text) const;

    // Dispatch of one IR line to the routines below.
    void translate_op(std::string_view line);

    // values.cpp: values, variables, stack ops, BIN, lists, maps, records.
    void translate_const(std::string_view line);
    void translate_store(std::string_view name);
    void translate_unary(std::string_view op);
    void translate_tostr();
    void translate_bin(std::string_view op);
    void translate_concat(std::string_view a, std::string_view b);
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
    // Brings the n pushed arguments (codes in `args`) to the count `kinds` asks for: drops
    // surplus ones from the top, pushes a neutral value for each missing one.
    void fit_arguments(std::vector<std::string>& args, const std::vector<std::string>& kinds);
    void push_neutral(std::string_view kind);
    // Converts the argument at `depth` below the top of the hardware stack from int to float.
    void int_to_float_at(std::size_t depth);
    void translate_return(std::string_view op);
    void translate_range();
    void translate_iter();
    void translate_inext(std::string_view var, std::string_view exit_label);
    std::int64_t loop_slot(int depth, int k) const;

    // builtins.cpp: built-in calls and printing.
    // `first_origin`: the variable the first argument was loaded from, if any.
    bool translate_builtin(std::string_view name, std::vector<std::string> args,
                           std::string_view first_origin);
    void translate_print(std::string_view level, const std::vector<std::string>& args, bool is_log);
    // A push or an item store into a list that was loaded from a variable updates its code.
    void note_list_item(std::string_view list_origin, std::string_view item_code);

    std::ostream& out_;
    std::vector<std::string_view> lines_;  // the IR lines, views into the input text

    // Whole-run tables.
    NameMap<std::string> function_codes_;  // function name -> result code (first "fn" wins)
    NameMap<std::vector<std::string>> function_params_;  // function name -> parameter codes
    NameIndex globals_;                                  // in order of first registration
    NameMap<std::string> global_codes_;
    NameMap<RecordFields> records_;
    NameMap<std::string> field_owners_;  // field name -> the one record declaring it, or ""
    NameIndex text_pool_;
    NameIndex float_pool_;
    std::int64_t label_counter_ = 0;
    bool needs_mixed_helpers_ = false;  // some code calls the routines of maybe_text.asm

    // Per-block state, reset at the start of the entry body and of every function.
    NameIndex locals_;  // slot p (from 1) is position p - 1
    NameMap<std::string> local_codes_;
    std::vector<std::string> type_stack_;
    std::vector<std::string> origins_;  // parallel to type_stack_
    bool stack_underflowed_ = false;
    int loop_depth_ = 0;
    std::vector<OpenLoop> open_loops_;
    bool is_coroutine_ = false;
    std::string result_code_;       // of the function being translated; empty in the entry body
    bool last_was_return_ = false;  // the last translated line ends the routine
};

}  // namespace kelpa::codegen
