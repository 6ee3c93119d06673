/*
 * Builds a random program from a seed, together with the output, error text and exit code that a
 * model of the language computes for it. Gen grows trees of expressions and statements: a maker is
 * asked for a type and a depth, and draws on the variables in scope_ and on the functions made so
 * far. Records and the enum come first, then globals, functions and the main statements. Globals
 * and main statements are tried on a copy of the model and kept only when it accepts them. The
 * source text is written from the finished tree at the end.
 */
#include "tests/random/generate.h"

#include <cstdlib>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <set>

#include "tests/random/model.h"
#include "tests/random/source.h"

namespace kprandom {

// The member pointer ties each name to the flag it switches, so code that has only the name can
// set or read the flag in a Features object. The table is built on the first call and handed out
// by reference.
const std::vector<FeatureName>& feature_names() {
    static const std::vector<FeatureName> names = {
        {"maps", &Features::maps, "maps with text keys"},
        {"records", &Features::records, "records and their fields"},
        {"enums", &Features::enums, "enums and matching on them"},
        {"floatlists", &Features::floatlists, "lists of floats"},
        {"nested", &Features::nested, "lists of lists and lists of records"},
        {"nestedprint", &Features::nestedprint, "printing lists of lists"},
        {"heapints", &Features::heapints, "integers in the heap's and data's address ranges"},
        {"rangeedge", &Features::rangeedge, "range loops ending at the largest or smallest int"},
        {"negarms", &Features::negarms, "match arms written as negative numbers"},
        {"anyplus", &Features::anyplus, "an item of a list of texts + a number"},
        {"anyfield", &Features::anyfield, "a field of a list item or loop variable"},
        {"intfloat", &Features::intfloat, "ints stored where floats belong"},
        {"itemfloat", &Features::itemfloat, "a list item or loop variable meeting a float"},
        {"interpindex", &Features::interpindex, "indexing inside an interpolated part"},
        {"uncaught", &Features::uncaught, "programs ending with an uncaught runtime error"},
        {"quit", &Features::quit, "programs ending with quit(code)"},
        {"reuse", &Features::reuse, "a name declared again for a value of another kind"},
        {"shared", &Features::shared,
         "lists of every kind through one parameter and std.kp's list functions"},
        {"recnone", &Features::recnone, "record variables declared without a value"},
        {"nogive", &Features::nogive, "functions that end without give"},
    };
    return names;
}

namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// What the generator knows of a variable in scope. assignable is false for fixed bindings, loop
// variables, the counter of a while loop and the first parameter of a recursive function;
// assign_stmt passes these over, which is what keeps counters moving towards their end.
struct VarInfo {
    std::string name;
    Type type;
    bool assignable = true;
    bool loose = false;  // a list loop's variable: "any" to the checker, "mixed" to kpemit
};

// Freezes a finished node. As nodes are const from here on, one node can hang in several places of
// the tree, as the counter of a while loop does in its condition and in its step.
ExprP make(Expr e) {
    return std::make_shared<const Expr>(std::move(e));
}

// Holds the program under construction and the state the makers share. scope_ works as a stack:
// whoever opens a block notes its size and cuts back to it at the end. The makers return null, or
// fall back to a simpler statement, when the scope has nothing that fits.
class Gen {
  public:
    Gen(std::uint64_t seed, const Features& f) : rng_(seed), f_(f) {}

    Generated run(int statements);

  private:
    // Randomness.
    std::uint64_t bits() { return rng_(); }
    // Gives 0 to n - 1. For n of 1 or less it gives 0 without drawing a number, so a caller that
    // uses the result as an index has to know that the vector is not empty.
    int pick(int n) { return n <= 1 ? 0 : static_cast<int>(bits() % static_cast<unsigned>(n)); }
    // True with probability p. How the distribution turns raw bits into a double is left to the
    // standard library, so a seed may stand for another program under another library.
    bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng_) < p; }
    // Both ends are included: between(-5, 10) picks one of 10 - (-5) + 1 = 16 values. hi must not
    // be below lo, and the whole range of 64-bit ints cannot be asked for, as the count would
    // overflow.
    std::int64_t between(std::int64_t lo, std::int64_t hi) {
        return lo + static_cast<std::int64_t>(bits() % static_cast<std::uint64_t>(hi - lo + 1));
    }
    template <typename T>
    const T& one_of(const std::vector<T>& v) {
        // v must not be empty. The result refers into v, so when v is a temporary the item has to
        // be copied within the same expression, as any_type does by returning it by value.
        return v[static_cast<std::size_t>(pick(static_cast<int>(v.size())))];
    }
    // One counter serves all prefixes and also the labels of log_stmt, so a number is handed out
    // once and two fresh names cannot collide.
    std::string fresh(const std::string& prefix) { return prefix + std::to_string(counter_++); }

    // Types.
    std::vector<Type> value_types(bool containers);
    Type any_type();
    Type list_item_type();
    bool printable(const Type& t) const;

    // Scope.
    std::vector<const VarInfo*> vars_of(const Type& t, bool assignable_only = false) const;
    std::optional<VarInfo> var_of(const Type& t, bool assignable_only = false);
    ExprP var_expr(const VarInfo& v) const;
    // Whether an int variable may hold a list item, either as a list loop's variable or through an
    // earlier value that note_items recorded.
    bool item_var(const VarInfo& v) const { return v.loose || item_vars_.count(v.name) > 0; }
    void note_items(const Stmt& s);

    // Expressions.
    ExprP expr(const Type& t, int depth);
    ExprP int_lit();
    ExprP int_expr(int depth);
    ExprP int_meeting_float(int depth);
    ExprP float_lit();
    ExprP float_expr(int depth);
    ExprP text_lit();
    ExprP text_expr(int depth);
    ExprP bool_expr(int depth);
    ExprP list_expr(const Type& t, int depth);
    ExprP map_expr(const Type& t, int depth);
    ExprP rec_expr(int rec, int depth);
    ExprP call_of(const Type& result, int depth);
    ExprP index_of(const Type& item, int depth);
    ExprP field_of(const Type& t);
    ExprP key_expr();
    ExprP bin(const std::string& op, ExprP a, ExprP b, const Type& t) const;
    ExprP builtin(const std::string& name, std::vector<ExprP> args, const Type& t) const;
    ExprP lit_int(std::int64_t v) const;

    // Statements.
    void stmt(Block& out, int depth);
    void block(Block& out, int depth, int count);
    void add_arm(Stmt& s, int depth, int most);
    void log_stmt(Block& out, int depth);
    void let_stmt(Block& out, int depth);
    void assign_stmt(Block& out, int depth);
    void change_stmt(Block& out, int depth);
    void when_stmt(Block& out, int depth);
    void loop_stmt(Block& out, int depth);
    void try_stmt(Block& out, int depth);
    void match_stmt(Block& out, int depth);
    void risky_stmt(Block& out, int depth);
    Stmt log_of(std::vector<ExprP> args) const;

    // Declarations.
    void make_records();
    void make_function(int index);
    void make_recursive(int index);

    std::mt19937_64 rng_;
    Features f_;
    // Statements and functions are added as they are made, and the makers read it to see which
    // records, enums and functions exist already.
    Program p_;
    std::vector<VarInfo> scope_;
    int counter_ = 0;
    int callable_ = 0;  // functions below this index may be called
    int loops_ = 0;     // loops open around the statement being made
    int tries_ = 0;     // try bodies open around it
    bool in_function_ = false;
    bool plain_ints_ = false;          // making an int that meets a float: no list items in it
    std::set<std::string> item_vars_;  // int variables given a value that held a list item
    // Names whose block has ended in the body being made: free to be declared again, for a
    // value of any kind.
    std::vector<std::string> dead_;
    // A name for a new variable: a fresh one, or one whose variable's block has ended.
    std::string new_name(const std::string& prefix);
    // Ends the block whose variables start at `mark` in the scope.
    void close_scope(std::size_t mark);
    // Read by stmt when it places an early give inside a body, so it has to be set before the
    // body's statements are made.
    Type result_;                      // the result type of the function being made
};

// ---- types -------------------------------------------------------------------------------

std::vector<Type> Gen::value_types(bool containers) {
    // Int and Text stand twice to be picked twice as often. With the optional features off the
    // list has 6 + 2 = 8 entries, and an int comes up in 2 of 8 picks.
    std::vector<Type> t = {Type::of(Kind::Int),  Type::of(Kind::Int),  Type::of(Kind::Float),
                           Type::of(Kind::Text), Type::of(Kind::Text), Type::of(Kind::Bool)};
    if (!containers) return t;
    t.push_back(Type::list(Type::of(Kind::Int)));
    t.push_back(Type::list(Type::of(Kind::Text)));
    if (f_.floatlists) t.push_back(Type::list(Type::of(Kind::Float)));
    if (f_.nested) {
        t.push_back(Type::list(Type::list(Type::of(Kind::Int))));
        if (!p_.records.empty()) t.push_back(Type::list(Type::record(0)));
    }
    if (f_.maps) {
        t.push_back(Type::map(Type::of(Kind::Int)));
        t.push_back(Type::map(Type::of(Kind::Text)));
        t.push_back(Type::map(Type::of(Kind::Float)));
    }
    // Only declared records and enums are offered, so run has to declare them before it asks for
    // the first type.
    for (std::size_t r = 0; r < p_.records.size(); ++r) {
        t.push_back(Type::record(static_cast<int>(r)));
    }
    // The 0 is the index of the enum in the program; expr copies it into the literals it makes.
    if (!p_.enums.empty()) t.push_back(Type{Kind::Enum, 0, nullptr});
    return t;
}

Type Gen::any_type() {
    return one_of(value_types(true));
}

