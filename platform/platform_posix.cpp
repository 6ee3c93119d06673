// POSIX implementation of the host interface: posix_spawn with an argument vector, pipes for
// text given to a child's standard input, /proc/self/exe for the executable's folder.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/interrupts.h"
#include "platform/platform.h"

extern char** environ;

namespace kelpa::platform {
namespace {

std::string sys_error(const char* call) {
    return std::string(call) + ": " + std::strerror(errno);
}

// The environment of a child: ours, with `extra` added or replacing entries of the same name.
std::vector<std::string> child_environment(
    const std::vector<std::pair<std::string, std::string>>& extra) {
    std::vector<std::string> result;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string_view entry(*e);
        bool replaced = false;
        for (const auto& [name, value] : extra) {
            if (entry.size() > name.size() && entry.substr(0, name.size()) == name &&
                entry[name.size()] == '=') {
                replaced = true;
                break;
            }
        }
        if (!replaced) result.emplace_back(entry);
    }
    for (const auto& [name, value] : extra) result.push_back(name + "=" + value);
    return result;
}

int exit_code_of(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 1;
}

// A spawned child with the write end of its stdin pipe when it reads given text.
struct Spawned {
    pid_t pid = -1;
    int stdin_pipe = -1;
};

bool add_stream(posix_spawn_file_actions_t* actions, const Stream& s, int target, bool write,
                int pipe_read_end, std::string* error) {
    switch (s.kind) {
        case Stream::Kind::Inherit:
            return true;
        case Stream::Kind::Null:
            return posix_spawn_file_actions_addopen(actions, target, "/dev/null",
                                                    write ? O_WRONLY : O_RDONLY, 0) == 0;
        case Stream::Kind::File: {
            int flags = write ? (O_WRONLY | O_CREAT | O_TRUNC) : O_RDONLY;
            if (posix_spawn_file_actions_addopen(actions, target, s.path.c_str(), flags, 0666) !=
                0) {
                *error = "posix_spawn_file_actions_addopen: " + s.path;
                return false;
            }
            return true;
        }
        case Stream::Kind::Text:
        case Stream::Kind::Held:
            if (write) {
                *error = "text and held streams are only valid for standard input";
                return false;
            }
            return posix_spawn_file_actions_adddup2(actions, pipe_read_end, target) == 0 &&
                   posix_spawn_file_actions_addclose(actions, pipe_read_end) == 0;
    }
    return true;
}

std::optional<Spawned> spawn(const Command& command, std::string* error) {
    if (command.argv.empty()) {
        *error = "run: empty argument vector";
        return std::nullopt;
    }
    // A child that stops reading must not kill us with SIGPIPE while we write its input.
    static const bool sigpipe_ignored = [] {
        signal(SIGPIPE, SIG_IGN);
        return true;
    }();
    (void)sigpipe_ignored;

    // Text and held input both come through a pipe whose write end stays with us (close on
    // exec, so that no other child keeps a held pipe open after we are gone).
    int pipe_fds[2] = {-1, -1};
    if (command.in.kind == Stream::Kind::Text || command.in.kind == Stream::Kind::Held) {
        if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
            *error = sys_error("pipe2");
            return std::nullopt;
        }
        // Started with a standard stream closed (cron, services: `<&-`), we get that number
        // for the pipe, and the child's dup2 onto it and the close after it would leave the
        // child without the stream: the pipe moves to numbers above the three.
        for (int& fd : pipe_fds) {
            if (fd > 2) continue;
            int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
            if (moved < 0) {
                *error = sys_error("fcntl");
                close(pipe_fds[0]);
                close(pipe_fds[1]);
                return std::nullopt;
            }
            close(fd);
            fd = moved;
        }
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    short flags = POSIX_SPAWN_SETSIGDEF;
    // A process group of its own: the terminal's Ctrl-C goes to the foreground group only.
    if (command.shielded) flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setflags(&attr, flags);
    posix_spawnattr_setpgroup(&attr, 0);

    bool ok = add_stream(&actions, command.in, 0, false, pipe_fds[0], error) &&
              add_stream(&actions, command.out, 1, true, -1, error) &&
              add_stream(&actions, command.err, 2, true, -1, error);
    if (ok && !command.cwd.empty() &&
        posix_spawn_file_actions_addchdir_np(&actions, command.cwd.c_str()) != 0) {
        *error = "posix_spawn_file_actions_addchdir_np: " + command.cwd;
        ok = false;
    }
    Spawned child;
    if (ok) {
        std::vector<char*> argv;
        for (const auto& a : command.argv) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<std::string> env_text = child_environment(command.env);
        std::vector<char*> envp;
        for (auto& e : env_text) envp.push_back(e.data());
        envp.push_back(nullptr);
        int rc = posix_spawnp(&child.pid, argv[0], &actions, &attr, argv.data(), envp.data());
        if (rc != 0) {
            *error = "posix_spawnp: " + command.argv[0] + ": " + std::strerror(rc);
            ok = false;
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (pipe_fds[0] >= 0) close(pipe_fds[0]);
    if (!ok) {
        if (pipe_fds[1] >= 0) close(pipe_fds[1]);
        return std::nullopt;
    }
    child.stdin_pipe = pipe_fds[1];
    return child;
}

// Writes the whole text into the child's stdin and closes it; stops early when the child
// closes its end.
void feed_text(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            break;  // EPIPE: the child does not read any more
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    close(fd);
}

// The signal of the last interrupt not yet cleared, and the program `run` waits for, to which
// the handler passes an interrupt on.
volatile sig_atomic_t g_interrupt = 0;
volatile sig_atomic_t g_waited_child = -1;

void on_interrupt(int signal_number) {
    g_interrupt = signal_number;
    pid_t child = g_waited_child;
    if (child > 0) kill(child, signal_number);
}

int wait_for(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return 1;
    }
    return exit_code_of(status);
}

// wait_for for the program that `run` started: an interrupt meanwhile is passed on to it.
int wait_for_run(pid_t pid) {
    g_waited_child = pid;
    int code = wait_for(pid);
    g_waited_child = -1;
    return code;
}

}  // namespace

RunResult run(const Command& command) {
    RunResult result;
    if (command.in.kind == Stream::Kind::Held) {
        // Nobody would ever end the input: the wait below would never return.
        result.exit_code = 127;
        result.error = "run: held input needs a Process";
        return result;
    }
    auto child = spawn(command, &result.error);
    if (!child) {
        result.exit_code = 127;
        return result;
    }
    if (child->stdin_pipe >= 0) feed_text(child->stdin_pipe, command.in.text);
    result.exit_code = wait_for_run(child->pid);
    return result;
}

// Without SA_RESTART: a read waiting for input returns, so that the reader sees the interrupt.
void catch_interrupts() {
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    for (int signal_number : {SIGINT, SIGHUP, SIGTERM}) sigaction(signal_number, &action, nullptr);
}

bool interrupted() {
    return g_interrupt != 0;
}

bool must_end() {
    return g_interrupt != 0 && g_interrupt != SIGINT;
}

void clear_interrupt() {
    g_interrupt = 0;
}

Process::Process(Process&& other) noexcept
    : handle_(other.handle_), held_input_(other.held_input_) {
    other.handle_ = -1;
    other.held_input_ = -1;
}

Process& Process::operator=(Process&& other) noexcept {
    if (this != &other) {
        terminate();
        handle_ = other.handle_;
        held_input_ = other.held_input_;
        other.handle_ = -1;
        other.held_input_ = -1;
    }
    return *this;
}

Process::~Process() {
    terminate();
}

std::optional<Process> Process::start(const Command& command, std::string* error) {
    auto child = spawn(command, error);
    if (!child) return std::nullopt;
    Process p;
    if (command.in.kind == Stream::Kind::Held) {
        p.held_input_ = child->stdin_pipe;
    } else if (child->stdin_pipe >= 0) {
        feed_text(child->stdin_pipe, command.in.text);
    }
    p.handle_ = child->pid;
    return p;
}

int Process::wait() {
    if (held_input_ >= 0) {
        close(static_cast<int>(held_input_));
        held_input_ = -1;
    }
    if (handle_ < 0) return 0;
    int code = wait_for(static_cast<pid_t>(handle_));
    handle_ = -1;
    return code;
}

void Process::terminate() {
    if (held_input_ >= 0) {
        close(static_cast<int>(held_input_));
        held_input_ = -1;
    }
    if (handle_ < 0) return;
    kill(static_cast<pid_t>(handle_), SIGTERM);
    wait();
}

// The child is left to run on; init reaps it once we are gone.
bool start_detached(const Command& command, std::string* error) {
    Command quiet = command;
    quiet.in = Stream::null();
    quiet.out = Stream::null();
    quiet.err = Stream::null();
    return spawn(quiet, error).has_value();
}

bool host_is_windows() {
    return false;
}

std::string executable_path() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    return std::string(buf, static_cast<std::size_t>(n));
}

