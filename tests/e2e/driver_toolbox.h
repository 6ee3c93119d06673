// A private toolchain folder for the driver tests: copies of kelpac, kelpa, kpfold and kpemit
// beside kpverify and kplower (the real ones or stand-in scripts), the import libraries and
// the UTF-8 manifest, (optionally) a kelpa_paths.cfg, plus a TEMP folder of its own so that
// parallel tests never share builds.
//
// The stand-ins read their path line like the real tools. kpverify fails with a diagnostic
// when the source contains "oops". kplower writes the file path + ".ir" when it exists, and
// otherwise turns every code line of the source into a line of output (STR + LOG), which
// shows exactly which lines a REPL program holds.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/platform.h"
#include "tests/e2e/harness.h"

namespace kelpa::test {

inline constexpr const char* kStandInChecker = R"(#!/bin/sh
read -r path
echo "checker banner"
if [ ! -f "$path" ]; then echo "[err] cannot open $path" >&2; exit 1; fi
if grep -q oops "$path"; then echo "[err] [type error] oops near oops" >&2; exit 1; fi
exit 0
)";

inline constexpr const char* kStandInLowerer = R"(#!/bin/sh
read -r path
echo "irgen diagnostics are discarded" >&2
if [ -f "$path.ir" ]; then cat "$path.ir"; exit 0; fi
echo main
sed -e '/^start \[$/d' -e '/^\]$/d' -e '/^ *$/d' -e 's/^ *//' -e 's/^/STR /' \
    -e 's/$/\nLOG info 1/' "$path"
echo HALT
echo end
)";

// Which checker and IR generator a Toolbox holds.
enum class FrontEnd { StandIn, Real };

class Toolbox {
  public:
    explicit Toolbox(FrontEnd front_end = FrontEnd::StandIn) {
        namespace fs = std::filesystem;
        fs::create_directories(tools_);
        fs::create_directories(temp_);
        fs::create_directories(work_);
        for (const char* tool : {"kelpac", "kelpa", "kpfold", "kpemit"}) {
            fs::copy_file(bin_dir() + "/" + tool, tools_ + "/" + tool);
        }
        for (const char* lib :
             {"msvcrt.lib", "kernel32.lib", "ws2_32.lib", "kelpa_utf8.manifest"}) {
            fs::create_symlink(bin_dir() + "/" + lib, tools_ + "/" + lib);
        }
        if (front_end == FrontEnd::Real) {
            for (const char* tool : {"kpverify", "kplower"}) {
                fs::copy_file(bin_dir() + "/" + tool, tools_ + "/" + tool);
            }
        } else {
            script("kpverify", kStandInChecker);
            script("kplower", kStandInLowerer);
        }
    }

    // Replaces a tool of the folder by a shell script.
    void script(const std::string& name, const std::string& text) const {
        std::string path = tools_ + "/" + name;
        std::filesystem::remove(path);
        ASSERT_TRUE(platform::write_file(path, text));
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    }
    void config(const std::string& text) const {
        ASSERT_TRUE(platform::write_file(tools_ + "/kelpa_paths.cfg", text));
    }

    // Runs a driver of the folder in the work folder with TEMP pointing at our own and `env`
    // added to the environment (replacing TEMP too, when it names it).
    Outcome run(const std::string& tool, const std::vector<std::string>& args,
                const std::string& input, const EnvVars& env = {}) const {
        platform::Command c;
        c.argv = {tools_ + "/" + tool};
        c.argv.insert(c.argv.end(), args.begin(), args.end());
        c.in = platform::Stream::from_text(input);
        c.out = platform::Stream::file(ws_.path("stdout"));
        c.err = platform::Stream::file(ws_.path("stderr"));
        c.env = {{"TEMP", temp_}, {"WINEDEBUG", "-all"}};
        for (const auto& [name, value] : env) {
            std::erase_if(c.env, [&](const auto& e) { return e.first == name; });
            c.env.emplace_back(name, value);
        }
        c.cwd = work_;
        platform::RunResult r = platform::run(c);
        return {platform::read_file(ws_.path("stdout")).value_or(""),
                platform::read_file(ws_.path("stderr")).value_or("") + r.error, r.exit_code};
    }
    Outcome kelpac(const std::string& typed, const EnvVars& env = {}) const {
        return run("kelpac", {}, typed, env);
    }
    Outcome kelpa(const std::vector<std::string>& args, const std::string& input = "") const {
        return run("kelpa", args, input);
    }

    // A file in the work folder (folders created as needed); returns its path.
    std::string write(const std::string& name, const std::string& bytes) const {
        return ws_.write("work/" + name, bytes);
    }
    std::string work(const std::string& name = "") const { return work_ + "/" + name; }
    std::string build(const std::string& name = "") const { return temp_ + "/kelpa_build/" + name; }
    const std::string& temp() const { return temp_; }
    const std::string& tools() const { return tools_; }

  private:
    Workspace ws_;
    std::string tools_ = ws_.path("tools");
    std::string temp_ = ws_.path("temp");
    std::string work_ = ws_.path("work");
};

// An IR program that prints its text and exits with `code`.
inline std::string printing_ir(const std::string& text, int code = 0) {
    return "main\nSTR " + text + "\nLOG info 1\nCONST " + std::to_string(code) +
           "\nCALL quit 1\nPOP\nHALT\nend\n";
}

// The folder that a failure line says the build's files are kept in; empty when none.
inline std::string kept_folder(const std::string& out) {
    const std::string said = "; its files are kept in ";
    std::size_t at = out.find(said);
    if (at == std::string::npos) return "";
    at += said.size();
    return out.substr(at, out.find("\r\n", at) - at);
}

// The names of the files in a folder, sorted.
inline std::vector<std::string> files_in(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The files left in the build folder.
inline std::vector<std::string> build_files(const Toolbox& box) {
    return files_in(box.build());
}

}  // namespace kelpa::test