// A narrower choice than value_types: bools, maps and enums are not made into items here. Of the
// records only the first is used, and value_types offers a list of just that one, so the two
// agree.
Type Gen::list_item_type() {
    std::vector<Type> t = {Type::of(Kind::Int), Type::of(Kind::Int), Type::of(Kind::Text)};
    if (f_.floatlists) t.push_back(Type::of(Kind::Float));
    if (f_.nested) {
        t.push_back(Type::list(Type::of(Kind::Int)));
        if (!p_.records.empty()) t.push_back(Type::record(0));
    }
    return one_of(t);
}

bool Gen::printable(const Type& t) const {
    switch (t.kind) {
        case Kind::Int:
        case Kind::Bool:
        case Kind::Float:
        case Kind::Text:
        case Kind::Enum:
            return true;
        case Kind::List:
            // Lists of ints and texts can be printed under all settings. A list of lists asks
            // again about its inner list, so with nestedprint on a list of lists of ints is
            // printable, while a list of records is not.
            if (t.elem->kind == Kind::Int || t.elem->kind == Kind::Text) return true;
            if (t.elem->kind == Kind::Float) return f_.floatlists;
            if (t.elem->kind == Kind::List) return f_.nestedprint && printable(*t.elem);
            return false;
        default:
            return false;
    }
}

// ---- scope -------------------------------------------------------------------------------

std::vector<const VarInfo*> Gen::vars_of(const Type& t, bool assignable_only) const {
    // The pointers lead into scope_ and are good only until a variable is added or a block is
    // closed. Code that declares something afterwards has to copy what it needs first.
    std::vector<const VarInfo*> found;
    for (const VarInfo& v : scope_) {
        if (v.type == t && (v.assignable || !assignable_only)) found.push_back(&v);
    }
    return found;
}

// Returns a copy, so the result outlives later changes to scope_. Nothing comes back when no
// variable of the type is in scope, and each caller has a way on from there.
std::optional<VarInfo> Gen::var_of(const Type& t, bool assignable_only) {
    auto found = vars_of(t, assignable_only);
    if (found.empty()) return std::nullopt;
    return *one_of(found);
}

ExprP Gen::var_expr(const VarInfo& v) const {
    Expr e;
    e.op = Op::Var;
    e.type = v.type;
    e.s = v.name;
    e.loose = v.loose;
    return make(std::move(e));
}

// ---- expressions -------------------------------------------------------------------------

// Whether the checker types the expression as a text: an element, a field of an element and
// the built-ins outside its table are "any" to it, and "any" + "any" is an int there.
bool checker_text(const Expr& e) {
    // The answer has to follow the checker's typing and not the real type in e.type: an item of a
    // list of texts has the type Text here and still yields false.
    switch (e.op) {
        case Op::TextLit:
        case Op::Interp:
            return true;
        case Op::Var:
            return e.type.kind == Kind::Text && !e.loose;
        case Op::Call:
            return e.type.kind == Kind::Text;
        case Op::Field:
            return e.type.kind == Kind::Text && e.a[0]->op == Op::Var;
        case Op::Builtin:
            return e.s == "totext" || e.s == "sub" || e.s == "chr" || e.s == "lasterror" ||
                   e.s == "map_get_text";
        case Op::Bin:
            // One side known as a text is enough, because a join with a text is a text to the
            // checker.
            return e.s == "+" && (checker_text(*e.a[0]) || checker_text(*e.a[1]));
        default:
            return false;
    }
}

// Whether a list item (an element, a popped item, a list loop's variable) is part of the
// value: kpemit keeps such ints apart from other ints, also in the variables they reach.
bool holds_item(const Expr& e, const std::set<std::string>& item_vars) {
    if (e.op == Op::Index && e.a[0]->type.kind == Kind::List) return true;
    if (e.op == Op::Builtin && e.s == "pop") return true;
    if (e.op == Op::Var && (e.loose || item_vars.count(e.s))) return true;
    // The search stops here: the result of a call and the value of a field count as free of items,
    // whatever was passed in or stored.
    if (e.op == Op::Call || e.op == Op::Field) return false;
    for (const auto& x : e.a) {
        if (holds_item(*x, item_vars)) return true;
    }
    return false;
}

ExprP Gen::bin(const std::string& op, ExprP a, ExprP b, const Type& t) const {
    // Two texts that both look like "any" to the checker would be typed as an int sum. A text
    // literal in front turns a + b into (literal + a) + b, which the checker types as a text from
    // the inner join outwards. With anyplus on the bare form is wanted and left alone.
    if (op == "+" && t.kind == Kind::Text && !checker_text(*a) && !checker_text(*b) &&
        !f_.anyplus) {
        // Make the join a text for the checker too.
        Expr empty;
        empty.op = Op::TextLit;
        empty.type = t;
        // The inner call has the literal as its left side, for which checker_text is true, so it
        // builds the node without adding another one.
        a = bin("+", make(std::move(empty)), a, t);
    }
    Expr e;
    e.op = Op::Bin;
    e.s = op;
    e.type = t;
    e.a = {std::move(a), std::move(b)};
    return make(std::move(e));
}

ExprP Gen::builtin(const std::string& name, std::vector<ExprP> args, const Type& t) const {
    Expr e;
    e.op = Op::Builtin;
    e.s = name;
    e.type = t;
    e.a = std::move(args);
    return make(std::move(e));
}

ExprP Gen::lit_int(std::int64_t v) const {
    Expr e;
    e.op = Op::IntLit;
    e.i = v;
    return make(std::move(e));
}

// Sends the request to the maker for the kind. depth is a budget: makers hand depth - 1 to their
// operands and settle for a variable or a literal when it runs out, which is what ends the
// recursion.
ExprP Gen::expr(const Type& t, int depth) {
    switch (t.kind) {
        case Kind::Int:
            return int_expr(depth);
        case Kind::Float:
            return float_expr(depth);
        case Kind::Text:
            return text_expr(depth);
        case Kind::Bool:
            return bool_expr(depth);
        case Kind::List:
            return list_expr(t, depth);
        case Kind::Map:
            return map_expr(t, depth);
        case Kind::Rec:
            return rec_expr(t.rec, depth);
        case Kind::Enum: {
            // Half the time a variable is preferred, if there is one; otherwise a literal is made
            // whose i is the position of the variant in its enum.
            if (auto v = var_of(t); v && chance(0.5)) return var_expr(*v);
            Expr e;
            e.op = Op::EnumLit;
            e.type = t;
            e.rec = t.rec;
            e.i = pick(static_cast<int>(p_.enums[0].variants.size()));
            return make(std::move(e));
        }
    }
    return lit_int(0);
}

ExprP Gen::int_lit() {
    std::int64_t v;
    // Small numbers take 4 of 10 cases, so that indexes, divisors and sums often stay in a useful
    // range. The rest moves up to the edges of 32 and 64 bits, where overflow and sign handling
    // show.
    switch (pick(10)) {
        case 0:
        case 1:
        case 2:
        case 3:
            v = between(0, 20);
            break;
        case 4:
        case 5:
            v = between(0, 100000);
            break;
        case 6:
            v = between(0, 50000000);
            break;
        case 7:
        case 8:
            // A shift of at least 1 clears the top bit, so the cast cannot give a negative number.
            // A shift of 1 reaches up to 2^63 - 1, a shift of 3 up to 2^61 - 1.
            v = static_cast<std::int64_t>(bits() >> (1 + pick(3)));  // up to 2^62 and beyond
            break;
        default: {
            static const std::vector<std::int64_t> special = {
                2147483647, 2147483648, 4294967296, 4611686018427387904, kMax, 1000000007};
            v = one_of(special);
            // Words where the heap starts under wine: blocks the program has made.
            if (f_.heapints && chance(0.5)) v = 16121856 + 16 * between(0, 64);
        }
    }
    ExprP lit = lit_int(v);
    // The literal is 0 or more at this point, so its negation always fits: the extreme is -(2^63 -
    // 1).
    if (chance(0.25)) {
        Expr n;
        n.op = Op::Neg;
        n.a = {lit};
        return make(std::move(n));
    }
    if (chance(0.03)) {
        // The smallest int, which has no literal of its own.
        Expr n;
        n.op = Op::Neg;
        n.a = {lit_int(kMax)};
        return bin("-", make(std::move(n)), lit_int(1), Type::of(Kind::Int));
    }
    return lit;
}

// Reads an item from a list variable in scope, or returns null when there is none with this item
// type. The third form of index is abs(i) % len: with 3 items and i = -7 it is 7 % 3 = 1. An empty
// list makes that divisor 0, which is a runtime error.
ExprP Gen::index_of(const Type& item, int depth) {
    auto lists = vars_of(Type::list(item));
    if (lists.empty()) return nullptr;
    const VarInfo& v = *one_of(lists);
    ExprP idx;
    // Inside a try the index may be any int, as the error it can raise is caught there.
    if (tries_ > 0 && chance(0.3)) {
        idx = int_expr(depth - 1);
    } else if (chance(0.5)) {
        idx = lit_int(between(0, 3));
    } else {
        // An index inside the list whenever it has items.
        idx = bin("%", builtin("abs", {int_expr(depth - 1)}, Type::of(Kind::Int)),
                  bin("+", builtin("len", {var_expr(v)}, Type::of(Kind::Int)), lit_int(0),
                      Type::of(Kind::Int)),
                  Type::of(Kind::Int));
    }
    Expr e;
    e.op = Op::Index;
    e.type = item;
    e.a = {var_expr(v), idx};
    return make(std::move(e));
}

