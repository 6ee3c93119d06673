// The whole-program scan of kinds: the IR's blocks are walked with a stack of places (nodes) in
// step with the code generator's own walk, values flow into places, and the walk repeats until
// no place learns a new kind. The result is one kind per pushed value and per place.
#include "codegen/kinds.h"

#include <algorithm>
#include <bit>
#include <iterator>
#include <utility>

#include "ir/ir.h"

namespace kelpa::codegen {

namespace {

// Builds the text under which KindTable looks a kind up. The colons keep the two numbers apart, so
// base 1 with element 12 and base 11 with element 2 give different keys. The record name comes
// last, where no character in it can be taken for a separator.
std::string kind_key(const Kind& k) {
    return std::to_string(static_cast<int>(k.base)) + ':' + std::to_string(k.element) + ':' +
           k.record;
}

// Which kinds reach a node.
enum Bits : std::uint8_t {
    kIntBit = 1,
    kFloatBit = 2,
    kTextBit = 4,
    kListBit = 8,
    kMapBit = 16,
    kRecordBit = 32,
    kMixedBit = 64,  // holds boxes of its own making (a result decided at run time)
};

// One place or value of the program. The other nodes are named by index, since the vector that
// holds them grows. Once a node has a parent, its remaining members are out of date, so they are
// read after going through find().
struct Node {
    int parent = -1;   // union-find: -1 for a representative
    int items = -1;    // the node of a list's items
    int values = -1;   // the node of a map's values
    int records = -1;  // the record names that reach it (Scanner::record_sets_), -1: none
    std::uint8_t bits = 0;
};

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// Works in three stages that must run in order: the constructor sizes the per-line tables, run()
// lets kinds spread until nothing changes, and fill() turns nodes into KindIds. It keeps
// references to the shape and its lines, so both must outlive it.
class Scanner {
  public:
    explicit Scanner(const ProgramShape& shape) : shape_(shape), lines_(*shape.lines) {
        site_.assign(lines_.size(), -1);
        pushed_.assign(lines_.size(), -1);
        target_.assign(lines_.size(), -1);
        // A single int node stands in for whatever is popped from an empty stack, so a program
        // that pops too much still gets a kind for its values.
        underflow_ = make(kIntBit);
    }

    void run() {
        locals_.resize(shape_.blocks.size());
        // The locals of all blocks come before the first walk because this step also creates the
        // nodes of parameters and results. A call to a function whose block comes later then finds
        // them ready.
        for (std::size_t b = 0; b < shape_.blocks.size(); ++b) find_locals(b);
        for (std::size_t i : shape_.unreached_decls) {
            std::string_view line = lines_[i];
            seed(variable(0, ir::third_word(line)), ir::second_word(line));
        }
        carry();
        // The loop ends because a walk can only add: bits and record names are not taken away,
        // nodes are merged but not split, and a line reuses its node from the walk before.
        do {
            changed_ = false;
            for (std::size_t b = 0; b < shape_.blocks.size(); ++b) walk(b);
            // Cycles are marked inside the loop because the mark is a new bit, which has to flow
            // on to the places that take values from the marked node.
            mark_cycles();
        } while (changed_);
    }

    // Must follow run(), because resolve() keeps its answers and would not see a later change. The
    // lists in `params` and `fields` are appended to, so they must arrive empty.
    void fill(ProgramKinds& out, KindTable& table, std::vector<KindId>& pushed,
              std::vector<KindId>& target,
              std::unordered_map<std::string_view, std::vector<KindId>>& params,
              std::unordered_map<std::string_view, KindId>& results,
              std::unordered_map<std::string_view, std::vector<KindId>>& fields,
              std::vector<std::unordered_map<std::string_view, KindId>>& locals,
              std::unordered_map<std::string_view, KindId>& globals) {
        (void)out;
        table_ = &table;
        // Lines that push nothing or write to no place have no node and keep kInt here.
        pushed.assign(lines_.size(), kinds::kInt);
        target.assign(lines_.size(), kinds::kInt);
        for (std::size_t i = 0; i < lines_.size(); ++i) {
            if (pushed_[i] >= 0) pushed[i] = resolve(pushed_[i]);
            if (target_[i] >= 0) target[i] = resolve(target_[i]);
        }
        for (auto& [name, nodes] : params_) {
            auto& kinds = params[name];
            for (int n : nodes) kinds.push_back(resolve(n));
        }
        for (auto& [name, n] : results_) results[name] = resolve(n);
        // A record appears here only if the scan touched one of its fields, as field() makes the
        // nodes on first use. ProgramKinds::field answers kInt for the others.
        for (auto& [name, nodes] : fields_) {
            auto& kinds = fields[name];
            for (int n : nodes) kinds.push_back(resolve(n));
        }
        locals.resize(locals_.size());
        for (std::size_t b = 0; b < locals_.size(); ++b) {
            for (auto& [name, n] : locals_[b]) locals[b][name] = resolve(n);
        }
        for (auto& [name, n] : globals_) globals[name] = resolve(n);
    }

