// Cutting the REPL's reads into lines.
#include "driver/paths.h"
#include "repl/kelpa.h"

namespace kelpa::repl {

void take_read(InputLines& input, std::string_view bytes) {
    if (input.first_read) {
        input.first_read = false;
        std::string_view without_bom = driver::drop_bom(bytes);
        if (without_bom.size() != bytes.size() && without_bom.empty()) {
            // The mark arrived alone: more input follows, this was not its end.
            return;
        }
        bytes = without_bom;
    }
    if (bytes.empty()) {
        input.pending.emplace_back(driver::trim(input.partial));
        input.partial.clear();
        return;
    }
    input.partial += bytes;
    std::size_t start = 0;
    for (std::size_t lf; (lf = input.partial.find('\n', start)) != std::string::npos;
         start = lf + 1) {
        input.pending.emplace_back(
            driver::trim(std::string_view(input.partial).substr(start, lf - start)));
    }
    input.partial.erase(0, start);
}

}  // namespace kelpa::repl
