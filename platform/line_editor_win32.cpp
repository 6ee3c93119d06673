// The line editor on Windows: the console's own line editing (arrow keys, Home and End, F7
// and the up arrow for the lines typed in this session), in its cooked input mode.
#include <windows.h>

#include <string>

#include "platform/interrupts.h"
#include "platform/line_editor.h"
#include "platform/platform.h"

namespace kelpa::platform {
namespace {

class ConsoleEditor : public LineEditor {
  public:
    explicit ConsoleEditor(HANDLE in) : in_(in) {}

    Read read_line(const std::string& prompt) override {
        clear_interrupt();
        DWORD written = 0;
        WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), prompt.data(),
                  static_cast<DWORD>(prompt.size()), &written, nullptr);
        std::string line;
        while (true) {
            char buffer[256];
            DWORD n = 0;
            BOOL ok = ReadFile(in_, buffer, sizeof buffer, &n, nullptr);
            // Ctrl-C ends the read with nothing; the handler thread may note it a moment later.
            if ((!ok || n == 0) && !interrupted()) Sleep(50);
            if (interrupted()) {
                clear_interrupt();
                WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "\r\n", 2, &written, nullptr);
                return {Status::Interrupted, {}};
            }
            if (!ok || n == 0) return {Status::End, {}};
            line.append(buffer, n);
            if (!line.empty() && line.back() == '\n') break;
        }
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        // Ctrl-Z at the start of a line is the console's end of input.
        if (line == "\x1a") return {Status::End, {}};
        return {Status::Line, std::move(line)};
    }

    void remember(const std::string&) override {}

  private:
    HANDLE in_;
};

}  // namespace

std::unique_ptr<LineEditor> LineEditor::open(const std::string&) {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (!GetConsoleMode(in, &mode)) return nullptr;
    SetConsoleMode(in, mode | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT);
    return std::make_unique<ConsoleEditor>(in);
}

std::string history_file() {
    return {};
}

}  // namespace kelpa::platform
