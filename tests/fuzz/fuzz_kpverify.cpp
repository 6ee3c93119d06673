// kpverify on any bytes: the checker must answer every source with diagnostics, never crash.
#include <sstream>

#include "checker/checker.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto source = kelpa::fuzz::load(kelpa::fuzz::as_text(data, size));
    if (!source) return 0;
    kelpa::lexer::TokenStream tokens = kelpa::lexer::tokenize(source->text);
    std::ostringstream diagnostics;
    kelpa::checker::check(*source, tokens, diagnostics);
    return 0;
}
