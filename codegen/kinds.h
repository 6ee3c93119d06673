// Kinds of values, found for the whole program before any code is written.
//
// Every place that holds a value (a variable, a global, a parameter, a function's result, a
// record field, the items of a list, the values of a map) gets the set of kinds that can reach
// it, by a fixed point over the IR: values flow into places (a place holds every kind that
// reaches it), and the items of lists and the values of maps are shared between every place the
// same list or map reaches, since they may be one object. Where one kind reaches a place the
// generated code uses it directly; where several do (a "mixed" place) every value there is a box
// {kind descriptor, word} made where the value enters the place, so nothing is ever guessed
// from the bits of a word.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kelpa::codegen {

// What a value is. Booleans and enum variants are ints.
enum class Base : std::uint8_t { Int, Float, Text, List, Map, Record, Mixed };

using KindId = std::uint32_t;

// One kind: a base, the kind of the items of a list or the values of a map, and the name of a
// record. Kinds are interned in a KindTable; equal kinds share one id.
struct Kind {
    Base base = Base::Int;
    KindId element = 0;
    std::string record;
    bool operator==(const Kind&) const = default;
};

namespace kinds {
inline constexpr KindId kInt = 0;
inline constexpr KindId kFloat = 1;
inline constexpr KindId kText = 2;
inline constexpr KindId kMixed = 3;
inline constexpr KindId kIntList = 4;
inline constexpr KindId kTextList = 5;
inline constexpr KindId kMixedList = 6;
}  // namespace kinds

class KindTable {
  public:
    KindTable();
    KindId intern(const Kind& kind);
    const Kind& operator[](KindId id) const { return kinds_[id]; }
    Base base(KindId id) const { return kinds_[id].base; }
    KindId element(KindId id) const { return kinds_[id].element; }

  private:
    std::vector<Kind> kinds_;
    std::unordered_map<std::string, KindId> index_;
};

// What a built-in call gives, from its row in the built-in table.
enum class BuiltinResult {
    NotBuiltin,
    Int,
    Float,
    Text,
    TextList,         // a new list of texts
    IntList,          // a new list of ints
    NewMap,           // a new map
    FirstArgument,    // the list or map it was given (push, map_set)
    ItemOfFirst,      // an item of the list it was given (pop)
    FloatIfAnyFloat,  // a float when an argument is a float, else an int (abs, min, max)
};
BuiltinResult builtin_result(std::string_view name);

// The lines of one routine: the entry body or one function block.
struct Block {
    bool is_function = false;
    std::string_view name;        // the function's name
    std::size_t first_param = 0;  // index of its first "param" line
    std::size_t param_count = 0;
    std::vector<std::size_t> body;  // the lines translated, in order
};

// A record's declared fields, in "RFIELD" order.
struct RecordShape {
    std::vector<std::string_view> types;
    std::unordered_map<std::string_view, std::size_t> first_index;
};

// Values that an earlier program of a REPL session left, carried into this one: each object (a
// list, a map, a record) and each kind of plain value is a node of what reaches it, and flows
// put nodes into places. An object reached from two places is one node: whatever the new
// program puts into one place reaches the other as well, as it would in one program.
struct CarriedNode {
    Base base = Base::Int;    // Int, Float, Text, List, Map or Record
    std::string_view record;  // a record's name, as the program's own record table spells it
};
struct CarriedFlow {
    enum class Into : std::uint8_t { Global, Items, Values, Field } into = Into::Global;
    int from = 0;              // the node whose value flows
    int owner = -1;            // Items, Values: the node of the list or map
    std::string_view name;     // Global: its name; Field: the record's name
    std::size_t field = 0;     // Field: its index
    bool boxed = false;        // the place held it in a box: several kinds reached it
};

// What the scan needs to know about the program, filled by the emitter's pre-scan.
struct ProgramShape {
    const std::vector<std::string_view>* lines = nullptr;
    std::vector<Block> blocks;
    // function name -> index of its first "fn" line
    std::unordered_map<std::string_view, std::size_t> functions;
    std::unordered_map<std::string_view, RecordShape> records;
    // field name -> the one record declaring it, or empty when several do
    std::unordered_map<std::string_view, std::string_view> field_owners;
    // Global "DECL" lines after the main block: never run, they still declare their types.
    std::vector<std::size_t> unreached_decls;
    // Values carried in from an earlier program of a REPL session.
    std::vector<CarriedNode> carried_nodes;
    std::vector<CarriedFlow> carried_flows;

    // The record whose field an "FGET"/"FSET" means: the named one when it declares the field;
    // else the value's own record when that declares it; else the only record that declares
    // a field of that name; else the named one.
    std::string_view resolve_record(std::string_view named, std::string_view value_record,
                                    std::string_view field) const;
};

// The result of the scan: the kind each line pushes, the kind of the place each line writes,
// and the kinds of parameters, results and fields.
class ProgramKinds {
  public:
    void scan(const ProgramShape& shape);

    KindTable& table() { return table_; }
    const KindTable& table() const { return table_; }
    // The kind of the value that line `line` pushes (Int for lines that push none).
    KindId pushed(std::size_t line) const;
    // The kind of the place line `line` stores into: the variable, the function's result, the
    // items of the list or the values of the map it writes, or the field.
    KindId target(std::size_t line) const;
    KindId param(std::string_view function, std::size_t k) const;
    KindId result(std::string_view function) const;
    KindId field(std::string_view record, std::size_t index) const;
    // The kind of a variable as the given block sees it.
    KindId variable(std::size_t block, std::string_view name) const;
    // Line `line` ("DECL", "STORE") writes a variable whose declaration in force there says
    // float: an int it is given becomes a float before it enters the place, boxed or not.
    bool float_place(std::size_t line) const {
        return line < float_places_.size() && float_places_[line];
    }

  private:
    KindTable table_;
    std::vector<KindId> pushed_;
    std::vector<KindId> target_;
    std::unordered_map<std::string_view, std::vector<KindId>> params_;
    std::unordered_map<std::string_view, KindId> results_;
    std::unordered_map<std::string_view, std::vector<KindId>> fields_;
    std::vector<std::unordered_map<std::string_view, KindId>> locals_;
    std::unordered_map<std::string_view, KindId> globals_;
    std::vector<bool> float_places_;
};

}  // namespace kelpa::codegen