  private:
    // Nodes.
    int make(std::uint8_t bits) {
        nodes_.push_back(Node{});
        nodes_.back().bits = bits;
        return static_cast<int>(nodes_.size() - 1);
    }
    // Returns the representative of n and shortens the path on the way by linking nodes to their
    // grandparents. With 5 -> 3 -> 1 -> 0, find(5) links 5 to 1 and 3 to 0 and returns 0.
    int find(int n) {
        while (nodes_[n].parent >= 0) {
            int p = nodes_[n].parent;
            if (nodes_[p].parent >= 0) nodes_[n].parent = nodes_[p].parent;
            n = p;
        }
        return n;
    }
    void add_bits(int n, std::uint8_t bits) {
        n = find(n);
        // changed_ is raised for a truly new bit alone. Raising it when the bits were already
        // there would keep run() looping forever.
        if ((nodes_[n].bits | bits) != nodes_[n].bits) {
            nodes_[n].bits |= bits;
            changed_ = true;
        }
    }
    // Nodes are many (several per line) and few of them hold records, so the sets live apart.
    const std::set<std::string_view>& records_of(const Node& x) const {
        static const std::set<std::string_view> kNone;
        return x.records < 0 ? kNone : record_sets_[x.records];
    }
    void add_records(int n, const std::set<std::string_view>& records) {
        // Leaving early keeps `records` at -1 for nodes that no record reaches, so they take no
        // entry in record_sets_.
        if (records.empty()) return;
        n = find(n);
        if (nodes_[n].records < 0) {
            nodes_[n].records = static_cast<int>(record_sets_.size());
            record_sets_.push_back(records);  // a copy, even of one of record_sets_
            changed_ = true;
            return;
        }
        for (std::string_view r : records) {
            if (record_sets_[nodes_[n].records].insert(r).second) changed_ = true;
        }
    }
    // The node of the items (or values) of a list (map) node, made when it has none yet.
    int child(int n, bool map) {
        n = find(n);
        // A pointer to member picks the slot, so lists and maps share this code. The slot is
        // reached through the index again after make(), which may have moved the nodes.
        int Node::*slot = map ? &Node::values : &Node::items;
        if (nodes_[n].*slot < 0) {
            int c = make(0);
            nodes_[n].*slot = c;
            changed_ = true;
        }
        return find(nodes_[n].*slot);
    }
    bool has(int n, std::uint8_t bit) { return (nodes_[find(n)].bits & bit) != 0; }
    // Only this kind reaches the node.
    bool only(int n, std::uint8_t bit) { return nodes_[find(n)].bits == bit; }

    // Makes two nodes one, so that whatever either learns later holds for both. Use flow() where
    // kinds should pass in one direction.
    void unify(int a, int b) {
        a = find(a);
        b = find(b);
        if (a == b) return;
        changed_ = true;
        // The link is set before the items and values are merged. If the structure leads back to
        // this same pair, the nested call finds one representative and returns at once, so the
        // recursion ends on lists that contain themselves.
        nodes_[b].parent = a;
        nodes_[a].bits |= nodes_[b].bits;
        add_records(a, records_of(nodes_[b]));
        for (int Node::*slot : {&Node::items, &Node::values}) {
            int from = nodes_[b].*slot;
            if (from < 0) continue;
            if (nodes_[a].*slot < 0) {
                nodes_[a].*slot = from;
            } else {
                // Both sides already have an item (or value) node, so these become one too. A list
                // of ints merged with a list of texts ends with one item node that has both bits,
                // which resolves to a list of mixed.
                unify(nodes_[a].*slot, from);
            }
        }
    }

    // A value of node v goes into place p: p holds every kind v holds, and the items of a list
    // (values of a map) are shared. An int going where only floats are is converted instead,
    // unless the place is written by something that declares no type (`convert` false: a loop
    // variable or a fix reusing a float's name keeps its ints, and the place holds both).
    void flow(int v, int p, bool convert = true) {
        v = find(v);
        p = find(p);
        if (v == p) return;
        // The place stays purely float: storing an int in a float variable adds no int bit, and
        // target() goes on reporting float for that line. Without this the place would hold both
        // bits and resolve to mixed.
        if (convert && only(p, kFloatBit) && only(v, kIntBit)) return;
        add_bits(p, nodes_[v].bits);
        add_records(p, records_of(nodes_[v]));
        for (int Node::*slot : {&Node::items, &Node::values}) {
            int from = nodes_[v].*slot;
            if (from < 0) continue;
            // The unify() of the previous round may have merged p into another node, so its
            // representative is looked up again before its slot is read.
            p = find(p);
            if (nodes_[p].*slot < 0) {
                // The place takes the very node of the items, not a copy. After one list variable
                // is assigned to another, a text pushed through either name is seen through both.
                nodes_[p].*slot = from;
                changed_ = true;
            } else {
                unify(nodes_[p].*slot, from);
            }
        }
    }

