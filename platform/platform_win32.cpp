// Win32 implementation of the host interface: CreateProcessW with a command line quoted by the
// rules of the Microsoft C runtime, anonymous pipes for text given to a child's standard input,
// GetModuleFileNameW for the executable's folder. Text crosses this boundary as UTF-8 and is
// converted to UTF-16 for the wide API.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cwctype>

#include "platform/interrupts.h"
#include "platform/platform.h"

namespace kelpa::platform {
namespace {

std::wstring widen(std::string_view text) {
    if (text.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

std::string narrow(std::wstring_view wide) {
    if (wide.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                nullptr, nullptr);
    std::string text(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), n,
                        nullptr, nullptr);
    return text;
}

// "CreateProcessW: <what>: <system message>" for the last error of the calling thread.
std::string sys_error(const char* call, const std::string& what = {}) {
    DWORD code = GetLastError();
    wchar_t* buffer = nullptr;
    DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string message = n > 0 ? narrow(std::wstring_view(buffer, n)) : std::string();
    if (buffer != nullptr) LocalFree(buffer);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.')) {
        message.pop_back();
    }
    if (message.empty()) message = "error " + std::to_string(code);
    std::string result = call;
    if (!what.empty()) result += ": " + what;
    return result + ": " + message;
}

// One argument as the Microsoft C runtime splits command lines: it stays bare when it has
// no blank and no quote; otherwise it is enclosed in quotes, a quote inside is preceded by a
// backslash, and backslashes are doubled where they precede a quote (an inner one or the
// closing one), because only there do they act as escapes.
void append_quoted(std::wstring* line, const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line->append(arg);
        return;
    }
    line->push_back(L'"');
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            line->append(backslashes * 2 + 1, L'\\');
        } else {
            line->append(backslashes, L'\\');
        }
        backslashes = 0;
        line->push_back(c);
    }
    line->append(backslashes * 2, L'\\');
    line->push_back(L'"');
}

std::wstring command_line(const std::vector<std::string>& argv) {
    std::wstring line;
    for (const auto& arg : argv) {
        if (!line.empty()) line.push_back(L' ');
        append_quoted(&line, widen(arg));
    }
    return line;
}

bool same_name(std::wstring_view a, std::wstring_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::towupper(a[i]) != std::towupper(b[i])) return false;
    }
    return true;
}

// The environment block of a child: ours, with `extra` added or replacing entries of the same
// name (names compare without regard to case, as Windows does). Entries are NUL-terminated;
// an empty one ends the block.
std::wstring child_environment(const std::vector<std::pair<std::string, std::string>>& extra) {
    std::vector<std::pair<std::wstring, std::wstring>> wide_extra;
    for (const auto& [name, value] : extra) wide_extra.emplace_back(widen(name), widen(value));
    std::wstring block;
    wchar_t* strings = GetEnvironmentStringsW();
    for (const wchar_t* e = strings; e != nullptr && *e != L'\0'; e += wcslen(e) + 1) {
        std::wstring_view entry(e);
        // Entries such as "=C:=C:\dir" (per-drive folders) start with '='; they are kept.
        std::size_t eq = entry.find(L'=', 1);
        std::wstring_view name = entry.substr(0, eq);
        bool replaced = false;
        for (const auto& [extra_name, value] : wide_extra) {
            if (same_name(name, extra_name)) replaced = true;
        }
        if (!replaced) {
            block.append(entry);
            block.push_back(L'\0');
        }
    }
    if (strings != nullptr) FreeEnvironmentStringsW(strings);
    for (const auto& [name, value] : wide_extra) {
        block.append(name + L"=" + value);
        block.push_back(L'\0');
    }
    block.push_back(L'\0');
    return block;
}

// Handles that are closed when the owner goes out of scope.
class HandleSet {
  public:
    ~HandleSet() {
        for (HANDLE h : handles_) CloseHandle(h);
    }
    HANDLE keep(HANDLE h) {
        if (h != nullptr && h != INVALID_HANDLE_VALUE) handles_.push_back(h);
        return h;
    }