// Collects the record values at hand, picks one, then picks one of its fields of type t. The owner
// is chosen before its fields are looked at, so null can come back although another owner would
// have had a fitting field. The callers then try something else.
ExprP Gen::field_of(const Type& t) {
    std::vector<std::pair<ExprP, int>> owners;  // (record value, record index)
    for (std::size_t r = 0; r < p_.records.size(); ++r) {
        for (const VarInfo* v : vars_of(Type::record(static_cast<int>(r)))) {
            // A field of a loose variable is "any" to the checker, so such owners are used only
            // with anyfield on.
            if (!v->loose || f_.anyfield) owners.push_back({var_expr(*v), static_cast<int>(r)});
        }
        if (f_.anyfield) {
            for (const VarInfo* v : vars_of(Type::list(Type::record(static_cast<int>(r))))) {
                Expr e;
                e.op = Op::Index;
                e.type = Type::record(static_cast<int>(r));
                // The index is the literal 0, so the list needs at least one item when the
                // expression runs.
                e.a = {var_expr(*v), lit_int(0)};
                owners.push_back({make(std::move(e)), static_cast<int>(r)});
            }
        }
    }
    if (owners.empty()) return nullptr;
    auto [owner, r] = one_of(owners);
    const Record& rec = p_.records[static_cast<std::size_t>(r)];
    std::vector<int> fields;
    for (std::size_t k = 0; k < rec.fields.size(); ++k) {
        if (rec.fields[k].type == t) fields.push_back(static_cast<int>(k));
    }
    if (fields.empty()) return nullptr;
    Expr e;
    e.op = Op::Field;
    e.type = t;
    e.rec = r;
    e.field = one_of(fields);
    e.a = {owner};
    return make(std::move(e));
}

// Builds a call to a function with this result type, or returns null when there is none. The
// arguments are made in the order of the parameters, each for its parameter's type.
ExprP Gen::call_of(const Type& result, int depth) {
    std::vector<int> fns;
    // callable_ is the index of the function being made, so a body calls only functions made
    // before it and the calls cannot form a circle. The calls of a function to itself are built in
    // make_recursive, where the first argument shrinks.
    for (int k = 0; k < callable_; ++k) {
        if (p_.functions[static_cast<std::size_t>(k)].result == result) fns.push_back(k);
    }
    if (fns.empty()) return nullptr;
    int k = one_of(fns);
    const Function& f = p_.functions[static_cast<std::size_t>(k)];
    Expr e;
    e.op = Op::Call;
    e.fn = k;
    e.type = result;
    for (std::size_t j = 0; j < f.params.size(); ++j) {
        const Type& pt = f.params[j].type;
        // A recursive function is known by its first parameter, named with n and a number, where
        // the others start with p. It gets a literal from 0 to 9 and not an arbitrary int, since
        // this number sets how deep the recursion goes.
        if (j == 0 && f.params[j].name.rfind("n", 0) == 0) {
            e.a.push_back(lit_int(between(0, 9)));  // the depth of a recursive function
        } else if (pt.kind == Kind::Float && f_.intfloat && chance(0.2)) {
            e.a.push_back(int_expr(depth - 1));
        } else {
            e.a.push_back(expr(pt, depth - 1));
        }
    }
    return make(std::move(e));
}

ExprP Gen::key_expr() {
    static const std::vector<std::string> keys = {"a", "b", "key", "k1", "k2", "x y", ""};
    // Most keys come from a handful of fixed ones, so that a read often meets a key that some
    // literal or map_set has written. The rest are made by text_expr and mostly miss.
    if (chance(0.8)) {
        Expr e;
        e.op = Op::TextLit;
        e.type = Type::of(Kind::Text);
        e.s = one_of(keys);
        return make(std::move(e));
    }
    return text_expr(1);
}

// An int operand of float arithmetic or of a comparison with a float.
ExprP Gen::int_meeting_float(int depth) {
    // The old value is put back and not simply cleared, because these calls nest: an int operand
    // may contain float_to_int, whose float argument may ask for an int operand again. Clearing
    // would lift the ban for the rest of the outer operand.
    bool was = plain_ints_;
    plain_ints_ = !f_.itemfloat;
    ExprP e = int_expr(depth);
    plain_ints_ = was;
    return e;
}

ExprP Gen::int_expr(int depth) {
    // The leaf: a variable when one fits, else a literal. While plain_ints_ is set, a variable
    // that may hold a list item is turned down.
    if (depth <= 0 || chance(0.25)) {
        if (auto v = var_of(Type::of(Kind::Int));
            v && chance(0.6) && !(plain_ints_ && item_var(*v))) {
            return var_expr(*v);
        }
        return int_lit();
    }
    const Type ti = Type::of(Kind::Int);
    // Some cases leave r null because a variable, function or feature is lacking. Eight draws are
    // made before a literal is taken, so the function returns a value even with an empty scope.
    for (int attempt = 0; attempt < 8; ++attempt) {
        ExprP r;
        switch (pick(16)) {
            case 0:
            case 1:
            case 2: {
                // Plus and minus stand twice, which makes them 4 of 5 picks. Multiplication grows
                // values fast and comes up once in 5.
                static const std::vector<std::string> ops = {"+", "-", "*", "+", "-"};
                r = bin(one_of(ops), int_expr(depth - 1), int_expr(depth - 1), ti);
                break;
            }
            case 3: {
                ExprP divisor;
                // Any divisor, 0 included, is allowed freely inside a try and in one case of 5
                // outside. Otherwise it is a constant that cannot be 0: -1, or a number from 1 to
                // 1000.
                if (tries_ > 0 || chance(0.2)) {
                    divisor = int_expr(depth - 1);
                } else {
                    std::int64_t d = chance(0.15) ? -1 : between(1, 1000);
                    // Minus one is spelled 0 - 1, so the divisor is a computed value and not a
                    // literal with a sign.
                    divisor = d < 0 ? bin("-", lit_int(0), lit_int(1), ti) : lit_int(d);
                }
                ExprP dividend = int_expr(depth - 1);
                if (chance(0.1)) {
                    // The one quotient that does not fit: the smallest int by -1.
                    Expr n;
                    n.op = Op::Neg;
                    n.a = {lit_int(kMax)};
                    dividend = bin("-", make(std::move(n)), lit_int(1), ti);
                    divisor = bin("-", lit_int(0), lit_int(1), ti);
                }
                r = bin(chance(0.5) ? "/" : "%", dividend, divisor, ti);
                break;
            }
            case 4: {
                Expr e;
                e.op = Op::Neg;
                e.type = ti;
                e.a = {int_expr(depth - 1)};
                r = make(std::move(e));
                break;
            }
            case 5: {
                Type t = chance(0.5) ? Type::of(Kind::Text) : Type::list(list_item_type());
                if (f_.maps && chance(0.2)) t = Type::map(Type::of(Kind::Int));
                // For a list or map, a variable of that type has to be in scope. Otherwise r stays
                // null and the next attempt picks another case.
                if (t.kind == Kind::Text || !vars_of(t).empty()) {
                    r = builtin("len", {expr(t, depth - 1)}, ti);
                }
                break;
            }
            case 6:
                // An element is a list item, so this case is closed while an int for float
                // arithmetic is being made.
                if (!plain_ints_) r = index_of(ti, depth);
                break;
            case 7:
                r = field_of(ti);
                break;
            case 8:
                r = call_of(ti, depth);
                break;
            case 9:
                r = builtin("ord", {text_expr(depth - 1)}, ti);
                break;
            case 10: {
                static const std::vector<std::string> fns = {
                    "abs",     "min",        "max",         "bit_and",
                    "bit_or",  "bit_xor",    "bit_not",     "shift_left",
                    "shift_right", "shift_right_unsigned"};
                std::string f = one_of(fns);
                std::vector<ExprP> args = {int_expr(depth - 1)};
                // abs and bit_not take one argument; the others in the table take two.
                if (f != "abs" && f != "bit_not") args.push_back(int_expr(depth - 1));
                r = builtin(f, args, ti);
                break;
            }
            case 11: {
                ExprP arg;
                // Only inside a try may the text be one that is no number. Elsewhere it is made by
                // totext from an int, so that toint can read it back.
                if (tries_ > 0 && chance(0.4)) {
                    arg = text_expr(depth - 1);
                } else {
                    arg = builtin("totext", {int_expr(depth - 1)}, Type::of(Kind::Text));
                }
                r = builtin("toint", {arg}, ti);
                break;
            }
            case 12:
                if (f_.maps) {
                    auto m = var_of(Type::map(ti));
                    if (m) r = builtin("map_get_int", {var_expr(*m), key_expr()}, ti);
                }
                break;
            case 13:
                r = builtin("float_to_int", {float_expr(depth - 1)}, ti);
                break;
            case 14:
                // pop shortens the list as a side effect in the middle of an expression. It is
                // kept rare for that reason, asks for an assignable list, and is closed while list
                // items are banned.
                if (auto v = var_of(Type::list(ti), true); v && chance(0.3) && !plain_ints_) {
                    r = builtin("pop", {var_expr(*v)}, ti);
                }
                break;
            default:
                // Takes the remaining draws. Without a usable variable r stays null and the loop
                // goes round again.
                if (auto v = var_of(ti); v && !(plain_ints_ && item_var(*v))) r = var_expr(*v);
        }
        if (r) return r;
    }
    return int_lit();
}

ExprP Gen::float_lit() {
    // The number is put together as text and then read by strtod, so e.f is the double for exactly
    // the digits in e.s. For example 12, a point and 375 give the text 12.375 and the value
    // 12.375.
    std::string spelled = std::to_string(between(0, chance(0.5) ? 20 : 100000)) + ".";
    static const std::vector<std::string> fractions = {"0", "5",  "25",  "125",  "75", "1",
                                                       "3", "05", "375", "0625", "2",  "9"};
    spelled += one_of(fractions);
    Expr e;
    e.op = Op::FloatLit;
    e.type = Type::of(Kind::Float);
    e.s = spelled;
    e.f = std::strtod(spelled.c_str(), nullptr);
    ExprP lit = make(std::move(e));
    if (chance(0.2)) {
        Expr n;
        n.op = Op::Neg;
        n.type = Type::of(Kind::Float);
        n.a = {lit};
        return make(std::move(n));
    }
    return lit;
}