    // The node a declared type word stands for, made into place p.
    void seed(int p, std::string_view word) {
        if (word == "int" || word == "bool") {
            add_bits(p, kIntBit);
        } else if (word == "float" || word == "f") {
            add_bits(p, kFloatBit);
        } else if (word == "text" || word == "s") {
            add_bits(p, kTextBit);
        } else if (word == "list" || word == "l") {
            add_bits(p, kListBit);
            // The item node is made right away, with no kind of its own. Whatever is stored in the
            // list later fills it, and if nothing is, it resolves to int.
            child(p, false);
        } else if (word == "map") {
            add_bits(p, kMapBit);
            child(p, true);
        } else if (shape_.records.contains(word)) {
            add_bits(p, kRecordBit);
            add_records(p, {word});
        } else {
            add_bits(p, kIntBit);  // an enum or a word no map knows: an int
        }
    }

    // The values carried in from an earlier program reach their places.
    void carry() {
        std::vector<int> made;
        for (const CarriedNode& c : shape_.carried_nodes) {
            switch (c.base) {
                case Base::Float: made.push_back(make(kFloatBit)); break;
                case Base::Text: made.push_back(make(kTextBit)); break;
                case Base::List:
                case Base::Map:
                    made.push_back(make(c.base == Base::List ? kListBit : kMapBit));
                    child(made.back(), c.base == Base::Map);
                    break;
                case Base::Record:
                    made.push_back(make(kRecordBit));
                    add_records(made.back(), {c.record});
                    break;
                default: made.push_back(make(kIntBit)); break;
            }
        }
        for (const CarriedFlow& f : shape_.carried_flows) {
            int place = -1;
            switch (f.into) {
                case CarriedFlow::Into::Global: place = variable(0, f.name); break;
                case CarriedFlow::Into::Items: place = child(made[f.owner], false); break;
                case CarriedFlow::Into::Values: place = child(made[f.owner], true); break;
                case CarriedFlow::Into::Field: {
                    auto r = shape_.records.find(f.name);
                    // A flow into a record or field that this program does not declare is dropped:
                    // the `continue` leaves the switch and goes on to the next flow.
                    if (r == shape_.records.end() || f.field >= r->second.types.size()) continue;
                    place = field(r->first, f.field);
                    break;
                }
            }
            // The mark goes in before the value. A float place marked as boxed is no longer only
            // float, so the flow below lets an int enter instead of treating it as converted.
            if (f.boxed) add_bits(place, kMixedBit);
            flow(made[f.from], place);
        }
    }

    // The node made at a line, the same one on every walk.
    int site(std::size_t line, std::uint8_t bits) {
        if (site_[line] < 0) site_[line] = make(0);
        add_bits(site_[line], bits);
        return site_[line];
    }
    int list_site(std::size_t line, bool map) {
        int n = site(line, map ? kMapBit : kListBit);
        child(n, map);
        return n;
    }

    // Collects the names that belong to a function for its whole body, before any line is walked,
    // so a load above the declaration already finds the local. Other blocks get none, and their
    // names go to globals_.
    void find_locals(std::size_t b) {
        const Block& block = shape_.blocks[b];
        if (!block.is_function) return;
        auto& locals = locals_[b];
        auto add = [&](std::string_view name) {
            // The first mention makes the node and later ones share it. A parameter that the body
            // declares again is one place with the kinds of both.
            if (!locals.contains(name)) locals.emplace(name, make(0));
        };
        for (std::size_t k = 0; k < block.param_count; ++k) {
            std::string_view line = lines_[block.first_param + k];
            add(ir::third_word(line));
            // Parameters get their declared type here because no line of the body does it. The
            // declarations in the body seed their variables when step() comes to them.
            seed(locals[ir::third_word(line)], ir::second_word(line));
        }
        for (std::size_t i : block.body) {
            std::string_view line = lines_[i];
            switch (ir::op_of(line)) {
                case ir::Op::Decl:
                    add(ir::third_word(line));
                    break;
                case ir::Op::Fix:
                    add(ir::second_word(line));
                    break;
                case ir::Op::INext:
                    if (ir::second_word(line) != "~") add(ir::second_word(line));
                    break;
                default:
                    break;
            }
        }
        // The first block of a name owns the function's parameters and result.
        auto first = shape_.functions.find(block.name);
        // The parameters follow right after the function's header line, so this comparison picks
        // out the block that belongs to the header recorded for the name. Another block with that
        // name must not append its parameters to the same list.
        if (first != shape_.functions.end() && first->second + 1 == block.first_param) {
            auto& params = params_[block.name];
            for (std::size_t k = 0; k < block.param_count; ++k) {
                // These are the same nodes as the locals, so what a caller passes in reaches the
                // loads in the body without a further flow.
                params.push_back(locals[ir::third_word(lines_[block.first_param + k])]);
            }
            int r = make(0);
            seed(r, ir::third_word(lines_[first->second]));
            results_[block.name] = r;
        }
    }

    // Locals hide globals. A name that is neither gets a global node with no bits, so a read that
    // comes before the first write in the scan finds a place that is still waiting for its kind.
    int variable(std::size_t b, std::string_view name) {
        auto& locals = locals_[b];
        if (auto it = locals.find(name); it != locals.end()) return it->second;
        auto [it, added] = globals_.try_emplace(name, -1);
        if (added) it->second = make(0);
        return it->second;
    }

