/*
 * Turns a program tree into source text by walking it recursively. Statements append finished
 * lines to one growing string, while expressions and types return strings that those lines are
 * pieced together from. Expressions call back into themselves for arguments and operands, and
 * nested operators get explicit parentheses, so the text keeps the shape of the tree. Records,
 * enums, fields and functions are held in the tree as indices into the program's tables, so the
 * same program must be passed all the way down. Those indices and the expression pointers are used
 * unchecked: a malformed tree is undefined behaviour, not an error.
 */
#include "tests/random/source.h"

namespace kprandom {
namespace {

// open + inner + close, written out piece by piece (GCC 12 warns falsely on a one-letter
// literal joined in front of a string).
std::string around(const char* open, const std::string& inner, const char* close) {
    std::string s = open;
    s += inner;
    s += close;
    return s;
}

// Writes a text literal with quote, backslash, tab and newline as two-character escapes and every
// other character copied as it is. For example, the three characters a, tab, b become "a\tb" in
// the source.
std::string quoted(const std::string& s) {
    std::string q = "\"";
    for (char c : s) {
        if (c == '"') {
            q += "\\\"";
        } else if (c == '\\') {
            q += "\\\\";
        } else if (c == '\t') {
            q += "\\t";
        } else if (c == '\n') {
            q += "\\n";
        } else {
            q += c;
        }
    }
    return q + "\"";
}

// Joins the arguments with commas, without the surrounding brackets, which the caller adds. An
// empty list gives an empty string, so a call without arguments ends up as "()".
std::string args_source(const Program& p, const std::vector<ExprP>& args) {
    std::string s;
    for (std::size_t k = 0; k < args.size(); ++k) {
        if (k > 0) s += ", ";
        s += expr_source(p, *args[k]);
    }
    return s;
}

// An operand that needs no parentheses around it.
bool atomic(const Expr& e) {
    switch (e.op) {
        case Op::IntLit:
        case Op::FloatLit:
        case Op::TextLit:
        case Op::BoolLit:
        case Op::Var:
        case Op::Call:
        case Op::Builtin:
        case Op::New:
        case Op::Interp:
        case Op::EnumLit:
        case Op::Index:
        case Op::Field:
            return true;
        // Operators land here, and so do list and map literals: they get parentheses as operands
        // in spite of their own braces.
        default:
            return false;
    }
}

// Keeps the tree's grouping without knowing any operator precedence. A product whose left side is
// the sum x + 1 and whose right side is 2 comes out as "(x + 1) * 2"; without the parentheses it
// could be read as x + (1 * 2).
std::string operand(const Program& p, const Expr& e) {
    std::string s = expr_source(p, e);
    return atomic(e) ? s : around("(", s, ")");
}

// Collects the program's text in `out`, in the order of the calls. It holds the program by
// reference, so the program must outlive it.
struct Writer {
    const Program& p;
    std::string out;

