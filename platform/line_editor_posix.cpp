// The line editor on POSIX hosts: libedit in its emacs key bindings, with its history saved
// to a file after every line.
#include <histedit.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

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
        const char* line = el_gets(el_, &count);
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
    static char* prompt_of(EditLine* el) {
        void* self = nullptr;
        el_get(el, EL_CLIENTDATA, &self);
        return static_cast<EditlineEditor*>(self)->prompt_.data();
    }

    EditLine* el_;
    History* history_;
    std::string history_file_;
    std::string prompt_;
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
