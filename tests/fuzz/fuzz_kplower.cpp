// kplower on any bytes: IR or diagnostics for every source, never a crash.
#include <sstream>

#include "irgen/irgen.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto source = kelpa::fuzz::load(kelpa::fuzz::as_text(data, size));
    if (!source) return 0;
    std::ostringstream ir, diagnostics;
    kelpa::irgen::lower_program(kelpa::lexer::tokenize(source->text), ir, diagnostics);
    return 0;
}
