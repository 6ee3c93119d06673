/*
 * Interprets a program tree and builds the output, error text and exit code expected of it. run
 * takes one top-level statement; exec carries out statements and passes a Flow outwards, while
 * eval, binary and builtin compute values. Lists, maps and records live in heap_ and values refer
 * to them by index, so copies of a value share one object. RtError is an error that the program
 * can catch, Quit ends it, and Reject leaves run when a limit or rule of the model is broken.
 * Variables, heap and counters carry over between calls of run, so statements must come in program
 * order.
 */
#include "tests/random/model.h"

#include <algorithm>

#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <string_view>

namespace kprandom {
namespace {

constexpr std::int64_t kMinInt = std::numeric_limits<std::int64_t>::min();

// The three wrap functions compute in unsigned numbers, where overflow is defined to wrap; in
// signed ones it would be undefined behaviour in C++. The largest int plus 1 gives the smallest.
std::int64_t wrap_add(std::int64_t a, std::int64_t b) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}
std::int64_t wrap_sub(std::int64_t a, std::int64_t b) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}
std::int64_t wrap_mul(std::int64_t a, std::int64_t b) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) * static_cast<std::uint64_t>(b));
}

// cvttsd2si: truncation, and the smallest int for NaN and whatever does not fit.
std::int64_t truncate_to_int(double x) {
    // Written as a negated range test so that NaN, which fails both comparisons, lands here too.
    // The cast below is undefined for values out of range. -2^63 itself is also caught, with the
    // same result.
    if (!(x > -9223372036854775808.0 && x < 9223372036854775808.0)) return kMinInt;
    return static_cast<std::int64_t>(x);
}

std::string int_text(std::int64_t v) {
    return std::to_string(v);
}

// The comparison `op` of two numbers of one kind; nothing when `op` is no comparison.
template <typename T>
std::optional<bool> compare(const std::string& op, T x, T y) {
    if (op == "==") return x == y;
    if (op == "!=") return x != y;
    if (op == "<") return x < y;
    if (op == ">") return x > y;
    if (op == "<=") return x <= y;
    if (op == ">=") return x >= y;
    return std::nullopt;
}

// Reads either kind of number as a float, for operations where only one side is a float.
double as_double(const Value& v) {
    return v.kind == Kind::Float ? v.f : static_cast<double>(v.i);
}

}  // namespace

std::string float_text(double x) {
    // Six decimals correctly rounded (printf's), trailing zeros and a bare point dropped; a "-"
    // only below zero. Very large values would print hundreds of digits: the generator keeps
    // away from them.
    if (!(std::fabs(x) < 9.2e12)) throw Reject{"float too large to print"};
    // Below 9.2e12 there are at most 13 digits before the point, so sign, point and six decimals
    // fit easily.
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6f", x);
    std::string text = buf;
    // The point stops the stripping, so zeros of the whole part stay: "100.000000" becomes "100."
    // and then "100", while "2.500000" becomes "2.5".
    text.erase(text.find_last_not_of('0') + 1);
    if (text.back() == '.') text.pop_back();
    // Negative zero is not below zero and loses its sign. A tiny negative number such as
    // -0.0000001 keeps it and prints as "-0".
    if (!(x < 0.0) && text.front() == '-') text.erase(0, 1);
    return text;
}

Model::Model(const Program* program, ModelLimits limits)
    : program_(program), limits_(std::move(limits)) {}

// Counts expressions, statements and loop rounds alike, which is what ends a program that would
// loop for ever.
void Model::step() {
    if (++steps_ > limits_.steps) throw Reject{"too many steps"};
}

void Model::alloc(std::int64_t bytes) {
    // Rounds each request up to a multiple of 16, so 1 byte counts as 16 and 17 as 32. The total
    // only grows: nothing here gives memory back when a value is dropped.
    heap_used_ += (bytes + 15) / 16 * 16;
    if (heap_used_ > limits_.heap_bytes) throw Reject{"too much heap"};
}

// Integer results, truth values included, are made here so that each is checked against the ranges
// to avoid, both ends included. Setting i directly would bypass that check.
Value Model::make_int(std::int64_t v) {
    for (const auto& [lo, hi] : limits_.avoid) {
        if (v >= lo && v <= hi) throw Reject{"an integer in an address range"};
    }
    Value r;
    r.i = v;
    return r;
}

// Refuses infinities and NaN, so a float division by zero rejects the program instead of raising a
// runtime error as the integer one does.
Value Model::make_float(double v) {
    if (!std::isfinite(v)) throw Reject{"a float that is not finite"};
    Value r;
    r.kind = Kind::Float;
    r.f = v;
    return r;
}