ExprP Gen::float_expr(int depth) {
    const Type tf = Type::of(Kind::Float);
    // The same shape as int_expr: a leaf when the depth is used up, then up to eight attempts at a
    // larger expression, then a literal.
    if (depth <= 0 || chance(0.25)) {
        if (auto v = var_of(tf); v && chance(0.6)) return var_expr(*v);
        return float_lit();
    }
    for (int attempt = 0; attempt < 8; ++attempt) {
        ExprP r;
        switch (pick(12)) {
            case 0:
            case 1:
            case 2: {
                static const std::vector<std::string> ops = {"+", "-", "*", "/", "%", "+"};
                ExprP a = float_expr(depth - 1);
                // a is a float in all cases, so the operation has a float on at least one side
                // even when b is an int. The swap below puts the int on the left as often as on
                // the right.
                ExprP b = chance(0.3) ? int_meeting_float(depth - 1) : float_expr(depth - 1);
                if (chance(0.5)) std::swap(a, b);
                r = bin(one_of(ops), a, b, tf);
                break;
            }
            case 3: {
                Expr e;
                e.op = Op::Neg;
                e.type = tf;
                e.a = {float_expr(depth - 1)};
                r = make(std::move(e));
                break;
            }
            case 4:
                r = builtin("int_to_float", {int_expr(depth - 1)}, tf);
                break;
            case 5: {
                // the float built-ins whose results are exact: the model computes them alike
                static const std::vector<std::string> fns = {"abs",  "min",  "max",   "sqrt",
                                                             "floor", "ceil", "trunc", "round"};
                std::string f = one_of(fns);
                std::vector<ExprP> args = {float_expr(depth - 1)};
                // abs keeps the argument from being negative, for which a square root has no real
                // result.
                if (f == "sqrt") args[0] = builtin("abs", {args[0]}, tf);
                if (f == "min" || f == "max") {
                    // The first argument is a float already, so one int among the two still leaves
                    // a float call. The swap tries it in both places.
                    args.push_back(chance(0.3) ? int_meeting_float(depth - 1)
                                               : float_expr(depth - 1));
                    if (chance(0.5)) std::swap(args[0], args[1]);
                }
                r = builtin(f, args, tf);
                break;
            }
            case 6:
                if (f_.floatlists) r = index_of(tf, depth);
                break;
            case 7:
                r = field_of(tf);
                break;
            case 8:
                r = call_of(tf, depth);
                break;
            case 9: {
                ExprP arg = chance(0.5)
                                ? builtin("totext", {float_expr(depth - 1)}, Type::of(Kind::Text))
                                : text_expr(depth - 1);
                // Outside a try the text must be readable as a number, so the one made above is
                // dropped and replaced by the text of a float literal. The random numbers it used
                // up stay used.
                if (tries_ == 0) {
                    arg = builtin("totext", {float_lit()}, Type::of(Kind::Text));
                }
                r = builtin("tofloat", {arg}, tf);
                break;
            }
            case 10:
                if (f_.maps) {
                    auto m = var_of(Type::map(tf));
                    if (m) r = builtin("map_get_float", {var_expr(*m), key_expr()}, tf);
                }
                break;
            default:
                if (auto v = var_of(tf)) r = var_expr(*v);
        }
        if (r) return r;
    }
    return float_lit();
}

ExprP Gen::text_lit() {
    static const std::vector<std::string> words = {
        "",   "a",    "bob",       "Kelpa",   "hello world", "x",      "42",
        "-7", "3.25", "tab\there", "q\"uote", "back\\slash", "!?#%&*", "zz top",
        "0",  "007",  "abc",       "[1]",     "-",           "."};
    Expr e;
    e.op = Op::TextLit;
    e.type = Type::of(Kind::Text);
    e.s = one_of(words);
    // Adds 0 to 11 characters from code 40, the opening bracket, to code 122, the letter z. Of the
    // characters replaced below only the backslash lies in that range. The replacement also goes
    // over the word itself, so back\slash becomes back_slash when this branch is taken.
    if (chance(0.2)) {
        for (int k = pick(12); k > 0; --k) e.s += static_cast<char>(between(40, 122));
        // Keep braces and the interpolation sign out of literals.
        for (char& c : e.s) {
            if (c == '{' || c == '}' || c == '$' || c == '\\') c = '_';
        }
    }
    return make(std::move(e));
}

ExprP Gen::text_expr(int depth) {
    const Type tt = Type::of(Kind::Text);
    // Leaves and attempts work as in int_expr, with text_lit as the last resort.
    if (depth <= 0 || chance(0.25)) {
        if (auto v = var_of(tt); v && chance(0.6)) return var_expr(*v);
        return text_lit();
    }
    for (int attempt = 0; attempt < 8; ++attempt) {
        ExprP r;
        switch (pick(16)) {
            case 0:
            case 1:
                r = bin("+", text_expr(depth - 1), text_expr(depth - 1), tt);
                break;
            case 2: {
                // A number joined with a text is a text, on whichever side it stands, so both
                // orders are made.
                ExprP n = chance(0.6) ? int_expr(depth - 1) : float_expr(depth - 1);
                ExprP t = text_expr(depth - 1);
                r = chance(0.5) ? bin("+", t, n, tt) : bin("+", n, t, tt);
                break;
            }
            case 3: {
                // Interpolation of variables, or of a sum of two of them.
                std::vector<ExprP> parts;
                // Parts start from plain variables of the four scalar kinds and not from whole
                // expressions. With none in scope the case ends and another attempt follows.
                for (const VarInfo& v : scope_) {
                    if (v.type.kind == Kind::Int || v.type.kind == Kind::Float ||
                        v.type.kind == Kind::Text || v.type.kind == Kind::Bool) {
                        parts.push_back(var_expr(v));
                    }
                }
                if (parts.empty()) break;
                Expr e;
                e.op = Op::Interp;
                e.type = tt;
                // pieces holds the literal text around the parts and is one longer than a: the
                // text before the first part, then one text after each. Two parts make three
                // pieces.
                e.pieces.push_back(chance(0.5) ? "v=" : "");
                for (int k = 1 + pick(2); k > 0; --k) {
                    ExprP part = one_of(parts);
                    if (part->type.kind == Kind::Int && chance(0.3)) {
                        // Not empty, because part is itself an int variable taken from the scope.
                        auto ints = vars_of(Type::of(Kind::Int));
                        part = bin("+", part, var_expr(*one_of(ints)), Type::of(Kind::Int));
                    }
                    if (f_.interpindex && chance(0.3)) {
                        // When no list of ints is in scope index_of returns null, and the variable
                        // chosen above stays.
                        if (ExprP ix = index_of(Type::of(Kind::Int), 1)) part = ix;
                    }
                    e.a.push_back(part);
                    e.pieces.push_back(chance(0.5) ? " and " : ";");
                }
                r = make(std::move(e));
                break;
            }
            case 4:
                r = builtin("totext", {chance(0.6) ? int_expr(depth - 1) : float_expr(depth - 1)},
                            tt);
                break;
            case 5:
                // The literals reach from -2 to 6 and from -1 to 12, so negative numbers and
                // ranges past the end of a short text come up as well as ordinary ones.
                r = builtin("sub",
                            {text_expr(depth - 1), lit_int(between(-2, 6)),
                             chance(0.7) ? lit_int(between(-1, 12)) : int_expr(depth - 1)},
                            tt);
                break;
            case 6: {
                ExprP t = text_expr(depth - 1);
                ExprP idx = tries_ > 0 ? int_expr(depth - 1) : lit_int(0);
                // Outside a try the index is 0 and the text is joined with two more literals,
                // which makes a character at that place likely. Half the time a digit goes in
                // front as well, and then it is certain.
                if (tries_ == 0) {
                    t = bin("+", t, text_lit(), tt);
                    t = bin("+", text_lit(), t, tt);
                    if (chance(0.5)) t = bin("+", lit_int(between(0, 9)), t, tt);
                }
                Expr e;
                e.op = Op::Index;
                e.type = tt;
                e.a = {t, idx};
                r = make(std::move(e));
                break;
            }
            case 7:
                // Codes 32 to 126 are the printable ASCII characters, so the result leaves the
                // output readable.
                r = builtin("chr", {lit_int(between(32, 126))}, tt);
                break;
            case 8:
                if (f_.maps) {
                    auto m = var_of(Type::map(tt));
                    if (m) r = builtin("map_get_text", {var_expr(*m), key_expr()}, tt);
                }
                break;
            case 9:
                r = index_of(tt, depth);
                break;
            case 10:
                r = field_of(tt);
                break;
            case 11:
                r = call_of(tt, depth);
                break;
            case 12:
                if (tries_ > 0 || chance(0.2)) r = builtin("lasterror", {}, tt);
                break;
            case 13:
                // A join that the checker sees as "any" and a number. bin adds no text literal in
                // front of it, because it tests the same flag.
                if (f_.anyplus) {
                    if (ExprP item = index_of(tt, depth)) {
                        r = bin("+", item, chance(0.5) ? int_expr(depth - 1) : float_expr(0), tt);
                    }
                }
                break;
            default:
                if (auto v = var_of(tt)) r = var_expr(*v);
        }
        if (r) return r;
    }
    return text_lit();
}