  private:
    std::vector<HANDLE> handles_;
};

// The inheritable handle that becomes one standard stream of the child, or
// INVALID_HANDLE_VALUE with `error` set.
HANDLE child_stream(const Stream& s, DWORD std_id, bool write, HANDLE text_pipe, HandleSet* owned,
                    std::string* error) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    switch (s.kind) {
        case Stream::Kind::Inherit: {
            // Our own handle may not be inheritable; the child gets an inheritable copy.
            HANDLE ours = GetStdHandle(std_id);
            if (ours == nullptr || ours == INVALID_HANDLE_VALUE) return ours;
            HANDLE copy = nullptr;
            if (!DuplicateHandle(GetCurrentProcess(), ours, GetCurrentProcess(), &copy, 0, TRUE,
                                 DUPLICATE_SAME_ACCESS)) {
                return ours;  // a console pseudo-handle: passed on as it is
            }
            return owned->keep(copy);
        }
        case Stream::Kind::Null:
        case Stream::Kind::File: {
            std::wstring path = s.kind == Stream::Kind::Null ? L"NUL" : widen(s.path);
            HANDLE h =
                CreateFileW(path.c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                            write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (h == INVALID_HANDLE_VALUE) {
                *error = sys_error("CreateFileW", s.kind == Stream::Kind::Null ? "NUL" : s.path);
            }
            return owned->keep(h);
        }
        case Stream::Kind::Text:
        case Stream::Kind::Held:
            if (write) {
                *error = "text and held streams are only valid for standard input";
                return INVALID_HANDLE_VALUE;
            }
            return text_pipe;
    }
    return INVALID_HANDLE_VALUE;
}

// A started child with the write end of its stdin pipe when it reads given or held text.
struct Spawned {
    HANDLE process = nullptr;
    HANDLE stdin_pipe = nullptr;
};

std::optional<Spawned> spawn(const Command& command, std::string* error,
                             DWORD flags = CREATE_UNICODE_ENVIRONMENT) {
    if (command.argv.empty()) {
        *error = "run: empty argument vector";
        return std::nullopt;
    }
    // A new process group does not get the console's Ctrl-C.
    if (command.shielded) flags |= CREATE_NEW_PROCESS_GROUP;
    HandleSet owned;  // our copies of the child's handles, closed once the child has them
    HANDLE pipe_read = nullptr;
    HANDLE pipe_write = nullptr;
    // Text and held input both come through a pipe whose write end stays with us.
    if (command.in.kind == Stream::Kind::Text || command.in.kind == Stream::Kind::Held) {
        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        if (!CreatePipe(&pipe_read, &pipe_write, &inherit, 0)) {
            *error = sys_error("CreatePipe");
            return std::nullopt;
        }
        owned.keep(pipe_read);
        // Our end must not be inherited, or the child would never see the end of its input.
        SetHandleInformation(pipe_write, HANDLE_FLAG_INHERIT, 0);
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = child_stream(command.in, STD_INPUT_HANDLE, false, pipe_read, &owned, error);
    if (error->empty()) {
        startup.hStdOutput =
            child_stream(command.out, STD_OUTPUT_HANDLE, true, nullptr, &owned, error);
    }
    if (error->empty()) {
        startup.hStdError =
            child_stream(command.err, STD_ERROR_HANDLE, true, nullptr, &owned, error);
    }
    if (!error->empty()) {
        if (pipe_write != nullptr) CloseHandle(pipe_write);
        return std::nullopt;
    }

    std::wstring line = command_line(command.argv);
    std::wstring env = child_environment(command.env);
    std::wstring cwd = widen(command.cwd);
    PROCESS_INFORMATION info{};
    // CreateProcessW may write into the command line, so it gets a private buffer; with no
    // application name it looks the program up as the shell would, PATH included.
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, flags, env.data(),
                        cwd.empty() ? nullptr : cwd.c_str(), &startup, &info)) {
        *error = sys_error("CreateProcessW", command.argv[0]);
        if (pipe_write != nullptr) CloseHandle(pipe_write);
        return std::nullopt;
    }
    CloseHandle(info.hThread);
    return Spawned{info.hProcess, pipe_write};
}