    // The record must be declared and the index within its types: at() throws for an unknown
    // record, and the index is not checked. The nodes of all its fields are made together on first
    // use.
    int field(std::string_view record, std::size_t index) {
        auto& nodes = fields_[record];
        if (nodes.empty()) {
            const RecordShape& r = shape_.records.at(record);
            for (std::string_view word : r.types) {
                int n = make(0);
                seed(n, word);
                nodes.push_back(n);
            }
        }
        return nodes[index];
    }
    // The field node an "FGET"/"FSET" line means, or -1 when no record declares it.
    int field_of(std::string_view line, int value) {
        std::string_view value_record;
        const Node& v = nodes_[find(value)];
        if (records_of(v).size() == 1) value_record = *records_of(v).begin();
        std::string_view field_name = ir::third_word(line);
        std::string_view rec =
            shape_.resolve_record(ir::second_word(line), value_record, field_name);
        auto r = shape_.records.find(rec);
        if (r == shape_.records.end()) return -1;
        auto f = r->second.first_index.find(field_name);
        if (f == r->second.first_index.end()) return -1;
        return field(rec, f->second);
    }

    int pop() {
        if (stack_.empty()) return underflow_;
        int n = stack_.back();
        stack_.pop_back();
        return n;
    }
    std::vector<int> pop_n(std::int64_t n) {
        std::vector<int> out;
        int under = 0;
        for (std::int64_t i = 0; i < n && under < 2; ++i) {
            if (stack_.empty()) ++under;
            out.push_back(pop());
        }
        std::reverse(out.begin(), out.end());
        return out;
    }
    // Besides the stack, this records the node for the line, which fill() later resolves into the
    // kind of the pushed value.
    void push(std::size_t line, int n) {
        stack_.push_back(n);
        pushed_[line] = n;
    }

    // True where a value's kind must be told at run time. Two different records count as well,
    // although they share a single bit. resolve() applies the same conditions when it chooses
    // kMixed.
    bool mixed(int n) {
        const Node& x = nodes_[find(n)];
        return (x.bits & kMixedBit) != 0 || std::popcount(static_cast<unsigned>(x.bits)) > 1 ||
               records_of(x).size() > 1;
    }
    // Some kind has reached the node. A result derived from a node that nothing has reached
    // yet waits for a later walk, so that no guess enters a place.
    bool known(int n) { return nodes_[find(n)].bits != 0; }

    // The result of a binary op on nodes a and b.
    std::uint8_t bin_bits(std::string_view op, int a, int b) {
        bool arith = op == "+" || op == "-" || op == "*" || op == "/" || op == "%";
        auto text = [&](int n) { return only(n, kTextBit); };
        // Tested before the mixed case, because "+" with a text on either side gives a text
        // whatever the other side holds, even a box or a value still unknown.
        if (op == "+" && (text(a) || text(b))) return kTextBit;
        // Arithmetic on a box gives a box, as int or float is settled at run time. The other
        // operators give an int whatever their operands are.
        if (mixed(a) || mixed(b)) return arith ? kMixedBit : kIntBit;
        if (!arith) return kIntBit;
        if (!known(a) || !known(b)) return 0;
        return (only(a, kFloatBit) || only(b, kFloatBit)) ? kFloatBit : kIntBit;
    }

    // Takes the lines once from top to bottom without following jumps, so both sides of a branch
    // are seen. Values and loops left over from the previous block are dropped first.
    void walk(std::size_t b) {
        const Block& block = shape_.blocks[b];
        stack_.clear();
        loops_.clear();
        for (std::size_t i : block.body) step(b, i);
    }

