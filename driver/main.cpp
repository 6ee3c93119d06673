// kelpac: asks for a Kelpa source file and builds it into an executable beside the source.
#include <iostream>
#include <string>

#include "driver/build.h"
#include "driver/paths.h"
#include "platform/files.h"
#include "platform/platform.h"

namespace {

int fail(std::string_view message) {
    std::cout << "[kelpac] error: " << message << "\r\n";
    return 1;
}

}  // namespace

int main() {
    using namespace kelpa;
    platform::set_binary_stdio();
    driver::Toolchain chain = driver::locate_toolchain();
    if (auto message = driver::missing_tools_message(chain.tools)) {
        std::cout << *message;
        return 1;
    }
    std::cerr << "[err] Source (.kp): \r\n" << std::flush;
    auto source = driver::source_from_line(platform::read_input_line());
    if (!source) return fail("no source file given");
    driver::BuildRequest request;
    request.source = *source;
    request.out_prefix = driver::directory_of(*source);
    request.name = driver::base_name(*source);
    if (request.name.empty()) return fail("cannot parse filename");
    return driver::build_program(chain, request, std::cout, std::cerr).status == 0 ? 0 : 1;
}
