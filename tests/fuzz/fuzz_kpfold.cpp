// kpfold on any bytes taken as IR: optimized IR for every input, never a crash.
#include <sstream>

#include "fold/fold.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::ostringstream out;
    kelpa::fold::fold_program(kelpa::fuzz::as_text(data, size), out);
    return 0;
}
