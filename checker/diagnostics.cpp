// The two printers of the checker's diagnostics.
#include "checker/diagnostics.h"

#include <string_view>

namespace kelpa::checker {

// Builds a diagnostic for a file that cannot be opened and writes collected diagnostics to a
// stream. Both writers gather their whole output in one string, then write and flush it once. The
// listing side skips entries whose listing is empty, while write_carets counts every entry, so the
// two totals can differ. A load failure leaves its listing empty and so appears only in the caret
// form.
Diagnostic load_diagnostic(const lexer::LoadError& error) {
    Diagnostic d;
    // With no use directive to point at, the position is 1:1 and the source line stays empty.
    if (error.use_name.empty()) {
        d.file = error.path;
        d.line = 1;
        d.column = 1;
        d.message = "cannot open " + error.path;
        return d;
    }
    d.file = error.from_file;
    d.line = error.line;
    d.column = error.column;
    d.source_line = error.line_text;
    d.message = "cannot open the used file \"" + error.use_name + "\"";
    for (const std::string& path : error.looked) {
        d.hint += d.hint.empty() ? "looked for it at " : ", ";
        d.hint += path == error.use_name ? path + " (from the current folder)" : path;
    }
    return d;
}

int listed_count(const std::vector<Diagnostic>& diagnostics) {
    int count = 0;
    for (const Diagnostic& d : diagnostics) count += d.listing.empty() ? 0 : 1;
    return count;
}

void write_listing(const std::vector<Diagnostic>& diagnostics, std::ostream& out) {
    std::string text;
    for (const Diagnostic& d : diagnostics) {
        if (!d.listing.empty()) text += "[err] [type error] " + d.listing + "\r\n";
    }
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.flush();
}

std::string caret_form(const Diagnostic& d) {
    std::string text = d.file + ":" + std::to_string(d.line) + ":" + std::to_string(d.column) +
                       ": error: " + d.message + "\r\n";
    // The caret line keeps the tabs of the source line, so that the caret stands under the
    // column however wide the terminal draws a tab.
    std::string caret;
    std::int64_t column = 1;
    for (std::size_t i = 0; i < d.source_line.size() && column < d.column; ++i) {
        auto byte = static_cast<unsigned char>(d.source_line[i]);
        // UTF-8 continuation bytes add no column: for "éa" and column 3, three bytes give two
        // spaces.
        if ((byte & 0xC0) == 0x80) continue;
        caret += byte == '\t' ? '\t' : ' ';
        ++column;
    }
    // A column past the line's end is padded: three characters and column 6 give five spaces
    // before the caret.
    for (; column < d.column; ++column) caret += ' ';
    text += d.source_line + "\r\n" + caret + "^\r\n";
    if (!d.hint.empty()) text += "hint: " + d.hint + "\r\n";
    return text;
}

std::size_t write_carets(const std::vector<Diagnostic>& diagnostics, std::ostream& out) {
    std::string text;
    std::size_t count = 0;
    for (const Diagnostic& d : diagnostics) {
        // Counting goes on past the limit, so 23 diagnostics print 20 and leave 3 for the closing
        // line.
        if (++count <= kShownErrors) text += caret_form(d);
    }
    if (count > kShownErrors) {
        std::size_t more = count - kShownErrors;
        text += std::to_string(more) + (more == 1 ? " more error was" : " more errors were") +
                " found and not shown\r\n";
    }
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.flush();
    return count;
}

}  // namespace kelpa::checker