    void step(std::size_t b, std::size_t i) {
        std::string_view line = lines_[i];
        using ir::Op;
        // A count that does not parse, or is zero or negative, becomes 0, so the line pops
        // nothing.
        auto count = [&](std::string_view word) -> std::int64_t {
            auto n = ir::parse_count(word);
            return n && *n > 0 ? *n : 0;
        };
        switch (ir::op_of(line)) {
            case Op::Const:
                push(i, site(i, kIntBit));
                break;
            case Op::ConstF:
                push(i, site(i, kFloatBit));
                break;
            case Op::Str:
                push(i, site(i, kTextBit));
                break;
            case Op::Load:
                // The variable's own node is pushed, not a copy. A kind that the variable receives
                // further down, or from another function, therefore also shows at this load.
                push(i, variable(b, ir::second_word(line)));
                break;
            case Op::Decl:
            case Op::Store:
            case Op::Fix: {
                std::string_view name =
                    ir::op_of(line) == Op::Decl ? ir::third_word(line) : ir::second_word(line);
                int var = variable(b, name);
                // Seeding has to come before the flow. A float declaration given the int 1 makes
                // the place float first, and the int is then treated as converted. The other way
                // round the int would enter the empty place and the variable would be mixed.
                if (ir::op_of(line) == Op::Decl) seed(var, ir::second_word(line));
                flow(pop(), var, ir::op_of(line) != Op::Fix);
                target_[i] = var;
                break;
            }
            case Op::Pop:
                pop();
                break;
            case Op::Dup: {
                int top = stack_.empty() ? underflow_ : stack_.back();
                push(i, top);
                break;
            }
            case Op::Neg: {
                int a = pop();
                // Negation takes the kind that a subtraction of the operand from itself would
                // have: float stays float, a box stays a box, and an operand still unknown leaves
                // the result open.
                push(i, site(i, bin_bits("-", a, a)));
                break;
            }
            case Op::Not:
            case Op::Bool:
                pop();
                push(i, site(i, kIntBit));
                break;
            case Op::ToStr: {
                int a = pop();
                // A text passes through as the same node, since there is nothing to convert.
                push(i, only(a, kTextBit) ? a : site(i, kTextBit));
                break;
            }
            case Op::Bin: {
                int r = pop();
                int l = pop();
                push(i, site(i, bin_bits(ir::second_word(line), l, r)));
                break;
            }
            case Op::Index: {
                // The index lies on top of the container, and its kind does not affect the result.
                pop();
                int c = pop();
                if (only(c, kTextBit)) {
                    push(i, site(i, kTextBit));
                } else if (only(c, kListBit)) {
                    push(i, child(c, false));
                } else if (mixed(c)) {
                    // A value that may be a text or a list: its item is decided at run time.
                    push(i, site(i, kMixedBit));
                } else {
                    // An indexed value that is known but is neither text, list nor mixed gives an
                    // int. An unknown one gives no bits yet, so a later walk can still decide.
                    push(i, site(i, known(c) ? kIntBit : 0));
                }
                break;
            }
            case Op::SetIdx: {
                int v = pop();
                pop();
                int c = pop();
                // has() rather than only(): a place that holds a list among other kinds must still
                // pass the stored value on to that list's items.
                if (has(c, kListBit)) {
                    int items = child(c, false);
                    flow(v, items);
                    target_[i] = items;
                }
                break;
            }
            case Op::List: {
                std::vector<int> items = pop_n(count(ir::second_word(line)));
                int l = list_site(i, false);
                int e = child(l, false);
                // The items flow in one after the other, and the order counts. In [1.5, 2] the
                // item node is only float when the 2 arrives, so it stays float. In [2, 1.5] it is
                // int first and then takes float as well, which makes it mixed.
                for (int item : items) flow(item, e);
                target_[i] = e;
                push(i, l);
                break;
            }
            case Op::Map: {
                std::int64_t n = count(ir::second_word(line));
                // For n pairs 2n values are on the stack, taken as two runs of n. With n = 2 the
                // first run is k2 v2 and the second k1 v1; putting the second in front restores k1
                // v1 k2 v2.
                std::vector<int> pairs = pop_n(n);
                std::vector<int> more = pop_n(n);
                pairs.insert(pairs.begin(), more.begin(), more.end());
                int m = list_site(i, true);
                int v = child(m, true);
                // Values stand at the odd positions. The keys are skipped, as a map node tracks
                // the kind of its values alone.
                for (std::size_t k = 1; k < pairs.size(); k += 2) flow(pairs[k], v);
                target_[i] = v;
                push(i, m);
                break;
            }
            case Op::New: {
                std::string_view name = ir::second_word(line);
                auto r = shape_.records.find(name);
                std::size_t k = r == shape_.records.end() ? 0 : r->second.types.size();
                std::vector<int> values = pop_n(static_cast<std::int64_t>(k));
                // The values match the record's fields in declared order. For an unknown record k
                // is 0, so nothing is popped and the result is an int.
                for (std::size_t f = 0; f < values.size(); ++f) flow(values[f], field(name, f));
                int n = site(i, r == shape_.records.end() ? kIntBit : kRecordBit);
                if (r != shape_.records.end()) add_records(n, {r->first});
                push(i, n);
                break;
            }
            case Op::FGet: {
                int rec = pop();
                int f = field_of(line, rec);
                // The field's node is shared by all objects of the record, so a field has one kind
                // for the whole program, whichever object it is read from.
                push(i, f >= 0 ? f : site(i, kIntBit));
                break;
            }
            case Op::FSet: {
                int v = pop();
                int rec = pop();
                int f = field_of(line, rec);
                if (f >= 0) {
                    flow(v, f);
                    target_[i] = f;
                }
                break;
            }
            case Op::Call:
                call(b, i, ir::second_word(line), count(ir::third_word(line)));
                break;
            case Op::Log:
                pop_n(count(ir::third_word(line)));
                break;
            case Op::Spawn:
                spawn(ir::second_word(line), count(ir::third_word(line)));
                break;
            case Op::Ret: {
                int v = pop();
                const Block& block = shape_.blocks[b];
                if (block.is_function) {
                    auto r = results_.find(block.name);
                    if (r != results_.end()) {
                        // All returns of a function flow into one result node, which is also the
                        // node a call pushes. A return outside a function just drops its value.
                        flow(v, r->second);
                        target_[i] = r->second;
                    }
                }
                break;
            }
            case Op::Jf:
            case Op::Jt:
                pop();
                break;
            case Op::Range:
                pop_n(3);
                // loops_ is a stack of its own beside the value stack. Its top is the node of what
                // the innermost loop gives, and it stays there until the matching IPop.
                loops_.push_back(site(i, kIntBit));
                break;
            case Op::Iter: {
                int c = pop();
                loops_.push_back(has(c, kListBit) ? child(c, false) : site(i, kIntBit));
                break;
            }
            case Op::INext: {
                std::string_view var = ir::second_word(line);
                if (var == "~") break;
                int item = loops_.empty() ? underflow_ : loops_.back();
                int v = variable(b, var);
                // `false` keeps an int that goes into a float variable as an int. The variable
                // then has both bits and resolves to mixed, because a loop variable's line
                // declares no type to convert to.
                flow(item, v, false);
                target_[i] = v;
                // Set without going through push(), since the item goes straight to the variable
                // and is not left on the value stack.
                pushed_[i] = item;  // what the loop gives, which the variable may box
                break;
            }
            case Op::IPop:
                if (!loops_.empty()) loops_.pop_back();
                break;
            default:
                break;
        }
    }