// Writes the whole text into the child's stdin and closes it; stops early when the child
// closes its end.
void feed_text(HANDLE pipe, std::string_view text) {
    while (!text.empty()) {
        DWORD chunk = text.size() > (1u << 20) ? (1u << 20) : static_cast<DWORD>(text.size());
        DWORD written = 0;
        if (!WriteFile(pipe, text.data(), chunk, &written, nullptr)) break;
        text.remove_prefix(written);
    }
    CloseHandle(pipe);
}

// Closing our end of held input gives the child the end of its input.
void end_held_input(long* held_input) {
    if (*held_input == -1) return;
    CloseHandle(LongToHandle(*held_input));
    *held_input = -1;
}

int wait_for(HANDLE process) {
    WaitForSingleObject(process, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(process, &code);
    CloseHandle(process);
    return static_cast<int>(code);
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
    if (child->stdin_pipe != nullptr) feed_text(child->stdin_pipe, command.in.text);
    result.exit_code = wait_for(child->process);
    return result;
}

namespace {

volatile LONG g_interrupt = 0;
volatile LONG g_must_end = 0;

// Runs on a thread of its own. Ctrl-C and Ctrl-Break reach every program of the console, so a
// running child ends by itself. When the console closes (or the user logs off) the system ends
// us as soon as this returns: it waits, giving the main thread the time to clean up and exit.
BOOL WINAPI on_console_event(DWORD event) {
    InterlockedExchange(&g_interrupt, 1);
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
    InterlockedExchange(&g_must_end, 1);
    Sleep(4000);
    return FALSE;
}

}  // namespace

void catch_interrupts() {
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

bool interrupted() {
    return g_interrupt != 0;
}

bool must_end() {
    return g_must_end != 0;
}

void clear_interrupt() {
    InterlockedExchange(&g_interrupt, 0);
}

// Process handles are kept in a long: Windows guarantees that kernel handles fit in 32 bits
// (HandleToLong and LongToHandle exist for exactly this).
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
        p.held_input_ = HandleToLong(child->stdin_pipe);
    } else if (child->stdin_pipe != nullptr) {
        feed_text(child->stdin_pipe, command.in.text);
    }
    p.handle_ = HandleToLong(child->process);
    return p;
}

int Process::wait() {
    end_held_input(&held_input_);
    if (handle_ == -1) return 0;
    int code = wait_for(LongToHandle(handle_));
    handle_ = -1;
    return code;
}

void Process::terminate() {
    end_held_input(&held_input_);
    if (handle_ == -1) return;
    TerminateProcess(LongToHandle(handle_), 1);
    wait();
}

// Without a console window of its own and in a process group of its own, so that closing
// our console does not end it; outside our job where the job allows that, so that a job that
// ends its processes with us does not end it either.
bool start_detached(const Command& command, std::string* error) {
    Command quiet = command;
    quiet.in = Stream::null();
    quiet.out = Stream::null();
    quiet.err = Stream::null();
    DWORD flags = CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP;
    auto child = spawn(quiet, error, flags | CREATE_BREAKAWAY_FROM_JOB);
    if (!child) {
        error->clear();
        child = spawn(quiet, error, flags);
    }
    if (!child) return false;
    CloseHandle(child->process);
    return true;
}

bool host_is_windows() {
    return true;
}

std::string executable_path() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return {};
        if (n < path.size()) {
            path.resize(n);
            return narrow(path);
        }
        path.resize(path.size() * 2);  // truncated: try again with more room
    }
}

std::string executable_dir() {
    std::string path = executable_path();
    std::size_t sep = path.find_last_of("\\/");
    if (sep == std::string::npos) return ".";
    return path.substr(0, sep);
}

