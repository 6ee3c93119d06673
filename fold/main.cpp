// kpfold: reads the path of an IR file on standard input and writes the optimized IR to
// standard output. KELPA_OPT=0 in the environment leaves out the optimization passes.
#include <iostream>
#include <string>

#include "fold/fold.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "runtime/runtime.h"

int main() {
    using namespace kelpa;
    platform::set_binary_stdio();
    std::ios::sync_with_stdio(false);
    std::cerr << "[err] Kelpa IR file to optimize: \r\n" << std::flush;
    auto ir = platform::read_file(platform::read_input_line());
    if (!ir) {
        std::cerr << runtime::kCannotOpenFile << "\r\n";
        return 1;
    }
    fold::fold_program(*ir, std::cout, fold::optimizing(platform::env("KELPA_OPT")));
    std::cout.flush();
    return std::cout ? 0 : 1;
}