ExprP Gen::bool_expr(int depth) {
    const Type tb = Type::of(Kind::Bool);
    // Unlike the makers for numbers and texts this one needs no attempts: each case below returns
    // an expression, if need be after falling back to a comparison of ints.
    if (depth <= 0 || chance(0.2)) {
        if (auto v = var_of(tb); v && chance(0.6)) return var_expr(*v);
        Expr e;
        e.op = Op::BoolLit;
        e.type = tb;
        e.i = pick(2);
        return make(std::move(e));
    }
    static const std::vector<std::string> cmps = {"==", "!=", "<", ">", "<=", ">="};
    switch (pick(8)) {
        case 0:
        case 1:
        case 2:
            return bin(one_of(cmps), int_expr(depth - 1), int_expr(depth - 1), tb);
        case 3: {
            ExprP a = float_expr(depth - 1);
            // The left side is a float, so an int on the right makes the comparison a mixed one.
            // int_meeting_float keeps list items out of it unless itemfloat allows them.
            ExprP b = chance(0.3) ? int_meeting_float(depth - 1) : float_expr(depth - 1);
            return bin(one_of(cmps), a, b, tb);
        }
        case 4:
            // Texts are compared for being equal or not; an order between texts is not asked for.
            return bin(chance(0.5) ? "==" : "!=", text_expr(depth - 1), text_expr(depth - 1), tb);
        case 5: {
            Expr e;
            e.op = chance(0.5) ? Op::And : Op::Or;
            e.type = tb;
            e.a = {bool_expr(depth - 1), bool_expr(depth - 1)};
            return make(std::move(e));
        }
        case 6: {
            Expr e;
            e.op = Op::Not;
            e.type = tb;
            e.a = {bool_expr(depth - 1)};
            return make(std::move(e));
        }
        default:
            if (f_.maps) {
                std::vector<Type> maps = {Type::map(Type::of(Kind::Int)),
                                          Type::map(Type::of(Kind::Text))};
                // A map of the kind drawn may be missing from the scope. The case then falls
                // through to the comparison of ints below.
                if (auto m = var_of(one_of(maps))) {
                    return builtin("map_has", {var_expr(*m), key_expr()}, tb);
                }
            }
            return bin(one_of(cmps), int_expr(depth - 1), int_expr(depth - 1), tb);
    }
}

ExprP Gen::list_expr(const Type& t, int depth) {
    // The sources are tried from the cheapest on, each with its own chance, and the first that
    // yields something wins. A list literal at the end makes sure there is a result.
    if (auto v = var_of(t); v && chance(0.5)) return var_expr(*v);
    if (depth > 0 && chance(0.2)) {
        if (ExprP c = call_of(t, depth)) return c;
    }
    if (chance(0.15)) {
        // Lists of ints are the only lists make_records puts into records, so for other item types
        // field_of returns null and the search goes on.
        if (ExprP fl = field_of(t)) return fl;
    }
    if (f_.shared && depth > 0 && chance(0.12)) {
        // Lists of every kind meet in one parameter, in std.kp's or the program's own.
        int which = pick(3);
        if (which == 0) {
            // uses_pass and uses_std record that the program needs these functions. They are not
            // taken back when the statement is dropped later, so a program may carry the mark
            // without a call.
            p_.uses_pass = true;
            return builtin("pass_list", {list_expr(t, depth - 1)}, t);
        }
        p_.uses_std = true;
        if (which == 1) {
            return builtin("list_concat", {list_expr(t, depth - 1), list_expr(t, depth - 1)}, t);
        }
        return builtin("list_reverse", {list_expr(t, depth - 1)}, t);
    }
    // Lists of ints and texts are passed to sort_floats too, not only lists of floats. The result
    // has the type of the argument.
    if (depth > 0 && chance(0.08) &&
        (t.elem->kind == Kind::Int || t.elem->kind == Kind::Float || t.elem->kind == Kind::Text)) {
        return builtin("sort_floats", {list_expr(t, depth - 1)}, t);
    }
    // The keys of a map are texts, so map_keys can stand in only for a list of texts.
    if (t.elem->kind == Kind::Text && f_.maps && chance(0.2)) {
        std::vector<Type> maps = {Type::map(Type::of(Kind::Int)), Type::map(Type::of(Kind::Text))};
        if (auto m = var_of(one_of(maps))) return builtin("map_keys", {var_expr(*m)}, t);
    }
    if (depth > 0 && t.elem->kind == Kind::List && chance(0.3)) {
        if (ExprP ix = index_of(t, depth)) return ix;
    }
    // Past the depth, a literal is empty: nested item kinds would otherwise recurse on and on.
    Expr e;
    e.op = Op::ListLit;
    e.type = t;
    // Down to depth -1 a literal has 0 to 5 items; from -2 on it has none. The depth goes below 0
    // on purpose, as a list of lists asked for at depth 0 would otherwise hold only empty lists.
    for (int k = depth > -2 ? pick(6) : 0; k > 0; --k) e.a.push_back(expr(*t.elem, depth - 1));
    return make(std::move(e));
}

ExprP Gen::map_expr(const Type& t, int depth) {
    if (auto v = var_of(t); v && chance(0.5)) return var_expr(*v);
    if (depth > 0 && chance(0.2)) {
        if (ExprP c = call_of(t, depth)) return c;
    }
    // map_new makes the empty map. It is used for 3 of 10 literals, and whenever the depth is used
    // up, so that values nested in maps come to an end.
    if (depth <= -2 || chance(0.3)) return builtin("map_new", {}, t);
    Expr e;
    e.op = Op::MapLit;
    e.type = t;
    // e.a holds keys and values in turn: a key at 0, its value at 1, the next key at 2. Keys are
    // drawn independently, so one key can appear twice in a literal.
    for (int k = 1 + pick(4); k > 0; --k) {
        e.a.push_back(key_expr());
        e.a.push_back(expr(*t.elem, depth - 1));
    }
    return make(std::move(e));
}

ExprP Gen::rec_expr(int rec, int depth) {
    Type t = Type::record(rec);
    if (auto v = var_of(t); v && chance(0.5)) return var_expr(*v);
    if (depth > 0 && chance(0.2)) {
        if (ExprP c = call_of(t, depth)) return c;
    }
    if (depth > 0 && f_.nested && chance(0.2)) {
        if (ExprP ix = index_of(t, depth)) return ix;
    }
    Expr e;
    e.op = Op::New;
    e.type = t;
    e.rec = rec;
    // The arguments follow the order of the fields, one for each. This recursion ends by itself,
    // since make_records gives no record a field that is a record.
    for (const Param& fld : p_.records[static_cast<std::size_t>(rec)].fields) {
        if (fld.type.kind == Kind::Float && f_.intfloat && chance(0.2)) {
            e.a.push_back(int_expr(depth - 1));
        } else {
            e.a.push_back(expr(fld.type, depth - 1));
        }
    }
    return make(std::move(e));
}

// ---- statements --------------------------------------------------------------------------

void Gen::note_items(const Stmt& s) {
    // Remembers an int variable whose value contains a list item. A later assignment without one
    // does not remove the mark, because an earlier path through the program may still be the one
    // that counts. It goes only when new_name hands the name out again.
    if (s.type.kind == Kind::Int && s.e && holds_item(*s.e, item_vars_)) item_vars_.insert(s.name);
}

Stmt Gen::log_of(std::vector<ExprP> args) const {
    Stmt s;
    s.op = St::Log;
    s.args = std::move(args);
    return s;
}

void Gen::log_stmt(Block& out, int depth) {
    std::vector<ExprP> args;
    if (chance(0.4)) {
        Expr label;
        label.op = Op::TextLit;
        label.type = Type::of(Kind::Text);
        label.s = "L" + std::to_string(counter_++);
        args.push_back(make(std::move(label)));
    }
    for (int k = 1 + pick(3); k > 0; --k) {
        std::vector<Type> types;
        // Only types that can be printed take part, so a log shows no map or record even when such
        // variables are in scope.
        for (const Type& t : value_types(true)) {
            if (printable(t)) types.push_back(t);
        }
        Type t = one_of(types);
        // Variables most of the time: they show what the statements before did.
        std::vector<const VarInfo*> printable_vars;
        for (const VarInfo& v : scope_) {
            if (printable(v.type)) printable_vars.push_back(&v);
        }
        if (!printable_vars.empty() && chance(0.5)) {
            args.push_back(var_expr(*one_of(printable_vars)));
        } else {
            // Inside nested blocks the depth is 1 or 2, nearer the top up to 3, which keeps lines
            // deep in the program from growing too long.
            args.push_back(expr(t, 1 + pick(depth > 1 ? 2 : 3)));
        }
    }
    if (chance(0.05)) {
        // The plain text writers, with and without a line end.
        Stmt s;
        s.op = St::ExprStmt;
        s.e = builtin(chance(0.5) ? "print" : "println", {text_expr(2)}, Type::of(Kind::Int));
        out.push_back(std::move(s));
    }
    Stmt s = log_of(std::move(args));
    if (chance(0.1)) s.op = St::Printout;
    // On a log, name is no variable but holds the word err or warn.
    if (s.op == St::Log && chance(0.05)) s.name = chance(0.5) ? "err" : "warn";
    out.push_back(std::move(s));
    // s has been moved into the block, so its kind is read back from there. A printout is followed
    // at once by a log without arguments.
    if (out.back().op == St::Printout) out.push_back(log_of({}));
}