Value Model::make_text(std::string s) {
    if (s.size() > limits_.text_bytes) throw Reject{"text too long"};
    // The extra byte is charged for a terminator, so even an empty text takes up 16 bytes of the
    // heap budget.
    alloc(static_cast<std::int64_t>(s.size()) + 1);
    Value r;
    r.kind = Kind::Text;
    r.s = std::move(s);
    return r;
}

// Returns an index into heap_, which stays valid when more objects are added. Code that evaluates
// further expressions should hold on to the index, not to a reference from obj.
int Model::new_obj(Kind k) {
    alloc(64);
    heap_.push_back(Obj{k, {}, {}, 0});
    return static_cast<int>(heap_.size()) - 1;
}

Model::Obj& Model::obj(const Value& v) {
    // A record variable declared without a value, or a record function that gave none.
    if (v.kind == Kind::Rec && v.ref < 0) throw RtError{"runtime error: field of none"};
    return heap_.at(static_cast<std::size_t>(v.ref));
}

// The value of a variable declared without one, and of a call that ends without give. Each list or
// map gets an object of its own, so two such variables do not share items.
Value Model::default_of(const Type& t) {
    Value v;
    if (t.kind == Kind::Text) {
        v = make_text("");
    } else if (t.kind == Kind::List || t.kind == Kind::Map) {
        v.kind = t.kind;
        v.ref = new_obj(t.kind);
    } else if (t.kind == Kind::Float) {
        v = make_float(0);
    } else if (t.kind == Kind::Rec) {
        v.kind = Kind::Rec;  // none: no record
    }
    return v;
}

// A list that a running list loop visits must stay as it is: a loop reads the items present
// when it began, and what it sees after a change depends on the list's storage.
void Model::mutate(const Value& list) {
    // iterating counts the loops now visiting the list, so a change is allowed again only after
    // the outermost of nested loops has ended.
    if (obj(list).iterating > 0) throw Reject{"a list changed while a loop visits it"};
}

// The value as a place of type t keeps it: an int stored where a float belongs becomes one.
Value Model::convert_to(const Type& t, Value v) {
    if (t.kind == Kind::Float && v.kind == Kind::Int) {
        v.kind = Kind::Float;
        v.f = static_cast<double>(v.i);
    }
    return v;
}

// Text for joining, interpolation and totext. Truth values and enum items come out as their
// numbers, so a true comparison reads "1". Lists are refused here; only print_form can write them.
std::string Model::to_text(const Value& v) {
    switch (v.kind) {
        case Kind::Float:
            // Charges a fixed amount for the conversion itself; the text made from it is charged
            // separately by make_text.
            alloc(96);
            return float_text(v.f);
        case Kind::Text:
            return v.s;
        case Kind::Int:
        case Kind::Bool:
        case Kind::Enum:
            return int_text(v.i);
        default:
            throw Reject{"a container turned into text"};
    }
}

// Calls itself for nested lists, so a list of 1 and a list of 2 and 3 prints as {1, {2, 3}}. Texts
// inside get no quotes.
std::string Model::print_form(const Value& v) {
    if (v.kind != Kind::List) return to_text(v);
    std::string text = "{";
    const Obj& o = obj(v);
    for (std::size_t k = 0; k < o.items.size(); ++k) {
        if (k > 0) text += ", ";
        text += print_form(o.items[k]);
    }
    return text + "}";
}

// Looks in the running call's locals and then in the globals, never in the frames of callers. The
// result refers to the stored value, so assigning to it changes the variable.
Value& Model::var(const std::string& name) {
    if (!frames_.empty()) {
        auto it = frames_.back().locals.find(name);
        if (it != frames_.back().locals.end()) return it->second;
    }
    auto it = globals_.find(name);
    if (it == globals_.end()) throw Reject{"model: unknown variable " + name};
    return it->second;
}

// Replaces a variable of the same name in the current frame, even one of another kind. Blocks have
// no scope of their own: a name declared in a loop or branch stays until the call ends. Inside a
// call, a global of that name is hidden, not changed.
void Model::declare(const std::string& name, Value v) {
    if (frames_.empty()) {
        globals_[name] = std::move(v);
    } else {
        frames_.back().locals[name] = std::move(v);
    }
}