    // A spawned function takes its arguments as a called one does and gives nothing back.
    void spawn(std::string_view name, std::int64_t n) {
        std::vector<int> args = pop_n(n);
        // The arguments are already off the stack here, so the lines that follow see the right
        // stack even when the function is unknown.
        if (!shape_.functions.contains(name)) return;
        auto& params = params_[name];
        for (std::size_t k = 0; k < params.size() && k < args.size(); ++k) {
            flow(args[k], params[k]);
        }
    }

    void call(std::size_t b, std::size_t i, std::string_view name, std::int64_t n) {
        std::vector<int> args = pop_n(n);
        auto arg = [&](std::size_t k) { return k < args.size() ? args[k] : underflow_; };
        // Declared functions are looked up before the built-in ones, so a program's function with
        // a built-in name is the one that takes the arguments.
        if (shape_.functions.contains(name)) {
            auto& params = params_[name];
            // A missing argument is supplied with a value of the parameter's own kind.
            for (std::size_t k = 0; k < params.size() && k < args.size(); ++k) {
                flow(args[k], params[k]);
            }
            auto r = results_.find(name);
            push(i, r != results_.end() ? r->second : site(i, kIntBit));
            return;
        }
        (void)b;
        // A value taken from a map has the kinds of the map's values, whichever getter reads
        // it: map_get_int of a map of lists gives the list, as map_get does.
        if (name.starts_with("map_get_") || name == "map_get") {
            int c = arg(0);
            // The getter's name matters only when no map is known to reach the argument. Even then
            // the result waits until the argument has some kind.
            int declared = name == "map_get_text"    ? kTextBit
                           : name == "map_get_float" ? kFloatBit
                                                     : kIntBit;
            // A place that holds a map among other kinds (a name reused) still shares the
            // values of every map that reaches it.
            push(i, has(c, kMapBit) ? child(c, true) : site(i, known(c) ? declared : 0));
            return;
        }
        switch (builtin_result(name)) {
            case BuiltinResult::Float:
                push(i, site(i, kFloatBit));
                break;
            case BuiltinResult::Text:
                push(i, site(i, kTextBit));
                break;
            case BuiltinResult::TextList:
            case BuiltinResult::IntList: {
                int l = list_site(i, false);
                bool texts = builtin_result(name) == BuiltinResult::TextList;
                // The item kind comes from the table of built-ins, so a list made here starts with
                // a known item kind, unlike a new map, whose values get theirs from what is
                // stored.
                add_bits(child(l, false), texts ? kTextBit : kIntBit);
                push(i, l);
                break;
            }
            case BuiltinResult::NewMap:
                push(i, list_site(i, true));
                break;
            case BuiltinResult::FirstArgument: {
                int c = arg(0);
                if (name == "push" && has(c, kListBit)) {
                    // Adding to a list changes the item node that all holders of the list share,
                    // so a variable assigned from it before the push learns the new kind too.
                    flow(arg(1), child(c, false));
                    target_[i] = child(c, false);
                } else if (name == "map_set" && has(c, kMapBit)) {
                    flow(arg(2), child(c, true));
                    target_[i] = child(c, true);
                }
                // The container itself is pushed back rather than a new node, so that chained
                // calls keep filling the same items or values.
                push(i, has(c, kListBit) || has(c, kMapBit) ? c : site(i, kIntBit));
                break;
            }
            case BuiltinResult::ItemOfFirst: {
                int c = arg(0);
                push(i, has(c, kListBit) ? child(c, false) : site(i, known(c) ? kIntBit : 0));
                break;
            }
            case BuiltinResult::FloatIfAnyFloat: {
                bool any = false;
                bool all_known = true;
                bool boxed = false;  // an argument of several kinds: decided at run time
                for (int a : args) {
                    // One float argument decides for float even while others are unknown. Int
                    // needs all arguments known, as one still open might turn out to be float.
                    any = any || only(a, kFloatBit);
                    all_known = all_known && known(a);
                    boxed = boxed || mixed(a);
                }
                push(i, site(i, boxed       ? kMixedBit
                                : any       ? kFloatBit
                                : all_known ? kIntBit
                                            : 0));
                break;
            }
            case BuiltinResult::Int:
            case BuiltinResult::NotBuiltin:
                push(i, site(i, kIntBit));
                break;
        }
    }