void Gen::let_stmt(Block& out, int depth) {
    Type t = any_type();
    Stmt s;
    s.op = St::Let;
    s.type = t;
    s.name = new_name("v");
    // On a let, has_else marks a fixed binding. The variable enters the scope with assignable
    // false, so assign_stmt and the makers that ask for an assignable variable do not pick it.
    if ((t.kind == Kind::Int || t.kind == Kind::Float) && chance(0.08)) {
        // A fixed binding: the checker gives it the initializer's type.
        s.has_else = true;
        s.e = expr(t, 2);
        // This branch returns early and does not reach note_items, so the mark for list items is
        // set here.
        if (t.kind == Kind::Int && holds_item(*s.e, item_vars_)) item_vars_.insert(s.name);
        out.push_back(std::move(s));
        scope_.push_back({out.back().name, t, false});
        return;
    }
    // A declaration without a value is made for ints, floats, texts, lists and maps. Records may
    // go without one only under recnone, and bools and enums always get an initializer.
    if (chance(0.1) && t.kind != Kind::Rec && t.kind != Kind::Enum && t.kind != Kind::Bool) {
        s.has_init = false;
    } else if (t.kind == Kind::Rec && f_.recnone && chance(0.25)) {
        s.has_init = false;  // none until assigned: its fields are a runtime error
    } else if (t.kind == Kind::Float && f_.intfloat && chance(0.15)) {
        s.e = int_expr(2);
    } else {
        s.e = expr(t, depth > 1 ? 2 : 3);
    }
    note_items(s);
    out.push_back(std::move(s));
    // The variable joins the scope after its initializer is made, so the initializer cannot
    // mention it. s is empty by now, hence the name from the block.
    scope_.push_back({out.back().name, t, true});
}

void Gen::assign_stmt(Block& out, int depth) {
    std::vector<const VarInfo*> vars;
    for (const VarInfo& v : scope_) {
        if (v.assignable) vars.push_back(&v);
    }
    // With nothing to assign to, a declaration is made instead, which also gives later statements
    // a variable.
    if (vars.empty()) return let_stmt(out, depth);
    VarInfo v = *one_of(vars);
    Stmt s;
    s.op = St::Assign;
    s.name = v.name;
    s.type = v.type;
    const Type& t = v.type;
    // Half of these assignments build on the old value, v = v + more, so that a wrong result early
    // on is carried along into later output. Texts only grow; numbers are reduced in one case of
    // 5.
    if ((t.kind == Kind::Int || t.kind == Kind::Float || t.kind == Kind::Text) && chance(0.5)) {
        // Accumulate: sums and texts that grow from statement to statement.
        ExprP more = t.kind == Kind::Text ? (chance(0.5) ? text_expr(1) : int_expr(1))
                                          : expr(t, 1 + pick(2));
        s.e = bin(chance(0.8) || t.kind == Kind::Text ? "+" : "-", var_expr(v), more, t);
    } else if (t.kind == Kind::Float && f_.intfloat && chance(0.2)) {
        s.e = int_expr(2);
    } else {
        s.e = expr(t, 2);
    }
    note_items(s);
    out.push_back(std::move(s));
}

// A change to a list, map or record in place.
void Gen::change_stmt(Block& out, int depth) {
    // assignable is not asked here: changing what a list, map or record holds is no assignment to
    // the variable. Loop variables qualify too.
    std::vector<const VarInfo*> vars;
    for (const VarInfo& v : scope_) {
        if (v.type.is_ref()) vars.push_back(&v);
    }
    if (vars.empty()) return let_stmt(out, depth);
    VarInfo v = *one_of(vars);
    Stmt s;
    if (v.type.kind == Kind::List) {
        const Type& item = *v.type.elem;
        int choice = pick(5);
        if (choice <= 2) {
            s.op = St::ExprStmt;
            s.e = builtin("push", {var_expr(v), expr(item, 2)}, v.type);
        } else if (choice == 3) {
            s.op = St::SetIndex;
            s.name = v.name;
            // The index is k % (len + 1), from 0 up to the length itself. With 3 items and k = 7
            // it is 7 % 4 = 3, just behind the last item. The + 1 also keeps the divisor from
            // being 0 for an empty list.
            s.e = tries_ > 0 && chance(0.4)
                      ? int_expr(1)
                      : bin("%", lit_int(between(0, 7)),
                            bin("+", builtin("len", {var_expr(v)}, Type::of(Kind::Int)), lit_int(1),
                                Type::of(Kind::Int)),
                            Type::of(Kind::Int));
            s.e2 = expr(item, 2);
        } else {
            s.op = St::ExprStmt;
            s.e = builtin("pop", {var_expr(v)}, item);
        }
    } else if (v.type.kind == Kind::Map) {
        s.op = St::ExprStmt;
        s.e = builtin("map_set", {var_expr(v), key_expr(), expr(*v.type.elem, 2)}, v.type);
    } else {
        const Record& rec = p_.records[static_cast<std::size_t>(v.type.rec)];
        s.op = St::SetField;
        s.name = v.name;
        s.rec = v.type.rec;
        // Each record has at least one field, so the pick is a valid position in rec.fields.
        s.field = pick(static_cast<int>(rec.fields.size()));
        const Type& ft = rec.fields[static_cast<std::size_t>(s.field)].type;
        s.e = ft.kind == Kind::Float && f_.intfloat && chance(0.2) ? int_expr(2) : expr(ft, 2);
    }
    out.push_back(std::move(s));
}

std::string Gen::new_name(const std::string& prefix) {
    // Without the reuse feature, or with no name free, the name is new. Otherwise 4 in 10 names
    // are taken from variables whose block has ended.
    if (!f_.reuse || dead_.empty() || !chance(0.4)) return fresh(prefix);
    std::size_t k = static_cast<std::size_t>(pick(static_cast<int>(dead_.size())));
    std::string name = dead_[k];
    // Taken off the list so that two living variables cannot get the same name. The mark for list
    // items belonged to the old variable and is dropped with it.
    dead_.erase(dead_.begin() + static_cast<long>(k));
    item_vars_.erase(name);
    return name;
}

void Gen::close_scope(std::size_t mark) {
    // The names are saved before the scope is cut, as they are gone from it afterwards. Only names
    // declared since mark are freed; the enclosing blocks keep theirs.
    for (std::size_t k = mark; k < scope_.size(); ++k) dead_.push_back(scope_[k].name);
    scope_.resize(mark);
}

void Gen::block(Block& out, int depth, int count) {
    std::size_t mark = scope_.size();
    for (int k = 0; k < count; ++k) stmt(out, depth);
    close_scope(mark);
}

// One more block of a `when` or `match`: one statement up to `most`.
void Gen::add_arm(Stmt& s, int depth, int most) {
    // The block is filled in place. The nested statements keep their blocks in statements of their
    // own, so s.blocks does not move while its last block is being filled.
    s.blocks.emplace_back();
    block(s.blocks.back(), depth + 1, 1 + pick(most));
}

void Gen::when_stmt(Block& out, int depth) {
    Stmt s;
    s.op = St::When;
    int arms = 1 + pick(3);
    for (int k = 0; k < arms; ++k) {
        // args[k] is the condition of blocks[k]. An else has no condition, so with has_else there
        // is one block more than there are conditions. The condition is made first and cannot use
        // variables of its arm.
        s.args.push_back(bool_expr(2));
        add_arm(s, depth, 3);
    }
    if (chance(0.6)) {
        s.has_else = true;
        add_arm(s, depth, 3);
    }
    out.push_back(std::move(s));
}