Value Model::binary(const std::string& op, const Value& a, const Value& b) {
    bool text = a.kind == Kind::Text || b.kind == Kind::Text;
    // One text operand is enough: the other is converted first, so "n" + 5 gives "n5". This has to
    // come before the checks below, which refuse text.
    if (op == "+" && text) return make_text(to_text(a) + to_text(b));
    if ((op == "==" || op == "!=") && a.kind == Kind::Text && b.kind == Kind::Text) {
        // Serves both operators: for "a" != "b" the texts differ and op is not "==", so false
        // equals false and the result is 1.
        return make_int((a.s == b.s) == (op == "=="));
    }
    if (text || a.kind == Kind::List || b.kind == Kind::List || a.kind == Kind::Map ||
        b.kind == Kind::Map || a.kind == Kind::Rec || b.kind == Kind::Rec) {
        throw Reject{"model: operator " + op + " on these operands"};
    }
    // One float operand makes the whole operation a float one, so 7 / 2.0 is 3.5 while 7 / 2 is 3.
    if (a.kind == Kind::Float || b.kind == Kind::Float) {
        double x = as_double(a), y = as_double(b);
        if (op == "+") return make_float(x + y);
        if (op == "-") return make_float(x - y);
        if (op == "*") return make_float(x * y);
        if (op == "/") return make_float(x / y);
        if (op == "%") {
            // The quotient is cut towards zero, so the result takes the sign of x: -7.5 % 2 has
            // the quotient -3.75, cut to -3, and gives -1.5.
            double t = static_cast<double>(truncate_to_int(x / y));
            return make_float(x - t * y);
        }
        if (std::isnan(x) || std::isnan(y)) throw Reject{"NaN compared"};
        // Tests whether there is a result, not whether it is true; a comparison that fails still
        // returns 0 here.
        if (auto c = compare(op, x, y)) return make_int(*c);
        throw Reject{"model: operator " + op};
    }
    std::int64_t x = a.i, y = b.i;
    if (op == "+") return make_int(wrap_add(x, y));
    if (op == "-") return make_int(wrap_sub(x, y));
    if (op == "*") return make_int(wrap_mul(x, y));
    if (op == "/" || op == "%") {
        if (y == 0) throw RtError{"runtime error: division by zero"};
        // The smallest int divided by -1 does not fit in 64 bits and is undefined in C++. Wrapped
        // negation gives the smallest int again, and the remainder by -1 is 0 for every x.
        if (y == -1) return make_int(op == "/" ? wrap_sub(0, x) : 0);
        return make_int(op == "/" ? x / y : x % y);
    }
    if (auto c = compare(op, x, y)) return make_int(*c);
    throw Reject{"model: operator " + op};
}

// The values of expressions evaluated left to right, as the program does.
std::vector<Value> Model::eval_all(const std::vector<ExprP>& exprs) {
    // Appending in a loop fixes the order, which C++ leaves open for function arguments. It
    // matters because an argument may itself print, change a list or fail.
    std::vector<Value> values;
    for (const auto& x : exprs) values.push_back(eval(*x));
    return values;
}