    // A list that holds itself (directly or through other lists and maps) has no finite kind:
    // every node on such a cycle holds boxes.
    void mark_cycles() {
        std::vector<std::uint8_t> color(nodes_.size(), 0);
        auto visit = [&](auto&& self, int n) -> void {
            n = find(n);
            color[n] = 1;
            for (int c : {nodes_[n].items, nodes_[n].values}) {
                if (c < 0) continue;
                c = find(c);
                if (color[c] == 1) {
                    add_bits(c, kMixedBit);
                } else if (color[c] == 0) {
                    self(self, c);
                }
            }
            color[n] = 2;
        };
        for (std::size_t n = 0; n < nodes_.size(); ++n) {
            if (color[n] == 0 && nodes_[n].parent < 0) visit(visit, static_cast<int>(n));
        }
    }

    // Turns a node into a KindId, inner kinds first: for a list of lists of text, the inner list
    // gets its id, which then becomes the element of the outer one. A node that nothing reached
    // gives kInt. Needs table_ set and the cycles marked.
    KindId resolve(int n) {
        n = find(n);
        if (resolved_.size() < nodes_.size()) resolved_.resize(nodes_.size(), kUnresolved);
        if (resolved_[n] != kUnresolved) return resolved_[n];
        const Node& x = nodes_[n];
        KindId id = kinds::kInt;
        int count = std::popcount(static_cast<unsigned>(x.bits));
        // Several records share one bit, so they are counted as an extra kind here and fall into
        // the mixed case below.
        if (records_of(x).size() > 1) count += 1;
        if ((x.bits & kMixedBit) != 0 || count > 1) {
            id = kinds::kMixed;
        } else if (x.bits == kFloatBit) {
            id = kinds::kFloat;
        } else if (x.bits == kTextBit) {
            id = kinds::kText;
        } else if (x.bits == kListBit || x.bits == kMapBit) {
            int c = x.bits == kListBit ? x.items : x.values;
            KindId e = c < 0 ? kinds::kInt : resolve(c);
            id = table_->intern({x.bits == kListBit ? Base::List : Base::Map, e, ""});
        } else if (x.bits == kRecordBit && records_of(x).size() == 1) {
            id = table_->intern({Base::Record, 0, std::string(*records_of(x).begin())});
        }
        resolved_[n] = id;
        return id;
    }

