// The generator of random, well-typed Kelpa programs with their expected output.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/random/program.h"

namespace kprandom {

// Areas of the language a program may use. Each can be switched on or off, so that a run can
// look at one area at a time; every area is on by default.
struct Features {
    bool maps = true;
    bool records = true;
    bool enums = true;
    bool floatlists = true;   // lists of floats: built, indexed, looped over, printed
    bool nested = true;       // lists of lists and lists of records
    bool nestedprint = true;  // printing lists of lists
    bool heapints = true;     // integers of any value, also where heap and data addresses lie
    bool rangeedge = true;    // range loops that end at the largest or smallest int
    bool negarms = true;      // match arms written as negative numbers (-5)
    bool anyplus = true;      // an item of a list of texts joined with a number
    bool anyfield = true;     // a field of a list item or a loop variable
    bool intfloat = true;     // an int stored in a float variable, parameter, field or result
    bool itemfloat = true;    // an int list item or loop variable in float arithmetic
    bool interpindex = true;  // indexing inside an interpolated part: "${xs{0}}"
    bool uncaught = true;     // programs that end with an uncaught runtime error
    bool quit = true;         // programs that end with quit(code)
    bool reuse = true;        // a name declared again for a value of another kind (let, loop)
    bool shared = true;       // lists of every kind (built-ins' among them) through one place
    bool recnone = true;      // record variables declared without a value
    bool nogive = true;       // functions that end without give
};

// The names of the switches, for the command line: {name, member}.
struct FeatureName {
    const char* name;
    bool Features::*flag;
    const char* what;
};
const std::vector<FeatureName>& feature_names();

struct Generated {
    std::string source;
    std::string out;  // expected standard output
    std::string err;  // expected standard error
    int exit_code = 0;
    int lines = 0;  // lines of expected output
};

// The program of one seed: the same seed and features always give the same program.
Generated generate(std::uint64_t seed, const Features& features, int statements);

}  // namespace kprandom