Value Model::eval(const Expr& e) {
    step();
    switch (e.op) {
        case Op::IntLit:
        case Op::BoolLit:
        case Op::EnumLit:
            return make_int(e.i);
        case Op::FloatLit:
            return make_float(e.f);
        case Op::TextLit:
            return make_text(e.s);
        case Op::Var:
            return var(e.s);
        case Op::Bin: {
            // The operands are evaluated in separate statements so that the left one's effects
            // come first.
            Value a = eval(*e.a[0]);
            Value b = eval(*e.a[1]);
            return binary(e.s, a, b);
        }
        case Op::Neg: {
            Value a = eval(*e.a[0]);
            if (a.kind == Kind::Float) return make_float(-a.f);
            return make_int(wrap_sub(0, a.i));
        }
        case Op::Not: {
            Value a = eval(*e.a[0]);
            return make_int(a.i == 0);
        }
        case Op::And:
        case Op::Or: {
            Value a = eval(*e.a[0]);
            bool truth = a.i != 0;
            // Skips the right side when the left one decides: a true left ends an or with 1, a
            // false left ends an and with 0. Effects and errors of the right side then do not
            // happen.
            if (truth == (e.op == Op::Or)) return make_int(truth);
            Value b = eval(*e.a[1]);
            return make_int(b.i != 0);
        }
        case Op::Index: {
            Value a = eval(*e.a[0]);
            Value i = eval(*e.a[1]);
            if (a.kind == Kind::Text) {
                // As an unsigned number a negative index becomes huge, so this one comparison
                // catches both ends: -1 on a text of 3 bytes is out of bounds.
                if (static_cast<std::uint64_t>(i.i) >= a.s.size()) {
                    throw RtError{"runtime error: index out of bounds"};
                }
                // Indexing works on bytes, not characters, and gives a new text of length 1.
                return make_text(std::string(1, a.s[static_cast<std::size_t>(i.i)]));
            }
            const Obj& o = obj(a);
            if (static_cast<std::uint64_t>(i.i) >= o.items.size()) {
                throw RtError{"runtime error: index out of bounds"};
            }
            return o.items[static_cast<std::size_t>(i.i)];
        }
        case Op::Field: {
            Value a = eval(*e.a[0]);
            return obj(a).items.at(static_cast<std::size_t>(e.field));
        }
        case Op::Call: {
            // Arguments are evaluated before call pushes the new frame, so their names are looked
            // up in the caller's.
            return call(e.fn, eval_all(e.a));
        }
        case Op::Builtin:
            return builtin(e);
        case Op::ListLit: {
            std::vector<Value> items = eval_all(e.a);
            Value r;
            r.kind = Kind::List;
            r.ref = new_obj(Kind::List);
            // Charges 8 bytes per item with room for at least four: two items count as 32 bytes,
            // six as 48. The object itself was charged by new_obj.
            alloc(8 * static_cast<std::int64_t>(std::max<std::size_t>(4, items.size())));
            heap_[static_cast<std::size_t>(r.ref)].items = std::move(items);
            return r;
        }
        case Op::MapLit: {
            std::vector<Value> parts = eval_all(e.a);
            Value r;
            r.kind = Kind::Map;
            r.ref = new_obj(Kind::Map);
            // The pairs are inserted starting with the last.
            for (std::size_t k = parts.size(); k >= 2; k -= 2) {
                Obj& o = obj(r);
                const std::string& key = parts[k - 2].s;
                // A key written twice keeps the value of its first pair, since that one is stored
                // last: for a:1, b:2, a:3 the loop stores a=3, then b=2, then sets a to 1. Without
                // repeats the key order is the reverse of the source.
                Value v = parts[k - 1];
                bool found = false;
                for (std::size_t j = 0; j < o.keys.size(); ++j) {
                    if (o.keys[j] == key) {
                        o.items[j] = v;
                        found = true;
                    }
                }
                if (!found) {
                    o.keys.push_back(key);
                    o.items.push_back(v);
                }
            }
            return r;
        }
        case Op::New: {
            const Record& rec = program_->records.at(static_cast<std::size_t>(e.rec));
            std::vector<Value> fields;
            for (std::size_t k = 0; k < e.a.size(); ++k) {
                // A field keeps its declared type, so an int given for a float field is stored as
                // a float and prints like one.
                fields.push_back(convert_to(rec.fields[k].type, eval(*e.a[k])));
            }
            Value r;
            r.kind = Kind::Rec;
            r.ref = new_obj(Kind::Rec);
            heap_[static_cast<std::size_t>(r.ref)].items = std::move(fields);
            return r;
        }
        case Op::Interp: {
            // pieces holds one more entry than there are expressions: fixed text comes before,
            // between and after them, and may be empty.
            std::string text = e.pieces[0];
            for (std::size_t k = 0; k < e.a.size(); ++k) {
                text += to_text(eval(*e.a[k]));
                text += e.pieces[k + 1];
            }
            return make_text(text);
        }
    }
    throw Reject{"model: unknown expression"};
}