    const ProgramShape& shape_;
    const std::vector<std::string_view>& lines_;
    std::vector<Node> nodes_;
    std::vector<std::set<std::string_view>> record_sets_;
    bool changed_ = false;
    int underflow_ = -1;
    // Per line: the node made at that line, or -1. It outlasts the single walks, while stack_ and
    // loops_ start empty for each block.
    std::vector<int> site_;
    std::vector<int> pushed_;
    std::vector<int> target_;
    std::vector<std::unordered_map<std::string_view, int>> locals_;
    std::unordered_map<std::string_view, int> globals_;
    std::unordered_map<std::string_view, std::vector<int>> params_;
    std::unordered_map<std::string_view, int> results_;
    std::unordered_map<std::string_view, std::vector<int>> fields_;
    std::vector<int> stack_;
    std::vector<int> loops_;
    static constexpr KindId kUnresolved = static_cast<KindId>(-1);
    std::vector<KindId> resolved_;  // per node, once the scan is done
    KindTable* table_ = nullptr;
};

}  // namespace

// Ids are given out by position, so the order is part of the contract: Int 0, Float 1, Text 2,
// Mixed 3, then the lists of int, text and mixed as 4, 5 and 6. The constants in `kinds` are used
// without asking the table, so a new entry must not shift these.
KindTable::KindTable() {
    for (const Kind& k :
         {Kind{Base::Int, 0, ""}, Kind{Base::Float, 0, ""}, Kind{Base::Text, 0, ""},
          Kind{Base::Mixed, 0, ""}, Kind{Base::List, kinds::kInt, ""},
          Kind{Base::List, kinds::kText, ""}, Kind{Base::List, kinds::kMixed, ""}}) {
        intern(k);
    }
}

// Equal kinds get the same id, so comparing ids is enough to compare kinds. The id is the kind's
// position in kinds_, taken before the kind is appended.
KindId KindTable::intern(const Kind& kind) {
    auto [it, added] = index_.try_emplace(kind_key(kind), static_cast<KindId>(kinds_.size()));
    if (added) kinds_.push_back(kind);
    return it->second;
}

// Finds the record that a field access means: the named one if it declares the field, then the
// record the value is known to hold, then the field's registered owner. If none fits it returns
// `named` unchanged, so the caller still has to check that the field exists.
std::string_view ProgramShape::resolve_record(std::string_view named, std::string_view value_record,
                                              std::string_view field) const {
    auto declares = [&](std::string_view rec) {
        auto r = records.find(rec);
        return r != records.end() && r->second.first_index.contains(field);
    };
    if (declares(named)) return named;
    if (declares(value_record)) return value_record;
    auto owner = field_owners.find(field);
    if (owner != field_owners.end() && !owner->second.empty()) return owner->second;
    return named;
}

namespace {

bool float_word(std::string_view word) { return word == "float" || word == "f"; }

// For every "DECL" and "STORE" line, whether the declaration of its variable in force there
// says float. A name reused for several types has the type of its most recent declaration
// above the line (the first one when none is above). A function's own names (parameters and
// every name it declares) are its locals for the whole body, as the generated code has them;
// other names are globals, declared by the main block's lines and those after it.
std::vector<bool> find_float_places(const ProgramShape& shape) {
    const std::vector<std::string_view>& lines = *shape.lines;
    std::vector<bool> out(lines.size(), false);
    using Decls = std::vector<std::pair<std::size_t, std::string_view>>;  // line, type word
    auto in_force = [](const Decls& decls, std::size_t line) {
        auto above = std::lower_bound(decls.begin(), decls.end(),
                                      std::make_pair(line, std::string_view()));
        return above == decls.begin() ? decls.front().second : std::prev(above)->second;
    };
    auto collect = [&](const std::vector<std::size_t>& body,
                       std::unordered_map<std::string_view, Decls>& decls) {
        for (std::size_t i : body) {
            if (ir::op_of(lines[i]) == ir::Op::Decl) {
                decls[ir::third_word(lines[i])].emplace_back(i, ir::second_word(lines[i]));
            }
        }
    };
    std::unordered_map<std::string_view, Decls> globals;
    if (!shape.blocks.empty()) collect(shape.blocks[0].body, globals);
    collect(shape.unreached_decls, globals);
    // The globals come from two sources, one appended after the other, so they are sorted by line
    // for the binary search in in_force.
    for (auto& [name, decls] : globals) std::sort(decls.begin(), decls.end());

    for (const Block& block : shape.blocks) {
        std::unordered_map<std::string_view, Decls> locals;
        if (block.is_function) {
            for (std::size_t k = 0; k < block.param_count; ++k) {
                std::string_view param = lines[block.first_param + k];
                locals[ir::third_word(param)].emplace_back(block.first_param + k,
                                                           ir::second_word(param));
            }
            collect(block.body, locals);
        }
        for (std::size_t i : block.body) {
            ir::Op op = ir::op_of(lines[i]);
            if (op == ir::Op::Decl) {
                // A declaration answers for itself by its own type word, whatever was in force
                // above it.
                out[i] = float_word(ir::second_word(lines[i]));
            } else if (op == ir::Op::Store) {
                std::string_view name = ir::second_word(lines[i]);
                auto local = locals.find(name);
                auto global = globals.find(name);
                // A local name hides the global one even on lines above its declaration, the same
                // rule that Scanner::find_locals follows. A store to a name declared nowhere stays
                // false.
                if (local != locals.end()) {
                    out[i] = float_word(in_force(local->second, i));
                } else if (global != globals.end()) {
                    out[i] = float_word(in_force(global->second, i));
                }
            }
        }
    }
    return out;
}

}  // namespace

// The scanner lives only for this call; what remains are ids into table_ and maps keyed by
// string_view. The text those names point into must therefore outlive the lookups below.
void ProgramKinds::scan(const ProgramShape& shape) {
    Scanner scanner(shape);
    scanner.run();
    scanner.fill(*this, table_, pushed_, target_, params_, results_, fields_, locals_, globals_);
    float_places_ = find_float_places(shape);
}

// Like the lookups that follow, this answers kInt for what the scan does not know, so callers need
// no check for a line, name or index out of range.
KindId ProgramKinds::pushed(std::size_t line) const {
    return line < pushed_.size() ? pushed_[line] : kinds::kInt;
}

KindId ProgramKinds::target(std::size_t line) const {
    return line < target_.size() ? target_[line] : kinds::kInt;
}

KindId ProgramKinds::param(std::string_view function, std::size_t k) const {
    auto it = params_.find(function);
    return it == params_.end() || k >= it->second.size() ? kinds::kInt : it->second[k];
}

KindId ProgramKinds::result(std::string_view function) const {
    auto it = results_.find(function);
    return it == results_.end() ? kinds::kInt : it->second;
}

KindId ProgramKinds::field(std::string_view record, std::size_t index) const {
    auto it = fields_.find(record);
    return it == fields_.end() || index >= it->second.size() ? kinds::kInt : it->second[index];
}

// Looks in the block's locals first and then in the globals, the same order as the scan, so a name
// means the same place here as it did there.
KindId ProgramKinds::variable(std::size_t block, std::string_view name) const {
    if (block < locals_.size()) {
        if (auto it = locals_[block].find(name); it != locals_[block].end()) return it->second;
    }
    auto it = globals_.find(name);
    return it == globals_.end() ? kinds::kInt : it->second;
}

}  // namespace kelpa::codegen
