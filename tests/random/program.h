// The random programs as a small syntax tree: the generator builds it, the model runs it to
// know the exact output, and the printer writes it as Kelpa source.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kprandom {

enum class Kind { Int, Bool, Float, Text, List, Map, Rec, Enum };

// A static type: lists carry their item type, maps their value type (keys are texts).
struct Type {
    Kind kind = Kind::Int;
    int rec = -1;                      // Rec: index of the record; Enum: index of the enum
    std::shared_ptr<const Type> elem;  // List: the items' type; Map: the values' type

    static Type of(Kind k) { return Type{k, -1, nullptr}; }
    static Type list(const Type& item) {
        return Type{Kind::List, -1, std::make_shared<Type>(item)};
    }
    static Type map(const Type& value) {
        return Type{Kind::Map, -1, std::make_shared<Type>(value)};
    }
    static Type record(int r) { return Type{Kind::Rec, r, nullptr}; }
    bool operator==(const Type& o) const {
        if (kind != o.kind || rec != o.rec) return false;
        if (!elem || !o.elem) return !elem && !o.elem;
        return *elem == *o.elem;
    }
    bool is_number() const { return kind == Kind::Int || kind == Kind::Float; }
    bool is_ref() const { return kind == Kind::List || kind == Kind::Map || kind == Kind::Rec; }
};

struct Expr;
using ExprP = std::shared_ptr<const Expr>;

enum class Op {
    IntLit,    // i, never negative (a negative number is Neg of a literal)
    FloatLit,  // f, spelled as s
    TextLit,   // s, the text's bytes
    BoolLit,   // i
    Var,       // s
    Bin,       // s is the operator; a[0], a[1]
    Neg,       // a[0]
    Not,       // a[0]
    And,       // a[0], a[1]
    Or,        // a[0], a[1]
    Index,     // a[0]{a[1]}
    Field,     // a[0].field (record index rec, field index field)
    Call,      // a program function fn with arguments a
    Builtin,   // a built-in named s with arguments a
    ListLit,   // a
    MapLit,    // a: key, value, key, value, ...
    New,       // record rec built from a
    Interp,    // a text with parts: pieces[0] a[0] pieces[1] ... a[n-1] pieces[n]
    EnumLit,   // variant i of enum rec
};

struct Expr {
    Op op = Op::IntLit;
    Type type;
    std::int64_t i = 0;
    double f = 0;
    std::string s;
    int fn = -1, rec = -1, field = -1;
    std::vector<ExprP> a;
    std::vector<std::string> pieces;
    bool loose = false;  // Var: a list loop's variable, which the checker types "any"
};

enum class St {
    Let,       // let type name [= e]; fix name = e when has_else is set
    Assign,    // name = e
    SetIndex,  // name{e} = e2
    SetField,  // name.field = e (rec, field)
    ExprStmt,  // e:
    Log,       // kplog(args), or kplog.name(args) at the level in name
    Printout,  // printout(args)
    When,      // conds[i] blocks[i], blocks.back() is else when has_else
    While,     // loop while e [ blocks[0] ]
    Range,     // loop name in e to e2 [step e3] [ blocks[0] ]
    Count,     // loop e [ blocks[0] ]
    Each,      // loop name in e [ blocks[0] ]
    Stop,
    Skip,
    Try,    // try [ blocks[0] ] catch [ blocks[1] ]
    Match,  // match name [ args[i] blocks[i] ... else blocks.back() ]
    Give,   // give e
    Quit,   // quit(e)
};

struct Stmt;
using Block = std::vector<Stmt>;

struct Stmt {
    St op = St::ExprStmt;
    std::string name;
    Type type;
    bool has_init = true;
    bool has_else = false;
    int rec = -1, field = -1;
    ExprP e, e2, e3;
    std::vector<ExprP> args;  // Log and Printout arguments, When conditions, Match arms
    std::vector<Block> blocks;
};

struct Param {
    std::string name;
    Type type;
};

struct Function {
    std::string name;
    std::vector<Param> params;
    Type result;
    Block body;
};

struct Record {
    std::string name;
    std::vector<Param> fields;
};

struct Enum {
    std::string name;
    std::vector<std::string> variants;
};

struct Program {
    std::vector<Record> records;
    std::vector<Enum> enums;
    Block globals;  // top-level statements before the functions
    std::vector<Function> functions;
    Block main;
    bool uses_std = false;   // `use "std.kp"` first: its list functions are called
    bool uses_pass = false;  // the program's pass_list(list a) -> list, called with any list
};

}  // namespace kprandom
