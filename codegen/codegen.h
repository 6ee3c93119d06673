// kpemit's library: translates one IR program into the NASM source of a Windows x86-64
// console program with the runtime library inside.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "codegen/session.h"

namespace kelpa::codegen {

// Writes the assembly for `ir_text` to `out` line by line while it is produced. Returns the
// runtime error message when translation has to stop (the output written so far stays). With
// `session`, the program is one line of a REPL session (session.h).
std::optional<std::string> emit_program(std::string_view ir_text, std::ostream& out,
                                        const std::optional<SessionFiles>& session = {});

}  // namespace kelpa::codegen
