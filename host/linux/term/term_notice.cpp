#include "host/linux/term/term_notice.h"

#include <algorithm>

#include "base/platform.h"

namespace vm::host {

bool screen_fits(int columns, int rows) { return columns >= kScreenColumns && rows >= kScreenRows - 1; }

std::vector<std::string> wrap_words(const std::string& text, int width) {
    std::vector<std::string> lines;
    if (width <= 0) return lines;
    const auto w = static_cast<std::size_t>(width);
    std::string line;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == ' ') ++i;
        std::size_t end = text.find(' ', i);
        if (end == std::string::npos) end = text.size();
        std::string word = text.substr(i, end - i);
        i = end;
        if (word.empty()) break;
        if (!line.empty() && line.size() + 1 + word.size() <= w) {
            line += ' ' + word;
            continue;
        }
        if (!line.empty()) lines.push_back(line);
        while (word.size() > w) {
            lines.push_back(word.substr(0, w));
            word.erase(0, w);
        }
        line = word;
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

std::vector<std::string> notice_lines(int columns, int rows) {
    const std::string text = "VOLMETER needs a terminal of at least 80 x 24 characters (this one is " +
                             std::to_string(columns) + " x " + std::to_string(rows) +
                             "): enlarge it, or press Esc to leave.";
    // One column spare: the last one may wrap or scroll on some terminals.
    std::vector<std::string> lines = wrap_words(text, columns > 1 ? columns - 1 : columns);
    if (rows >= 0 && lines.size() > static_cast<std::size_t>(rows)) lines.resize(static_cast<std::size_t>(rows));
    return lines;
}

} // namespace vm::host
