// Writes a program tree as Kelpa source text.
#pragma once

#include <string>

#include "tests/random/program.h"

namespace kprandom {

std::string type_name(const Program& p, const Type& t);
std::string expr_source(const Program& p, const Expr& e);
std::string program_source(const Program& p);

}  // namespace kprandom
