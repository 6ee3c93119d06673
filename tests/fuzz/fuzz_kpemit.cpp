// kpemit on any bytes taken as IR: assembly or a message for every input, never a crash.
#include "codegen/codegen.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kelpa::fuzz::NullStream out;
    kelpa::codegen::emit_program(kelpa::fuzz::as_text(data, size), out);
    return 0;
}