    // `depth` counts levels of four spaces and must not be negative: the cast would turn it into a
    // huge length.
    void line(int depth, const std::string& text) {
        out += std::string(static_cast<std::size_t>(depth) * 4, ' ') + text + "\n";
    }
    void block(int depth, const Block& b) {
        for (const Stmt& s : b) stmt(depth, s);
    }
    void body(int depth, const std::string& head, const Block& b) {
        line(depth, head + " [");
        block(depth + 1, b);
        line(depth, "]");
    }
    void stmt(int d, const Stmt& s) {
        auto e = [&](const ExprP& x) { return expr_source(p, *x); };
        switch (s.op) {
            case St::Let:
                // For a Let, `has_else` selects the "fix" form instead of announcing an else
                // block. That form writes no type and reads `s.e` without looking at `has_init`,
                // so the expression must be there.
                if (s.has_else) {  // a fixed binding
                    line(d, "fix " + s.name + " = " + e(s.e) + ":");
                    break;
                }
                // Without an initialiser `s.e` is not touched and may be null; the line is then
                // just "let int x:".
                line(d, "let " + type_name(p, s.type) + " " + s.name +
                            (s.has_init ? " = " + e(s.e) : std::string()) + ":");
                break;
            case St::Assign:
                line(d, s.name + " = " + e(s.e) + ":");
                break;
            case St::SetIndex:
                // `e` is the index and `e2` the value stored there.
                line(d, s.name + "{" + e(s.e) + "} = " + e(s.e2) + ":");
                break;
            case St::SetField:
                line(d, s.name + "." +
                            p.records[static_cast<std::size_t>(s.rec)]
                                .fields[static_cast<std::size_t>(s.field)]
                                .name +
                            " = " + e(s.e) + ":");
                break;
            case St::ExprStmt:
                line(d, e(s.e) + ":");
                break;
            case St::Log:
                line(d, "kplog" + (s.name.empty() ? "" : "." + s.name) + "(" +
                            args_source(p, s.args) + "):");
                break;
            case St::Printout:
                line(d, "printout(" + args_source(p, s.args) + "):");
                break;
            case St::When:
                // `blocks` runs parallel to the conditions in `args`, and an else block comes as
                // one extra entry at the end. Two conditions with an else need three blocks: 0 and
                // 1 belong to the conditions, and back() is block 2. Each "] or " closes the block
                // before it, so a single "]" ends the whole chain.
                for (std::size_t k = 0; k < s.args.size(); ++k) {
                    line(d, (k == 0 ? "when " : "] or ") + e(s.args[k]) + " [");
                    block(d + 1, s.blocks[k]);
                }
                if (s.has_else) {
                    line(d, "] else [");
                    block(d + 1, s.blocks.back());
                }
                line(d, "]");
                break;
            case St::While:
                body(d, "loop while " + e(s.e), s.blocks[0]);
                break;
            case St::Range:
                // A null `e3` means that no step is written.
                body(d,
                     "loop " + s.name + " in " + e(s.e) + " to " + e(s.e2) +
                         (s.e3 ? " step " + e(s.e3) : std::string()),
                     s.blocks[0]);
                break;
            case St::Count:
                // The count goes through `operand`, unlike the other loop heads, so a compound
                // count is parenthesised: "loop (n + 1) [".
                body(d, "loop " + operand(p, *s.e), s.blocks[0]);
                break;
            case St::Each:
                body(d, "loop " + s.name + " in " + e(s.e), s.blocks[0]);
                break;
            case St::Stop:
                line(d, "stop:");
                break;
            case St::Skip:
                line(d, "skip:");
                break;
            case St::Try:
                line(d, "try [");
                block(d + 1, s.blocks[0]);
                line(d, "] catch [");
                block(d + 1, s.blocks[1]);
                line(d, "]");
                break;
            case St::Match:
                line(d, "match " + s.name + " [");
                for (std::size_t k = 0; k < s.args.size(); ++k) {
                    // An arm is a primary: anything else goes in parentheses, except a
                    // negative number, which is the form under test there.
                    const Expr& arm = *s.args[k];
                    bool bare = atomic(arm) || arm.op == Op::Neg;
                    body(d + 1, bare ? e(s.args[k]) : around("(", e(s.args[k]), ")"), s.blocks[k]);
                }
                // As with When, the else block is the extra last entry after one block for each
                // arm.
                if (s.has_else) body(d + 1, "else", s.blocks.back());
                line(d, "]");
                break;
            case St::Give:
                line(d, "give " + e(s.e) + ":");
                break;
            case St::Quit:
                line(d, "quit(" + e(s.e) + "):");
                break;
        }
    }
};

}  // namespace

// Lists and maps are written without element types. `t.rec` indexes the records or the enums
// depending on the kind, so it means nothing without `t.kind`.
std::string type_name(const Program& p, const Type& t) {
    switch (t.kind) {
        case Kind::Int:
            return "int";
        case Kind::Bool:
            return "bool";
        case Kind::Float:
            return "float";
        case Kind::Text:
            return "text";
        case Kind::List:
            return "list";
        case Kind::Map:
            return "map";
        case Kind::Rec:
            return p.records[static_cast<std::size_t>(t.rec)].name;
        case Kind::Enum:
            return p.enums[static_cast<std::size_t>(t.rec)].name;
    }
    return "int";
}

// Returns the expression without outer parentheses; a caller that puts it beside an operator must
// go through `operand` instead.
std::string expr_source(const Program& p, const Expr& e) {
    switch (e.op) {
        case Op::IntLit:
            return std::to_string(e.i);
        case Op::FloatLit:
            // The literal's spelling is taken from the tree, so no number formatting can change
            // its digits.
            return e.s;
        case Op::TextLit:
            return quoted(e.s);
        case Op::BoolLit:
            return e.i ? "true" : "false";
        case Op::Var:
            return e.s;
        case Op::Bin:
            return operand(p, *e.a[0]) + " " + e.s + " " + operand(p, *e.a[1]);
        case Op::Neg:
            // A negation is not atomic, so a double one becomes "-(-x)" and never "--x".
            return around("-", operand(p, *e.a[0]), "");
        case Op::Not:
            return "not " + operand(p, *e.a[0]);
        case Op::And:
            return operand(p, *e.a[0]) + " and " + operand(p, *e.a[1]);
        case Op::Or:
            return operand(p, *e.a[0]) + " or " + operand(p, *e.a[1]);
        case Op::Index:
            // Only the base needs `operand`; the braces already delimit the index.
            return operand(p, *e.a[0]) + "{" + expr_source(p, *e.a[1]) + "}";
        case Op::Field:
            return operand(p, *e.a[0]) + "." +
                   p.records[static_cast<std::size_t>(e.rec)]
                       .fields[static_cast<std::size_t>(e.field)]
                       .name;
        case Op::Call:
            return p.functions[static_cast<std::size_t>(e.fn)].name + "(" + args_source(p, e.a) +
                   ")";
        case Op::Builtin:
            return e.s + "(" + args_source(p, e.a) + ")";
        case Op::ListLit:
            return around("{", args_source(p, e.a), "}");
        case Op::MapLit: {
            std::string s = "{";
            // Keys and values alternate in `a`: four entries give "{k0 -> v0, k1 -> v1}". Testing
            // k + 1 against the size keeps an empty literal from underflowing and leaves out a key
            // without a value.
            for (std::size_t k = 0; k + 1 < e.a.size(); k += 2) {
                if (k > 0) s += ", ";
                s += expr_source(p, *e.a[k]) + " -> " + expr_source(p, *e.a[k + 1]);
            }
            return s + "}";
        }
        case Op::New:
            return p.records[static_cast<std::size_t>(e.rec)].name + "(" + args_source(p, e.a) +
                   ")";
        case Op::Interp: {
            // There must be one more piece than there are expressions, since each expression is
            // followed by a piece, possibly empty. Pieces "a" and "b" around a variable x give
            // "a${x}b". Pieces are inserted as they stand, without the escaping that `quoted`
            // does.
            std::string s = "\"" + e.pieces[0];
            for (std::size_t k = 0; k < e.a.size(); ++k) {
                s += "${" + expr_source(p, *e.a[k]) + "}" + e.pieces[k + 1];
            }
            return s + "\"";
        }
        case Op::EnumLit: {
            // Here `e.rec` indexes the enums, not the records, and `e.i` is the variant's
            // position.
            const Enum& en = p.enums[static_cast<std::size_t>(e.rec)];
            return en.name + "." + en.variants[static_cast<std::size_t>(e.i)];
        }
    }
    return "0";
}

// Writes the declarations in a fixed order: the import, records, enums, globals and functions,
// with the start block last.
std::string program_source(const Program& p) {
    Writer w{p, {}};
    if (p.uses_std) w.line(0, "use \"std.kp\":");
    for (const Record& r : p.records) {
        w.line(0, "rec " + r.name + " [");
        for (const Param& f : r.fields) w.line(1, type_name(p, f.type) + " " + f.name + ":");
        w.line(0, "]");
    }
    for (const Enum& en : p.enums) {
        w.line(0, "enum " + en.name + " [");
        for (const std::string& v : en.variants) w.line(1, v + ":");
        w.line(0, "]");
    }
    w.block(0, p.globals);
    for (const Function& f : p.functions) {
        std::string head = "fn " + f.name + "(";
        for (std::size_t k = 0; k < f.params.size(); ++k) {
            if (k > 0) head += ", ";
            head += type_name(p, f.params[k].type) + " " + f.params[k].name;
        }
        head += ") -> " + type_name(p, f.result);
        w.body(0, head, f.body);
    }
    if (p.uses_pass) {
        // One list parameter and result that every kind of list reaches.
        w.line(0, "fn pass_list(list a) -> list [");
        w.line(1, "give a:");
        w.line(0, "]");
    }
    w.body(0, "start", p.main);
    return w.out;
}

}  // namespace kprandom