std::string executable_dir() {
    std::string path = executable_path();
    if (path.empty()) return ".";
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::optional<std::string> env(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::string temp_root() {
    for (const char* name : {"TEMP", "TMPDIR"}) {
        auto value = env(name);
        if (value && !value->empty()) return *value;
    }
    return "/tmp";
}

std::string data_root() {
    auto xdg = env("XDG_DATA_HOME");
    if (xdg && !xdg->empty()) return *xdg;
    auto home = env("HOME");
    return (home ? *home : std::string()) + "/.local/share";
}

std::string_view exe_suffix() {
    return "";
}

std::vector<std::string> path_entries(std::string_view value) {
    std::vector<std::string> entries;
    while (!value.empty()) {
        std::size_t colon = value.find(':');
        std::string_view entry = value.substr(0, colon);
        if (!entry.empty()) entries.emplace_back(entry);
        if (colon == std::string_view::npos) break;
        value.remove_prefix(colon + 1);
    }
    return entries;
}

std::string find_program(std::string_view name) {
    if (name.empty() || name.find('/') != std::string_view::npos) return {};
    for (const std::string& dir : path_entries(env("PATH").value_or(""))) {
        std::string candidate = dir + "/" + std::string(name);
        struct stat st;
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return {};
}

std::string read_stdin_once(std::size_t max) {
    std::string buf(max, '\0');
    ssize_t n;
    do {
        n = read(0, buf.data(), max);
    } while (n < 0 && errno == EINTR);
    buf.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return buf;
}

void set_binary_stdio() {}

bool owned_by_user(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return false;
    return st.st_uid == getuid();
}

bool make_private(const std::string& path) {
    return chmod(path.c_str(), 0700) == 0;
}

// mkdtemp picks the name and creates the folder in one step, with mode 0700.
std::optional<std::string> make_unique_dir(const std::string& parent, const std::string& prefix,
                                           std::string* error) {
    std::string path = parent + "/" + prefix + "XXXXXX";
    if (mkdtemp(path.data()) == nullptr) {
        *error = "mkdtemp: " + parent + ": " + std::strerror(errno);
        return std::nullopt;
    }
    return path;
}

}  // namespace kelpa::platform
