// The pipeline's promise on any bytes: a source the checker passes with 0 errors lowers
// without a diagnostic, folds, and translates to assembly; every KELPA_FUZZ_NASM_EVERY-th such
// source (50 unless set; 0 never) is also assembled with nasm, which must accept it.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "checker/checker.h"
#include "codegen/codegen.h"
#include "fold/fold.h"
#include "irgen/irgen.h"
#include "tests/fuzz/fuzz_support.h"

extern char** environ;

namespace {

long nasm_every() {
    // Read from the environment once, on the first call. atol turns a setting that is no number
    // into 0, and the caller's test for more than 0 then leaves nasm out, as it does for a
    // negative setting.
    static const long every = [] {
        const char* set = std::getenv("KELPA_FUZZ_NASM_EVERY");
        return set != nullptr ? std::atol(set) : 50L;
    }();
    return every;
}

// Runs nasm on the assembly in a file of its own; true when it exits with 0.
bool assembles(const std::string& assembly) {
    static const std::string dir = [] {
        // mkdtemp writes the name it made over the X's, so the pattern has to be a writable array.
        // The directory is made once and reused by later calls; without it the files go straight
        // into /tmp.
        char pattern[] = "/tmp/kelpa_fuzz_XXXXXX";
        const char* made = mkdtemp(pattern);
        return std::string(made != nullptr ? made : "/tmp");
    }();
    std::string asm_path = dir + "/p.asm";
    std::string obj_path = dir + "/p.obj";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before nasm opens it.
    std::ofstream(asm_path, std::ios::binary) << assembly;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string format = "win64";
    char* argv[] = {
        const_cast<char*>("nasm"), const_cast<char*>("-f"), format.data(), asm_path.data(),
        const_cast<char*>("-o"),   obj_path.data(),         nullptr};
    pid_t pid = 0;
    int spawned = posix_spawnp(&pid, "nasm", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // fail does not return, so pid belongs to a started child when waitpid runs.
    if (spawned != 0) kelpa::fuzz::fail("nasm cannot be started", "");
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kelpa;
    auto source = fuzz::load(fuzz::as_text(data, size));
    if (!source) return 0;
    lexer::TokenStream tokens = lexer::tokenize(source->text);
    std::ostringstream diagnostics;
    if (checker::check(*source, tokens, diagnostics) != 0) return 0;

    std::ostringstream ir, lower_diagnostics;
    auto stopped = irgen::lower_program(lexer::tokenize(source->text), ir, lower_diagnostics);
    // A stop and a mere diagnostic both break the promise, since the checker has just counted 0
    // errors for the same text.
    if (stopped || !lower_diagnostics.str().empty()) {
        fuzz::fail("kplower after 0 errors", lower_diagnostics.str() + stopped.value_or(""));
    }
    std::ostringstream folded;
    fold::fold_program(ir.str(), folded);
    std::ostringstream assembly;
    if (auto error = codegen::emit_program(folded.str(), assembly)) {
        fuzz::fail("kpemit after 0 errors", *error + "\n" + folded.str());
    }
    static long accepted = 0;
    long every = nasm_every();
    // The test of every comes first because it guards the remainder against a division by 0. With
    // 50, the 50th, 100th and 150th sources to get this far are assembled.
    if (every > 0 && ++accepted % every == 0 && !assembles(assembly.str())) {
        fuzz::fail("nasm after 0 errors", folded.str());
    }
    return 0;
}