Value Model::builtin(const Expr& e) {
    // All arguments are evaluated before the name is looked at, so the branches below work on
    // finished values.
    std::vector<Value> a = eval_all(e.a);
    const std::string& f = e.s;
    if (f == "len") {
        if (a[0].kind == Kind::Text) return make_int(static_cast<std::int64_t>(a[0].s.size()));
        return make_int(static_cast<std::int64_t>(obj(a[0]).items.size()));
    }
    if (f == "push") {
        // Checked before the length limit and the append. The same list is returned, not a copy,
        // so the result and the argument go on sharing items.
        mutate(a[0]);
        Obj& o = obj(a[0]);
        if (o.items.size() >= limits_.list_items) throw Reject{"list too long"};
        alloc(16);
        o.items.push_back(a[1]);
        return a[0];
    }
    if (f == "pop") {
        mutate(a[0]);
        Obj& o = obj(a[0]);
        if (o.items.empty()) throw RtError{"runtime error: pop() on empty list"};
        Value v = o.items.back();
        o.items.pop_back();
        return v;
    }
    if (f == "totext") return make_text(to_text(a[0]));
    if (f == "toint") {
        const std::string& t = a[0].s;
        std::size_t k = 0;
        bool negative = !t.empty() && t[0] == '-';
        if (negative) k = 1;
        // Refuses empty text and a lone "-", which have no digits for the loop below to check.
        if (k == t.size()) throw RtError{"runtime error: text is not a number"};
        // Numbers beyond the 64-bit range are not numbers either; -2^63 is one.
        const std::uint64_t limit = (std::uint64_t{1} << 63) - (negative ? 0 : 1);
        std::uint64_t v = 0;
        for (; k < t.size(); ++k) {
            if (t[k] < '0' || t[k] > '9') throw RtError{"runtime error: text is not a number"};
            auto digit = static_cast<std::uint64_t>(t[k] - '0');
            // Tests before multiplying, so v * 10 + digit cannot pass limit. For
            // 9223372036854775808 the last digit 8 allows v up to 922337203685477579 without a
            // sign but up to 922337203685477580 with one, so only the negative number is accepted.
            if (v > (limit - digit) / 10) throw RtError{"runtime error: text is not a number"};
            v = v * 10 + digit;
        }
        if (negative) v = 0 - v;
        return make_int(static_cast<std::int64_t>(v));
    }
    if (f == "tofloat") {
        const std::string& t = a[0].s;
        std::size_t k = 0;
        bool negative = !t.empty() && t[0] == '-';
        if (negative) k = 1;
        std::uint64_t m = 0;
        int d = 0;
        bool point = false;
        for (; k < t.size(); ++k) {
            if (t[k] == '.') {
                point = true;
                continue;
            }
            if (t[k] < '0' || t[k] > '9') throw RtError{"runtime error: text is not a number"};
            m = m * 10 + static_cast<std::uint64_t>(t[k] - '0');
            if (point) ++d;
        }
        double x = static_cast<double>(static_cast<std::int64_t>(m));
        // The digits are gathered as one integer and divided by 10 once per decimal: "-12.5" gives
        // 125 with one decimal, then 12.5, then -12.5. A single division by a power of ten could
        // round differently.
        for (int j = 0; j < d; ++j) x = x / 10.0;
        // Subtracting from 0.0 turns "-0" into plain zero, where negation would give negative
        // zero.
        if (negative) x = 0.0 - x;
        return make_float(x);
    }
    if (f == "int_to_float") return make_float(static_cast<double>(a[0].i));
    if (f == "float_to_int") return make_int(truncate_to_int(a[0].f));
    if (f == "sub") {
        std::int64_t len = static_cast<std::int64_t>(a[0].s.size());
        std::int64_t from = a[1].i, to = a[2].i;
        // Both ends are clamped to the text, so sub("hello", -2, 3) gives "hel" and no range
        // raises an error.
        if (from < 0) from = 0;
        if (to > len) to = len;
        if (from >= to) return make_text("");  // also a negative end
        return make_text(
            a[0].s.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from)));
    }
    if (f == "ord") {
        // The cast keeps bytes from 128 up positive where char is signed. Empty text gives 0.
        return make_int(a[0].s.empty() ? 0 : static_cast<unsigned char>(a[0].s[0]));
    }
    if (f == "chr") {
        // Only the low eight bits count, so 321 gives the same text as 65, "A". Code 0 gives an
        // empty text.
        char c = static_cast<char>(a[0].i & 0xff);
        return make_text(c == 0 ? std::string() : std::string(1, c));
    }
    if (f == "abs") {
        if (a[0].kind == Kind::Float) return make_float(std::fabs(a[0].f));
        // The smallest int has no positive counterpart and stays as it is.
        return make_int(a[0].i < 0 ? wrap_sub(0, a[0].i) : a[0].i);
    }
    if (f == "sqrt") return make_float(std::sqrt(a[0].f));
    if (f == "floor") return make_float(std::floor(a[0].f));
    if (f == "ceil") return make_float(std::ceil(a[0].f));
    if (f == "trunc") return make_float(std::trunc(a[0].f));
    if (f == "round") return make_float(std::round(a[0].f));  // halves away from zero
    if (f == "bit_and") return make_int(a[0].i & a[1].i);
    if (f == "bit_or") return make_int(a[0].i | a[1].i);
    if (f == "bit_xor") return make_int(a[0].i ^ a[1].i);
    if (f == "bit_not") return make_int(~a[0].i);
    if (f == "shift_left" || f == "shift_right" || f == "shift_right_unsigned") {
        // a count outside 0..63 shifts every bit out
        std::int64_t n = a[1].i;
        bool all_out = n < 0 || n > 63;
        auto bits = static_cast<std::uint64_t>(a[0].i);
        // The signed shift copies the sign bit, so a count out of range is treated as 63 and
        // leaves -1 for negative numbers and 0 for others. The other two shifts work on unsigned
        // bits and fill with zeros.
        if (f == "shift_right") return make_int(a[0].i >> (all_out ? 63 : n));
        if (all_out) return make_int(0);
        return make_int(static_cast<std::int64_t>(f == "shift_left" ? bits << n : bits >> n));
    }
    if (f == "min" || f == "max") {
        bool is_min = f == "min";
        if (a[0].kind == Kind::Float || a[1].kind == Kind::Float) {
            double x = as_double(a[0]), y = as_double(a[1]);
            // comisd, then a conditional move: "above" for min, "below" for max.
            return make_float(is_min ? (x > y ? y : x) : (x < y ? y : x));
        }
        std::int64_t x = a[0].i, y = a[1].i;
        return make_int(is_min ? (x > y ? y : x) : (x < y ? y : x));
    }
    if (f == "map_new") {
        Value r;
        r.kind = Kind::Map;
        r.ref = new_obj(Kind::Map);
        return r;
    }
    if (f == "map_set") {
        Obj& o = obj(a[0]);
        // Charged before the search, so replacing the value of a present key costs as much as
        // adding one.
        alloc(16);
        for (std::size_t j = 0; j < o.keys.size(); ++j) {
            if (o.keys[j] == a[1].s) {
                o.items[j] = a[2];
                return a[0];
            }
        }
        o.keys.push_back(a[1].s);
        // keys and items run in parallel, and both must grow together. A replaced value keeps its
        // key's place, so map_keys lists keys in the order they were first added.
        o.items.push_back(a[2]);
        return a[0];
    }
    if (f == "map_get_int" || f == "map_get_text" || f == "map_get_float") {
        Obj& o = obj(a[0]);
        for (std::size_t j = 0; j < o.keys.size(); ++j) {
            if (o.keys[j] == a[1].s) return o.items[j];
        }
        throw RtError{"runtime error: map key not found"};
    }
    if (f == "map_has") {
        Obj& o = obj(a[0]);
        for (const auto& k : o.keys) {
            if (k == a[1].s) return make_int(1);
        }
        return make_int(0);
    }
    if (f == "list_concat" || f == "list_reverse" || f == "pass_list" || f == "sort_floats") {
        // std.kp's list_concat and list_reverse make a new list; the program's own
        // pass_list gives its argument back.
        if (f == "pass_list") return a[0];
        // Works on a copy, so the argument keeps its order and may be in use by a running loop
        // without a call to mutate.
        std::vector<Value> items = obj(a[0]).items;
        if (f == "list_concat") {
            const std::vector<Value>& more = obj(a[1]).items;
            items.insert(items.end(), more.begin(), more.end());
        } else if (f == "sort_floats") {
            // ascending and stable: ints as ints, texts by their bytes, a float NaN last
            std::stable_sort(items.begin(), items.end(), [](const Value& x, const Value& y) {
                if (x.kind == Kind::Text) {
                    // Going through c_str() ends the comparison at the first zero byte.
                    return std::string_view(x.s.c_str()) < std::string_view(y.s.c_str());
                }
                if (x.kind == Kind::Float) {
                    // stable_sort needs a strict order: NaN is never before anything, so two NaNs
                    // count as equal and keep their places.
                    if (std::isnan(x.f)) return false;
                    return std::isnan(y.f) || x.f < y.f;
                }
                return x.i < y.i;
            });
        } else {
            std::reverse(items.begin(), items.end());
        }
        if (items.size() > limits_.list_items) throw Reject{"list too long"};
        alloc(16 * static_cast<std::int64_t>(items.size()) + 64);
        Value r;
        r.kind = Kind::List;
        r.ref = new_obj(Kind::List);
        obj(r).items = std::move(items);
        return r;
    }
    if (f == "map_keys") {
        std::vector<Value> keys;
        for (const auto& k : obj(a[0]).keys) {
            // Built by hand instead of with make_text, so the key texts are not charged to the
            // heap; only the new list is.
            Value t;
            t.kind = Kind::Text;
            t.s = k;
            keys.push_back(t);
        }
        Value r;
        r.kind = Kind::List;
        r.ref = new_obj(Kind::List);
        alloc(8 * static_cast<std::int64_t>(keys.size() + 4));
        heap_[static_cast<std::size_t>(r.ref)].items = std::move(keys);
        return r;
    }
    if (f == "lasterror") return make_text(last_error_);
    if (f == "print" || f == "println") {
        out_ += a[0].s;
        if (f == "println") out_ += "\r\n";
        return make_int(0);
    }
    throw Reject{"model: unknown built-in " + f};
}

