// The host operating system as the toolchain sees it: starting programs, standard streams,
// the running executable, the environment and the standard folders. The POSIX and Win32
// implementations live in platform_posix.cpp and platform_win32.cpp; nothing else in the
// toolchain knows which host it runs on.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelpa::platform {

// Where one standard stream of a started program goes or comes from.
struct Stream {
    enum class Kind {
        Inherit,  // the caller's own stream
        Null,     // nothing (reads see end of input, writes are dropped)
        File,     // the file at `path` (written streams replace it)
        Text,     // stdin only: the bytes of `text`, then end of input
        Held,     // stdin only, Process only: nothing to read until the Process is ended or
                  // its owner exits, then end of input (keeps a waiting helper alive)
    };
    Kind kind = Kind::Inherit;
    std::string path;  // Kind::File
    std::string text;  // Kind::Text

    static Stream inherit() { return {}; }
    static Stream null() { return {Kind::Null, {}, {}}; }
    static Stream file(std::string p) { return {Kind::File, std::move(p), {}}; }
    static Stream from_text(std::string t) { return {Kind::Text, {}, std::move(t)}; }
    static Stream held() { return {Kind::Held, {}, {}}; }
};

struct Command {
    std::vector<std::string> argv;  // argv[0] is the program: a path, or a name looked up on PATH
    Stream in, out, err;
    std::vector<std::pair<std::string, std::string>> env;  // added to (or replacing in) ours
    std::string cwd;  // the child's working folder; empty: ours
    // Not reached by the console's Ctrl-C, which goes to the programs the user is waiting for:
    // for a helper that is to outlive an interrupted line of the REPL.
    bool shielded = false;
};

// The outcome of running a command. `error` is set when the program could not be started
// (it names the failing system call); `exit_code` is then 127.
struct RunResult {
    int exit_code = 0;
    std::string error;
};

// Starts the program directly (never through a shell) and waits for it to end. A program
// killed by a signal reports 128 + the signal number, as a shell would.
RunResult run(const Command& command);

// A started program that runs alongside the caller, for servers that a test or the REPL
// keeps going while it does other work.
class Process {
  public:
    Process() = default;
    Process(Process&& other) noexcept;
    Process& operator=(Process&& other) noexcept;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process();  // ends the process if it is still running

    static std::optional<Process> start(const Command& command, std::string* error);
    int wait();        // ends held input, waits for the end; returns the exit code as `run` does
    void terminate();  // asks the process to end and waits for it

  private:
    long handle_ = -1;
    long held_input_ = -1;  // our end of a Stream::held() standard input, closed on ending
};

// Starts a program that outlives the caller: it is not waited for, has no console window and
// no standard streams of ours (all three are Null), and is not ended with the caller. False,
// with the reason in `error`, when it could not be started.
bool start_detached(const Command& command, std::string* error);

// True on a Windows host, where built programs run directly and tools carry ".exe".
bool host_is_windows();

// The folder of the running executable, without a trailing separator.
std::string executable_dir();

// The running executable itself.
std::string executable_path();

// The entries of a PATH-like value, split at the host's separator (";" on Windows, ":"
// elsewhere); empty entries are left out.
std::vector<std::string> path_entries(std::string_view value);

// The first file along PATH that the host would start for `name` (on Windows also `name`
// with ".exe" added when it has no extension; elsewhere only files that may be executed);
// empty when there is none. A name with a folder in it is not looked up.
std::string find_program(std::string_view name);

// The value of an environment variable; nothing when it is not set.
std::optional<std::string> env(const std::string& name);

// The folder for temporary files: TEMP on Windows; $TEMP, else $TMPDIR, else /tmp elsewhere.
std::string temp_root();

// The per-user folder for installed applications: LOCALAPPDATA on Windows;
// $XDG_DATA_HOME, else $HOME/.local/share elsewhere.
std::string data_root();

// The file name suffix of the host's executables: ".exe" on Windows, "" elsewhere.
std::string_view exe_suffix();

// One read of at most `max` bytes from standard input, as a console program reads a typed
// line: whatever that single read delivers (empty at end of input).
std::string read_stdin_once(std::size_t max);

// Puts the standard streams into binary mode, so that "\r\n" is written as it stands.
void set_binary_stdio();

// The real user that runs this program; `owned_by_user` tells whether `path` (not followed
// if it is a symbolic link) belongs to that user. Always true where ownership is not tracked.
bool owned_by_user(const std::string& path);

// Makes `path` readable, writable and searchable by its owner only (where the host has modes).
bool make_private(const std::string& path);

// Creates a new folder inside `parent` whose name is `prefix` followed by a few characters
// chosen so that the name was free: never a folder that existed before, whoever made it, so
// that builds running at the same time each get one of their own. It is private to its owner.
// Returns its path, or nothing with the reason in `error`.
std::optional<std::string> make_unique_dir(const std::string& parent, const std::string& prefix,
                                           std::string* error);

}  // namespace kelpa::platform