void Gen::loop_stmt(Block& out, int depth) {
    Stmt s;
    std::size_t mark = scope_.size();
    // 0 is a while loop, 1 a range and 2 a count; 3 and 4 both give a loop over a list, which
    // makes it twice as likely.
    int kind = pick(5);
    const Type ti = Type::of(Kind::Int);
    if (kind == 0) {
        // A while loop with its own counter, raised first so that skip cannot skip it.
        std::string w = fresh("w");
        Stmt init;
        init.op = St::Let;
        init.type = ti;
        init.name = w;
        init.e = lit_int(0);
        out.push_back(std::move(init));
        // Not assignable, so no statement in the body can set the counter back. With a step of 1
        // and a bound of at most 8 the loop then ends after 8 passes or fewer.
        scope_.push_back({w, ti, false});
        // The counter is declared in the enclosing block and lives on after the loop: its name
        // is not free for another declaration until that block ends.
        mark = scope_.size();
        s.op = St::While;
        Expr wv;
        wv.op = Op::Var;
        wv.s = w;
        wv.type = ti;
        ExprP wvar = make(std::move(wv));
        s.e = bin("<", wvar, lit_int(between(0, 8)), Type::of(Kind::Bool));
        // The extra condition is joined with "and", so it can end the loop earlier but not make it
        // run longer.
        if (chance(0.3)) {
            Expr both;
            both.op = Op::And;
            both.a = {s.e, bool_expr(1)};
            s.e = make(std::move(both));
        }
        Stmt up;
        up.op = St::Assign;
        up.name = w;
        up.type = ti;
        up.e = bin("+", wvar, lit_int(1), ti);
        s.blocks.emplace_back();
        s.blocks[0].push_back(std::move(up));
    } else if (kind == 1) {
        s.op = St::Range;
        s.name = new_name("i");
        // Loops whose start lies 0 to 3 away from the end of the int range. For span 2 the upward
        // loop goes from 2^63 - 3 to 2^63 - 1, and the downward loop from -2^63 + 2 to -2^63. A
        // step past the end would overflow there.
        if (f_.rangeedge && chance(0.2)) {
            std::int64_t span = between(0, 3);
            bool up = chance(0.5);
            ExprP top = lit_int(kMax);
            if (up) {
                s.e = bin("-", top, lit_int(span), ti);
                s.e2 = top;
            } else {
                Expr n;
                n.op = Op::Neg;
                n.a = {top};
                ExprP bottom = bin("-", make(std::move(n)), lit_int(1), ti);
                s.e = bin("+", bottom, lit_int(span), ti);
                s.e2 = bottom;
            }
        } else {
            std::int64_t from = between(-5, 10);
            // The end lies 8 below to 12 above the start, so downward loops and loops whose start
            // equals their end occur too.
            std::int64_t to = from + between(-8, 12);
            auto signed_lit = [&](std::int64_t v) {
                if (v >= 0) return lit_int(v);
                Expr n;
                n.op = Op::Neg;
                n.a = {lit_int(-v)};
                return make(std::move(n));
            };
            s.e = signed_lit(from);
            s.e2 = signed_lit(to);
            if (chance(0.3)) {
                std::int64_t by = between(1, 3);
                // A downward range gets a negative step: from 4 to 1 with 2 drawn gives -2. One in
                // 5 of the others gets a negative step as well, which points away from an end that
                // lies higher.
                if (to < from || chance(0.2)) by = -by;
                s.e3 = signed_lit(by);
            }
        }
        // Added after the bounds are made, so the bounds cannot mention the loop variable. It is
        // not assignable, so assign_stmt leaves the course of the loop alone.
        scope_.push_back({s.name, ti, false});
        s.blocks.emplace_back();
    } else if (kind == 2) {
        s.op = St::Count;
        // The remainder by 5 keeps the number of passes below 5, however large the int is.
        s.e = chance(0.7) ? lit_int(between(0, 6)) : bin("%", int_expr(1), lit_int(5), ti);
        s.blocks.emplace_back();
    } else {
        std::vector<const VarInfo*> lists;
        for (const VarInfo& v : scope_) {
            if (v.type.kind == Kind::List) lists.push_back(&v);
        }
        Type item = list_item_type();
        ExprP source;
        if (!lists.empty() && chance(0.8)) {
            // v refers into scope_, which the new loop variable below may move in memory. The item
            // type and the expression are therefore copied out first.
            const VarInfo& v = *one_of(lists);
            item = *v.type.elem;
            source = var_expr(v);
        } else {
            source = list_expr(Type::list(item), 2);
        }
        s.op = St::Each;
        s.name = new_name("x");
        s.e = source;
        // The last true marks the variable as loose: its static type is known here but not to the
        // checker, and the makers choose with that in mind.
        scope_.push_back({s.name, item, false, true});
        s.blocks.emplace_back();
    }
    ++loops_;
    int n = 1 + pick(4);
    for (int k = 0; k < n; ++k) {
        // Stop and skip stand behind a random condition, so the statements after them can still be
        // reached. The log in front shows in the output that the loop was left or a pass cut
        // short.
        if (chance(0.15)) {
            Stmt leave;
            leave.op = chance(0.5) ? St::Stop : St::Skip;
            Stmt guard;
            guard.op = St::When;
            guard.args.push_back(bool_expr(2));
            guard.blocks.push_back({log_of({text_lit()}), leave});
            s.blocks[0].push_back(std::move(guard));
        } else {
            stmt(s.blocks[0], depth + 1);
        }
    }
    --loops_;
    // For range and list loops mark lies before the loop variable, so it ends together with the
    // body's variables. For a while loop mark was moved behind the counter, which lives on.
    close_scope(mark);
    out.push_back(std::move(s));
}

// A statement that may raise a runtime error: the kinds the language has.
void Gen::risky_stmt(Block& out, int depth) {
    const Type ti = Type::of(Kind::Int);
    ExprP e;
    switch (pick(7)) {
        case 0:
            // The divisor is a difference of two ints, which is 0 now and then, for example when
            // both operands are the same variable.
            e = bin(chance(0.5) ? "/" : "%", int_expr(1), bin("-", int_expr(1), int_expr(1), ti),
                    ti);
            break;
        case 1:
            // A list of ints is preferred, then one of texts. With neither in scope e stays null,
            // as it does in the pop and map cases when they find no variable.
            e = index_of(ti, 1);
            if (!e) e = index_of(Type::of(Kind::Text), 1);
            break;
        case 2: {
            auto v = var_of(Type::list(ti), true);
            if (v) e = builtin("pop", {var_expr(*v)}, ti);
            break;
        }
        case 3:
            e = builtin("toint", {text_expr(1)}, ti);
            break;
        case 4:
            e = builtin("tofloat", {text_expr(1)}, Type::of(Kind::Float));
            break;
        case 5:
            if (f_.maps) {
                if (auto m = var_of(Type::map(ti))) {
                    e = builtin("map_get_int", {var_expr(*m), key_expr()}, ti);
                }
            }
            break;
        default: {
            Expr ix;
            ix.op = Op::Index;
            ix.type = Type::of(Kind::Text);
            ix.a = {text_expr(1), int_expr(1)};
            e = make(std::move(ix));
        }
    }
    // Nothing risky could be made from this scope, so an ordinary statement takes its place.
    if (!e) return stmt(out, depth);
    // The value is logged, so the output shows the result when no error is raised, and lacks the
    // line when one is.
    out.push_back(log_of({text_lit(), e}));
}

void Gen::try_stmt(Block& out, int depth) {
    Stmt s;
    s.op = St::Try;
    s.blocks.resize(2);
    // While tries_ is above 0 the makers allow operands that may raise an error: any index, any
    // divisor, texts that are no numbers. It is a count because tries nest.
    ++tries_;
    std::size_t mark = scope_.size();
    int n = 1 + pick(4);
    for (int k = 0; k < n; ++k) {
        if (chance(0.4)) {
            risky_stmt(s.blocks[0], depth + 1);
        } else {
            stmt(s.blocks[0], depth + 1);
        }
    }
    // The scope is only cut, not closed through close_scope, so names declared directly in the try
    // body are not offered for reuse.
    scope_.resize(mark);
    // Lowered before the handler is made, so the handler of an outermost try is built with the
    // careful forms again.
    --tries_;
    Expr label;
    label.op = Op::TextLit;
    label.type = Type::of(Kind::Text);
    label.s = "caught";
    // The handler starts by logging the error text, so the output tells which error was caught and
    // not just that there was one.
    s.blocks[1].push_back(
        log_of({make(std::move(label)), builtin("lasterror", {}, Type::of(Kind::Text))}));
    if (chance(0.3)) block(s.blocks[1], depth + 1, 1);
    out.push_back(std::move(s));
}

void Gen::match_stmt(Block& out, int depth) {
    std::vector<const VarInfo*> subjects;
    for (const VarInfo& v : scope_) {
        if (v.type.kind == Kind::Int || v.type.kind == Kind::Text || v.type.kind == Kind::Enum) {
            subjects.push_back(&v);
        }
    }
    // A match needs a variable of a kind that can be matched; without one a when takes its place.
    if (subjects.empty()) return when_stmt(out, depth);
    VarInfo v = *one_of(subjects);
    Stmt s;
    s.op = St::Match;
    s.name = v.name;
    int arms = 1 + pick(4);
    for (int k = 0; k < arms; ++k) {
        ExprP pattern;
        if (v.type.kind == Kind::Int) {
            // The narrow range from -3 to 12 gives small literals a chance to meet the subject.
            // Patterns are drawn independently, so two arms may carry the same one.
            std::int64_t n = between(-3, 12);
            if (chance(0.3)) {
                pattern = var_expr(v);  // the variable itself, so that some arm matches
            } else if (n >= 0) {
                pattern = lit_int(n);
            } else if (f_.negarms) {
                Expr neg;
                neg.op = Op::Neg;
                neg.a = {lit_int(-n)};
                pattern = make(std::move(neg));
            } else {
                // With negarms off a negative pattern is spelled as a subtraction: -3 becomes 0 -
                // 3.
                pattern = bin("-", lit_int(0), lit_int(-n), Type::of(Kind::Int));
            }
        } else {
            // At depth 0 expr returns a variable or a literal for texts and enums, which are the
            // forms a pattern is meant to have.
            pattern = chance(0.3) ? var_expr(v) : expr(v.type, 0);
            if (pattern->op != Op::Var && pattern->op != Op::TextLit &&
                pattern->op != Op::EnumLit) {
                pattern = text_lit();
            }
        }
        s.args.push_back(pattern);
        add_arm(s, depth, 2);
    }
    if (chance(0.6)) {
        s.has_else = true;
        add_arm(s, depth, 2);
    }
    out.push_back(std::move(s));
}

void Gen::stmt(Block& out, int depth) {
    // Deep down only logs and assignments are made, neither of which opens a block. This is what
    // bounds the nesting of statements.
    if (depth > 3) {
        if (chance(0.5)) return log_stmt(out, depth);
        return assign_stmt(out, depth);
    }
    // The limits add up, so each share is the difference to the one before: 30 in 100 logs, 15
    // declarations, 12 assignments, 10 changes, 7 whens, 9 loops, 7 tries, 4 matches. Of the last
    // 6, a body uses 2 for an early give; the rest are calls.
    int r = pick(100);
    if (r < 30) return log_stmt(out, depth);
    if (r < 45) return let_stmt(out, depth);
    if (r < 57) return assign_stmt(out, depth);
    if (r < 67) return change_stmt(out, depth);
    if (r < 74) return when_stmt(out, depth);
    if (r < 83) return loop_stmt(out, depth);
    if (r < 90) return try_stmt(out, depth);
    if (r < 94) return match_stmt(out, depth);
    if (in_function_ && r < 96) {
        Stmt s;
        s.op = St::Give;
        s.e = expr(result_, 2);
        Stmt guard;
        // The give stands inside a when with a random condition, since without it the statements
        // after it in the body could not be reached.
        guard.op = St::When;
        guard.args.push_back(bool_expr(2));
        guard.blocks.push_back({s});
        out.push_back(std::move(guard));
        return;
    }
    // A call for its effects.
    std::vector<int> fns;
    for (int k = 0; k < callable_; ++k) fns.push_back(k);
    if (fns.empty()) return log_stmt(out, depth);
    // A function is drawn only for its result type; call_of then picks among all functions with
    // that result, so the one called may be another.
    ExprP c = call_of(p_.functions[static_cast<std::size_t>(one_of(fns))].result, 2);
    if (!c) return log_stmt(out, depth);
    Stmt s;
    if (printable(c->type) && chance(0.7)) {
        s = log_of({c});
    } else {
        s.op = St::ExprStmt;
        s.e = c;
    }
    out.push_back(std::move(s));
}