Value Model::call(int fn, const std::vector<Value>& args) {
    const Function& f = program_->functions.at(static_cast<std::size_t>(fn));
    // Checked before the frame is pushed, so at most call_depth calls are active at once.
    if (static_cast<int>(frames_.size()) >= limits_.call_depth) throw Reject{"calls too deep"};
    Frame frame;
    for (std::size_t k = 0; k < f.params.size(); ++k) {
        // An int passed to a float parameter becomes a float here. Lists, maps and records are
        // passed by reference, so the function can change the caller's object.
        frame.locals[f.params[k].name] = convert_to(f.params[k].type, args[k]);
    }
    frames_.push_back(std::move(frame));
    // Removes the frame on every way out, exceptions included. Without it, a try that catches an
    // error from a deeper call would go on with the wrong locals.
    struct Pop {
        std::vector<Frame>& frames;
        ~Pop() { frames.pop_back(); }
    } pop{frames_};
    exec_block(f.body);
    Frame& done = frames_.back();
    if (!done.has_result) return default_of(f.result);  // the end without give
    // The result is copied out before pop runs, while the frame still exists.
    return convert_to(f.result, done.result);
}

// Hands on the first Flow other than Next and skips the rest of the block, which is how stop, skip
// and give pass through nested branches.
Model::Flow Model::exec_block(const Block& b) {
    for (const Stmt& s : b) {
        Flow flow = exec(s);
        if (flow != Flow::Next) return flow;
    }
    return Flow::Next;
}

