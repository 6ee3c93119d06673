// The line editor on POSIX hosts: libedit in its emacs key bindings, with its history saved
// to a file after every line.
#include <fcntl.h>
#include <histedit.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cwchar>

#include "platform/interrupts.h"
#include "platform/line_editor.h"
#include "platform/platform.h"

namespace kelpa::platform {
namespace {

// The most lines the history keeps.
constexpr int kHistoryLines = 1000;

class EditlineEditor : public LineEditor {
  public:
    EditlineEditor(EditLine* el, History* lines, std::string history_file)
        : el_(el), history_(lines), history_file_(std::move(history_file)) {
        el_set(el_, EL_CLIENTDATA, this);
        el_set(el_, EL_PROMPT, &EditlineEditor::prompt_of);
        el_set(el_, EL_EDITOR, "emacs");
        el_set(el_, EL_HIST, history, history_);
        el_set(el_, EL_GETCFN, &EditlineEditor::read_key);
        // Ctrl-R searches the history backwards, as in the common shells.
        el_set(el_, EL_BIND, "^R", "em-inc-search-prev", nullptr);
        HistEvent event;
        history(history_, &event, H_SETSIZE, kHistoryLines);
        history(history_, &event, H_SETUNIQUE, 1);
        if (!history_file_.empty()) history(history_, &event, H_LOAD, history_file_.c_str());
    }
    ~EditlineEditor() override {
        el_end(el_);
        history_end(history_);
    }

    Read read_line(const std::string& prompt) override {
        prompt_ = prompt;
        clear_interrupt();
        int count = 0;
        errno = 0;
        // The terminal goes into editing mode before the prompt appears: el_gets alone prints
        // the prompt first, and keys typed in between reach the terminal's own line editing
        // (an early Ctrl-D there is lost, and the REPL waits for a line that never comes).
        el_set(el_, EL_PREP_TERM, 1);
        // Interrupts wait while the line is edited and come through only while read_key waits
        // for a key, so that one which comes just before that wait still ends it.
        sigset_t interrupts;
        sigemptyset(&interrupts);
        for (int signal_number : {SIGINT, SIGHUP, SIGTERM}) sigaddset(&interrupts, signal_number);
        sigprocmask(SIG_BLOCK, &interrupts, &open_mask_);
        const char* line = nullptr;
        if (interrupted()) {
            el_set(el_, EL_PREP_TERM, 0);
        } else {
            line = el_gets(el_, &count);
        }
        sigprocmask(SIG_SETMASK, &open_mask_, nullptr);
        if (interrupted()) {
            // The terminal shows "^C" after what was typed; the next prompt goes below it.
            std::fputs("\n", stdout);
            std::fflush(stdout);
            clear_interrupt();
            return {Status::Interrupted, {}};
        }
        if (line == nullptr || count <= 0) return {Status::End, {}};
        std::string text(line, static_cast<std::size_t>(count));
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        return {Status::Line, std::move(text)};
    }

    void remember(const std::string& line) override {
        HistEvent event;
        history(history_, &event, H_ENTER, line.c_str());
        if (!history_file_.empty()) history(history_, &event, H_SAVE, history_file_.c_str());
    }

  private:
    // Reads one key for libedit: 1 with the character, 0 at the end of input, -1 on an
    // interrupt or an error. A UTF-8 sequence is read byte by byte; a byte that starts no valid
    // character is dropped.
    static int read_key(EditLine* el, wchar_t* key) {
        void* self = nullptr;
        el_get(el, EL_CLIENTDATA, &self);
        const sigset_t& open_mask = static_cast<EditlineEditor*>(self)->open_mask_;
        char bytes[MB_LEN_MAX];
        std::size_t have = 0;
        for (;;) {
            pollfd input{STDIN_FILENO, POLLIN, 0};
            if (interrupted() || ppoll(&input, 1, nullptr, &open_mask) < 0) {
                if (errno != EINTR && !interrupted()) return -1;
                errno = EINTR;
                return -1;
            }
            // Ctrl-C right behind other keys can flush them after ppoll saw them, and a blocking
            // read would then wait with the interrupt held back: the read does not wait.
            int flags = fcntl(STDIN_FILENO, F_GETFL);
            if (flags >= 0) fcntl(STDIN_FILENO, F_SETFL, flags | O_NONBLOCK);
            ssize_t n = read(STDIN_FILENO, bytes + have, 1);
            int read_error = errno;
            if (flags >= 0) fcntl(STDIN_FILENO, F_SETFL, flags);
            errno = read_error;
            if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
            if (n < 0) return -1;
            if (n == 0) return 0;
            ++have;
            std::mbstate_t state{};
            std::size_t used = std::mbrtowc(key, bytes, have, &state);
            if (used == static_cast<std::size_t>(-2) && have < sizeof bytes) continue;
            if (used == static_cast<std::size_t>(-1) || used == static_cast<std::size_t>(-2)) {
                have = 0;
                continue;
            }
            if (used == 0) *key = L'\0';
            return 1;
        }
    }

    static char* prompt_of(EditLine* el) {
        void* self = nullptr;
        el_get(el, EL_CLIENTDATA, &self);
        return static_cast<EditlineEditor*>(self)->prompt_.data();
    }

    EditLine* el_;
    History* history_;
    std::string history_file_;
    std::string prompt_;
    sigset_t open_mask_{};  // the signal mask outside read_line
};

}  // namespace

std::unique_ptr<LineEditor> LineEditor::open(const std::string& history_file) {
    if (!isatty(0) || !isatty(1)) return nullptr;
    History* lines = history_init();
    if (lines == nullptr) return nullptr;
    EditLine* el = el_init("kelpa", stdin, stdout, stderr);
    if (el == nullptr) {
        history_end(lines);
        return nullptr;
    }
    return std::make_unique<EditlineEditor>(el, lines, history_file);
}

std::string history_file() {
    auto home = env("HOME");
    if (!home || home->empty()) return {};
    return *home + "/.kelpa_history";
}

}  // namespace kelpa::platform
