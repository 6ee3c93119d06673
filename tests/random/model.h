// The model: an interpreter of the program tree that knows, independently of the toolchain,
// what a built program must print and with which exit code. The generator runs each new
// statement on a copy of the model and keeps it only when the copy accepts it.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tests/random/program.h"

namespace kprandom {

// A statement the generator must not keep: its run would be too long, too large, would leave
// the ground where the expected output is known, or would meet a fault switched off.
struct Reject {
    std::string why;
};

struct Value {
    Kind kind = Kind::Int;  // Int (also bools and enum members), Float, Text, or a reference
    std::int64_t i = 0;
    double f = 0;
    std::string s;
    int ref = -1;  // List, Map, Rec: the object's index in the model's heap
};

struct ModelLimits {
    std::int64_t steps = 400000;        // evaluation steps for the whole program
    std::size_t text_bytes = 3000;      // the longest text a program may make
    std::size_t list_items = 3000;      // the longest list
    int call_depth = 120;               // nested calls
    std::int64_t heap_bytes = 8 << 20;  // an estimate of what the program allocates
    // Integers a program must not make (ranges where words are taken for addresses), each
    // as [first, last].
    std::vector<std::pair<std::int64_t, std::int64_t>> avoid;
    bool range_wrap = false;  // a range loop whose counter would wrap past the largest int
};

class Model {
  public:
    Model(const Program* program, ModelLimits limits);

    // Runs one statement of the top level or of the main block. Throws Reject.
    void run(const Stmt& s);
    // The program ran to its end: by quit() or an uncaught runtime error.
    bool ended() const { return ended_; }

    const std::string& out() const { return out_; }
    const std::string& err() const { return err_; }
    int exit_code() const { return exit_code_; }
    std::int64_t steps() const { return steps_; }

    // A failure inside the program: "runtime error: ..." unless caught.
    struct RtError {
        std::string msg;
    };

  private:
    struct Obj {
        Kind kind = Kind::List;
        std::vector<Value> items;  // list items, map values in key order, record fields
        std::vector<std::string> keys;
        int iterating = 0;  // list loops over this list now running
    };
    struct Frame {
        std::unordered_map<std::string, Value> locals;
        Value result;
        bool has_result = false;
    };
    enum class Flow { Next, Stop, Skip, Give };
    struct Quit {
        int code;
    };

    void step();
    Value eval(const Expr& e);
    std::vector<Value> eval_all(const std::vector<ExprP>& exprs);
    Value binary(const std::string& op, const Value& a, const Value& b);
    Value builtin(const Expr& e);
    Value call(int fn, const std::vector<Value>& args);
    Flow exec(const Stmt& s);
    Flow exec_block(const Block& b);
    Flow exec_loop_body(const Block& b, bool* stop);

    Value& var(const std::string& name);
    void declare(const std::string& name, Value v);
    Value make_int(std::int64_t v);
    Value make_float(double v);
    Value make_text(std::string s);
    // What a variable declared without a value holds, and a function ending without give
    // gives: 0, 0.0, "", a new empty list or map, or none for a record.
    Value default_of(const Type& t);
    int new_obj(Kind k);
    Obj& obj(const Value& v);
    void mutate(const Value& list);
    static Value convert_to(const Type& t, Value v);
    std::string to_text(const Value& v);
    std::string print_form(const Value& v);
    void alloc(std::int64_t bytes);

    const Program* program_;
    ModelLimits limits_;
    std::unordered_map<std::string, Value> globals_;
    std::vector<Obj> heap_;
    std::vector<Frame> frames_;
    std::string out_, err_, last_error_;
    int exit_code_ = 0;
    bool ended_ = false;
    std::int64_t steps_ = 0;
    std::int64_t heap_used_ = 0;
};

// The text form of a float exactly as the runtime prints it; Reject when it is unsettled.
std::string float_text(double x);

}  // namespace kprandom