// One round of a loop's body; *stop is set when the loop must end.
Model::Flow Model::exec_loop_body(const Block& b, bool* stop) {
    Flow flow = exec_block(b);
    *stop = flow == Flow::Stop || flow == Flow::Give;
    // Stop and Skip end with this loop and become Next, so an outer loop carries on. Give is
    // passed on because it must leave all loops up to the call.
    return flow == Flow::Give ? Flow::Give : Flow::Next;
}

Model::Flow Model::exec(const Stmt& s) {
    step();
    switch (s.op) {
        case St::Let: {
            Value v = s.has_init ? convert_to(s.type, eval(*s.e)) : default_of(s.type);
            declare(s.name, v);
            return Flow::Next;
        }
        case St::Assign: {
            // The value is computed before the variable is looked up, so no reference into a frame
            // is held while a call pushes another.
            Value v = eval(*s.e);
            Value& place = var(s.name);
            place = convert_to(s.type, v);
            return Flow::Next;
        }
        case St::SetIndex: {
            // The list is fetched before index and value are evaluated. If those give the variable
            // another list, the write still goes to the one it held at the start.
            Value list = var(s.name);
            Value i = eval(*s.e);
            Value v = eval(*s.e2);
            mutate(list);
            Obj& o = obj(list);
            if (static_cast<std::uint64_t>(i.i) >= o.items.size()) {
                throw RtError{"runtime error: index out of bounds"};
            }
            o.items[static_cast<std::size_t>(i.i)] = v;
            return Flow::Next;
        }
        case St::SetField: {
            Value r = var(s.name);
            Value v = eval(*s.e);
            const Record& rec = program_->records.at(static_cast<std::size_t>(s.rec));
            obj(r).items.at(static_cast<std::size_t>(s.field)) =
                convert_to(rec.fields[static_cast<std::size_t>(s.field)].type, v);
            return Flow::Next;
        }
        case St::ExprStmt:
            eval(*s.e);
            return Flow::Next;
        case St::Log:
        case St::Printout: {
            // All values are ready before anything is written, so an error in a later argument
            // leaves no partial line, though output made while evaluating stays.
            std::vector<Value> values = eval_all(s.args);
            std::string line;
            for (std::size_t k = 0; k < values.size(); ++k) {
                if (k > 0) line += " ";
                line += print_form(values[k]);
            }
            if (s.op == St::Printout) {
                out_ += line;
            } else if (s.name == "err" || s.name == "warn") {
                err_ += "[" + s.name + "] " + line + "\r\n";
            } else {
                out_ += line + "\r\n";
            }
            return Flow::Next;
        }
        case St::When: {
            for (std::size_t k = 0; k < s.args.size(); ++k) {
                // The first true condition wins and later ones are not evaluated. blocks matches
                // args by position, with the else block added at the end.
                if (eval(*s.args[k]).i != 0) return exec_block(s.blocks[k]);
            }
            if (s.has_else) return exec_block(s.blocks.back());
            return Flow::Next;
        }
        case St::While: {
            while (eval(*s.e).i != 0) {
                bool stop = false;
                Flow flow = exec_loop_body(s.blocks[0], &stop);
                if (stop) return flow;
            }
            return Flow::Next;
        }
        case St::Range:
        case St::Count: {
            std::int64_t from, to, by;
            if (s.op == St::Count) {
                from = 1;
                to = eval(*s.e).i;
                by = 1;
            } else {
                // The bounds and the step are evaluated once, before the first round, so changing
                // their variables in the body does not alter the loop.
                from = eval(*s.e).i;
                to = eval(*s.e2).i;
                if (s.e3) {
                    by = eval(*s.e3).i;
                } else {
                    by = from <= to ? 1 : -1;
                }
            }
            if (by == 0) throw Reject{"a range with step 0"};
            for (std::int64_t cur = from;;) {
                // Counts rounds even when the body is empty, so a huge range still runs into the
                // step limit.
                step();
                if (by > 0 ? cur > to : cur < to) break;
                // The variable is a copy of cur set anew each round, so assigning to it in the
                // body does not change how often the loop runs.
                if (s.op == St::Range) declare(s.name, make_int(cur));
                bool stop = false;
                Flow flow = exec_loop_body(s.blocks[0], &stop);
                if (stop) return flow;
                std::int64_t next = wrap_add(cur, by);
                // A range up to the largest int cannot end through the test above, since no int is
                // greater. There cur + 1 wraps to the smallest int, and next < cur shows it.
                if (by > 0 ? next < cur : next > cur) {
                    // The counter passed the largest (or smallest) int: the range has ended.
                    if (!limits_.range_wrap) throw Reject{"a range counter at the int limit"};
                    break;
                }
                cur = next;
            }
            return Flow::Next;
        }
        case St::Each: {
            Value list = eval(*s.e);
            // Copies the items, so the loop variable gets the values present at the start. Objects
            // inside are still shared with the list.
            std::vector<Value> items = obj(list).items;
            ++obj(list).iterating;
            // Lowers the count on every exit, also when an error or a give leaves the loop;
            // otherwise the list could never be changed again. It keeps the value and looks the
            // object up anew, as heap_ may have grown meanwhile.
            struct Done {
                Model* m;
                Value list;
                ~Done() { --m->obj(list).iterating; }
            } done{this, list};
            for (const Value& item : items) {
                step();
                declare(s.name, item);
                bool stop = false;
                Flow flow = exec_loop_body(s.blocks[0], &stop);
                if (stop) return flow;
            }
            return Flow::Next;
        }
        case St::Stop:
            return Flow::Stop;
        case St::Skip:
            return Flow::Skip;
        case St::Try: {
            try {
                // Nothing is undone on an error: output, variables and heap changes made before it
                // remain when the second block runs.
                return exec_block(s.blocks[0]);
            } catch (const RtError& error) {
                last_error_ = error.msg;
            }
            return exec_block(s.blocks[1]);
        }
        case St::Match: {
            Value subject = var(s.name);
            for (std::size_t k = 0; k < s.args.size(); ++k) {
                // Patterns are evaluated in order until one matches, against a subject read once
                // before the loop. Comparing through binary lets texts match texts and numbers
                // match numbers.
                Value pattern = eval(*s.args[k]);
                if (binary("==", subject, pattern).i != 0) return exec_block(s.blocks[k]);
            }
            if (s.has_else) return exec_block(s.blocks.back());
            return Flow::Next;
        }
        case St::Give: {
            Value v = eval(*s.e);
            if (frames_.empty()) throw Reject{"give outside a function"};
            // Kept in the frame because Flow carries no value; call reads it there and converts it
            // to the result type.
            frames_.back().result = v;
            frames_.back().has_result = true;
            return Flow::Give;
        }
        case St::Quit: {
            Value v = eval(*s.e);
            // Thrown, not returned as a Flow, so it leaves all blocks and calls at once and is
            // turned into the exit code in run.
            throw Quit{static_cast<int>(v.i)};
        }
    }
    return Flow::Next;
}

void Model::run(const Stmt& s) {
    // After a quit or an uncaught error the expected output is final, so a further statement is
    // refused.
    if (ended_) throw Reject{"the program has ended"};
    try {
        Flow flow = exec(s);
        if (flow != Flow::Next) throw Reject{"stop, skip or give outside a loop or function"};
    } catch (const Quit& q) {
        ended_ = true;
        exit_code_ = q.code;
    } catch (const RtError& error) {
        // An error that no try caught ends the program with exit code 1 and its message in the
        // error text. Output written before it stays. Reject is not handled here and goes to the
        // caller.
        ended_ = true;
        exit_code_ = 1;
        err_ += error.msg + "\r\n";
    }
}

}  // namespace kprandom