std::optional<std::string> env(const std::string& name) {
    std::wstring wide_name = widen(name);
    SetLastError(ERROR_SUCCESS);
    DWORD n = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
    if (n == 0) {
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        return std::string();
    }
    std::wstring value(n, L'\0');
    n = GetEnvironmentVariableW(wide_name.c_str(), value.data(), n);
    value.resize(n);
    return narrow(value);
}

// An unset TEMP or LOCALAPPDATA gives the empty text, so that the folders built on it start at
// the root of the current drive, as the command interpreter would have it.
std::string temp_root() {
    return env("TEMP").value_or("");
}

std::string data_root() {
    return env("LOCALAPPDATA").value_or("");
}

std::string_view exe_suffix() {
    return ".exe";
}

std::vector<std::string> path_entries(std::string_view value) {
    std::vector<std::string> entries;
    while (!value.empty()) {
        std::size_t semicolon = value.find(';');
        std::string_view entry = value.substr(0, semicolon);
        // An entry may be quoted, as the command interpreter accepts it.
        if (entry.size() >= 2 && entry.front() == '"' && entry.back() == '"') {
            entry = entry.substr(1, entry.size() - 2);
        }
        if (!entry.empty()) entries.emplace_back(entry);
        if (semicolon == std::string_view::npos) break;
        value.remove_prefix(semicolon + 1);
    }
    return entries;
}

std::string find_program(std::string_view name) {
    if (name.empty() || name.find_first_of("\\/:") != std::string_view::npos) return {};
    std::vector<std::string> names = {std::string(name)};
    if (name.find('.') == std::string_view::npos)
        names.insert(names.begin(), std::string(name) + ".exe");
    for (const std::string& dir : path_entries(env("PATH").value_or(""))) {
        for (const std::string& candidate_name : names) {
            std::string candidate = dir + "\\" + candidate_name;
            DWORD attributes = GetFileAttributesW(widen(candidate).c_str());
            if (attributes != INVALID_FILE_ATTRIBUTES &&
                (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
                return candidate;
            }
        }
    }
    return {};
}

std::string read_stdin_once(std::size_t max) {
    std::string buf(max, '\0');
    DWORD n = 0;
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    if (!ReadFile(in, buf.data(), static_cast<DWORD>(max), &n, nullptr)) n = 0;
    buf.resize(n);
    return buf;
}

// Also switches an attached console to UTF-8 (code page 65001), the encoding of every text
// the toolchain reads and writes, as the generated programs do at their start.
void set_binary_stdio() {
    SetConsoleOutputCP(CP_UTF8);
    SetConsoleCP(CP_UTF8);
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

// Ownership is not tracked here: a per-user folder such as TEMP is private to its user
// already. A path that does not exist belongs to nobody, as on POSIX.
bool owned_by_user(const std::string& path) {
    return GetFileAttributesW(widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool make_private(const std::string&) {
    return true;
}

// CreateDirectoryW fails on a name that exists, so a name is only ever taken by the one
// process that created it; the candidates mix the process id, the clock and a counter.
std::optional<std::string> make_unique_dir(const std::string& parent, const std::string& prefix,
                                           std::string* error) {
    static unsigned counter = 0;
    unsigned long long seed =
        GetTickCount64() ^ (static_cast<unsigned long long>(GetCurrentProcessId()) << 20);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        unsigned long long value = seed + 0x9E3779B97F4A7C15ull * ++counter;
        std::string suffix;
        for (int i = 0; i < 6; ++i, value /= 36)
            suffix += "0123456789abcdefghijklmnopqrstuvwxyz"[value % 36];
        std::string path = parent + "/" + prefix + suffix;
        if (CreateDirectoryW(widen(path).c_str(), nullptr)) return path;
        if (GetLastError() != ERROR_ALREADY_EXISTS) {
            *error = sys_error("CreateDirectoryW", path);
            return std::nullopt;
        }
    }
    *error = "CreateDirectoryW: no free name in " + parent;
    return std::nullopt;
}

}  // namespace kelpa::platform