// ---- declarations ------------------------------------------------------------------------

void Gen::make_records() {
    if (!f_.records) return;
    int count = 1 + pick(2);
    for (int r = 0; r < count; ++r) {
        Record rec;
        rec.name = "Rec" + std::to_string(r);
        int fields = 1 + pick(4);
        for (int k = 0; k < fields; ++k) {
            std::vector<Type> types = {Type::of(Kind::Int), Type::of(Kind::Text),
                                       Type::of(Kind::Float), Type::list(Type::of(Kind::Int))};
            // The name holds the number of the record and of the field, as in f1_0, so no two
            // records share a field name.
            rec.fields.push_back(
                {"f" + std::to_string(r) + "_" + std::to_string(k), one_of(types)});
        }
        p_.records.push_back(std::move(rec));
    }
}

void Gen::make_function(int index) {
    Function f;
    f.name = "fn" + std::to_string(index);
    f.result = any_type();
    int params = pick(5);
    // What lies below mark are the globals, which the body may use as well. The parameters go on
    // top and are removed at the end.
    std::size_t mark = scope_.size();
    for (int k = 0; k < params; ++k) {
        Param prm{"p" + std::to_string(index) + "_" + std::to_string(k), any_type()};
        scope_.push_back({prm.name, prm.type, true});
        f.params.push_back(prm);
    }
    p_.functions.push_back(f);  // its signature, for the statements inside
    in_function_ = true;
    result_ = f.result;
    int n = 2 + pick(6);
    for (int k = 0; k < n; ++k) stmt(f.body, 1);
    // With nogive on, a quarter of the bodies end without a give. Otherwise the last statement is
    // a give of the result type, so that each path ends with a value.
    if (!f_.nogive || !chance(0.25)) {
        Stmt give;
        give.op = St::Give;
        give.e = f.result.kind == Kind::Float && f_.intfloat && chance(0.2) ? int_expr(2)
                                                                            : expr(f.result, 2);
        f.body.push_back(std::move(give));
    }
    in_function_ = false;
    // Names of blocks that ended in this body are free only within it. Clearing the list keeps
    // them from being handed out in the next function or in the main statements.
    dead_.clear();
    scope_.resize(mark);
    // Replaces the entry that held only the signature. The body was built in f, so until here the
    // stored function has no statements.
    p_.functions.back() = std::move(f);
}

// A function that calls itself with a smaller first argument.
void Gen::make_recursive(int index) {
    Function f;
    f.name = "fn" + std::to_string(index);
    std::vector<Type> results = {Type::of(Kind::Int), Type::of(Kind::Text), Type::of(Kind::Float)};
    f.result = one_of(results);
    std::size_t mark = scope_.size();
    std::string n = "n" + std::to_string(index);
    f.params.push_back({n, Type::of(Kind::Int)});
    // Not assignable, so no statement of the body can raise it. The recursion relies on it falling
    // with each call.
    scope_.push_back({n, Type::of(Kind::Int), false});
    int extra = pick(3);
    for (int k = 0; k < extra; ++k) {
        Param prm{"p" + std::to_string(index) + "_" + std::to_string(k), any_type()};
        scope_.push_back({prm.name, prm.type, true});
        f.params.push_back(prm);
    }
    p_.functions.push_back(f);
    in_function_ = true;
    result_ = f.result;
    const Type ti = Type::of(Kind::Int);
    Expr nv;
    nv.op = Op::Var;
    nv.s = n;
    nv.type = ti;
    ExprP nvar = make(std::move(nv));
    Stmt base;
    base.op = St::When;
    // The body starts with this test, before anything that calls the function again. It is <= and
    // not ==, because the second call passes n - 2, which is -1 when n is 1.
    base.args.push_back(bin("<=", nvar, lit_int(0), Type::of(Kind::Bool)));
    Stmt give;
    give.op = St::Give;
    give.e = expr(f.result, 2);
    base.blocks.push_back({give});
    f.body.push_back(std::move(base));
    for (int k = pick(3); k > 0; --k) stmt(f.body, 1);
    // One call makes a chain: from 3 the values are 3, 2, 1 and 0. Two calls make a tree, in which
    // one call counts 1 + c(n - 1) + c(n - 2) activations. That is 3 for n = 1, 5 for n = 2 and at
    // most 177 for 9, the largest number call_of passes.
    int calls = chance(0.3) ? 2 : 1;
    ExprP total;
    for (int c = 0; c < calls; ++c) {
        Expr call;
        call.op = Op::Call;
        // The call is built by hand, as call_of offers only functions below callable_ and this one
        // is not among them.
        call.fn = index;
        call.type = f.result;
        call.a.push_back(bin("-", nvar, lit_int(1 + c), ti));
        for (std::size_t k = 1; k < f.params.size(); ++k) {
            call.a.push_back(expr(f.params[k].type, 1));
        }
        ExprP part = make(std::move(call));
        // The parts are joined with +, which all three result types have: a sum for numbers, a
        // join for texts.
        total = total ? bin("+", total, part, f.result) : part;
    }
    ExprP own = f.result.kind == Kind::Text ? text_expr(1) : expr(f.result, 1);
    Stmt step;
    step.op = St::Give;
    // The function's own part stands before or after the calls, so that values kept across a call
    // are tested as well as those computed after it.
    step.e = chance(0.5) ? bin("+", own, total, f.result) : bin("+", total, own, f.result);
    f.body.push_back(std::move(step));
    in_function_ = false;
    dead_.clear();
    scope_.resize(mark);
    p_.functions.back() = std::move(f);
}

Generated Gen::run(int statements) {
    // The order matters: types are drawn from what p_ holds, so records and the enum must be there
    // before the first global is made.
    make_records();
    if (f_.enums) p_.enums.push_back({"Shade", {"Red", "Green", "Blue", "Grey"}});

    ModelLimits limits;
    // With heapints off the model is told to avoid ints in these ranges. int_lit draws its numbers
    // near 16 million only when the feature is on.
    if (!f_.heapints) {
        // The heap (64 MiB from about 16 MiB up) and the program's data (from 0x140000000).
        limits.avoid = {{15000000, 90000000}, {0x140000000LL, 0x141000000LL}};
    }
    limits.range_wrap = f_.rangeedge;
    Model model(&p_, limits);

    // Runs a statement on a copy of the model and keeps it when the copy accepts it.
    auto keep = [&](Block& into, const std::function<void(Block&)>& make_one, bool may_end) {
        for (int attempt = 0; attempt < 12; ++attempt) {
            // On a rejection only the scope is put back. Used numbers, names taken for reuse and
            // marks for list items stay as they are, so names in the finished program can have
            // gaps in their numbering.
            std::size_t mark = scope_.size();
            Block fresh_block;
            make_one(fresh_block);
            Model trial = model;
            try {
                for (const Stmt& s : fresh_block) trial.run(s);
                // An uncaught error or a quit would make the statements after it dead, so a
                // statement that ends the program counts as rejected unless the caller allows it.
                if (trial.ended() && !may_end) throw Reject{"ended"};
            } catch (const Reject&) {
                scope_.resize(mark);
                continue;
            }
            // The copy has already run the statements, so taking it over brings the model to the
            // state after them without running them twice.
            model = std::move(trial);
            for (Stmt& s : fresh_block) into.push_back(std::move(s));
            return true;
        }
        return false;
    };

    for (int k = 2 + pick(4); k > 0; --k) {
        keep(
            p_.globals, [&](Block& b) { let_stmt(b, 1); }, false);
    }
    int functions = 3 + pick(5);
    for (int k = 0; k < functions; ++k) {
        // Set before the body is made: function k may call the functions 0 to k - 1. Bodies are
        // not tried on the model here; what they do comes to light when a statement that calls
        // them is tried.
        callable_ = k;
        if (chance(0.3)) {
            make_recursive(k);
        } else {
            make_function(k);
        }
    }
    callable_ = functions;
    // This counts rounds, not kept statements. A round whose 12 attempts are all rejected adds
    // nothing, and one that is kept may add several statements, such as a while loop with its
    // counter.
    for (int k = 0; k < statements && !model.ended(); ++k) {
        keep(
            p_.main, [&](Block& b) { stmt(b, 0); }, false);
    }
    if (!model.ended() && (f_.uncaught || f_.quit) && chance(0.3)) {
        keep(
            p_.main,
            [&](Block& b) {
                // With both features on, each ending gets half the cases; with only one on, that
                // one is taken.
                if (f_.quit && (!f_.uncaught || chance(0.5))) {
                    Stmt q;
                    q.op = St::Quit;
                    q.e = lit_int(between(0, 100));
                    b.push_back(std::move(q));
                } else {
                    risky_stmt(b, 0);
                }
            },
            true);
    }

    Generated g;
    g.source = program_source(p_);
    // The expected results come from the model that has run the kept statements one by one, in the
    // order in which they stand in the source.
    g.out = model.out();
    g.err = model.err();
    g.exit_code = model.exit_code();
    // Counts line ends, so a last line without one is not included.
    for (std::size_t at = g.out.find('\n'); at != std::string::npos;
         at = g.out.find('\n', at + 1)) {
        ++g.lines;
    }
    return g;
}

}  // namespace

// Each program gets a Gen of its own, because run adds to the program, the scope and the counter
// without clearing them first.
Generated generate(std::uint64_t seed, const Features& features, int statements) {
    Gen gen(seed, features);
    return gen.run(statements);
}

}  // namespace kprandom
