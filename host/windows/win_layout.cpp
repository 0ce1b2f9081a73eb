#include "host/windows/win_layout.h"

#include "base/platform.h"

namespace vm::win {

bool screen_fits(int columns, int rows) { return columns >= kScreenColumns && rows >= kScreenRows - 1; }

int console_row(int y, int rows) {
    if (rows >= kScreenRows) return y;
    if (y < kScreenRows - 2) return y;
    return y == kScreenRows - 1 ? kScreenRows - 2 : -1;
}

std::vector<std::string> notice_lines(int columns, int rows) {
    const std::string text = "VOLMETER needs a console of at least 80 x 24 characters (this one is " +
                             std::to_string(columns) + " x " + std::to_string(rows) +
                             "): enlarge it, or press Esc to leave.";
    std::vector<std::string> lines;
    // One column spare: writing the last one may scroll some consoles.
    const std::size_t width = static_cast<std::size_t>(columns > 1 ? columns - 1 : 1);
    std::string line;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == ' ') ++i;
        std::size_t end = text.find(' ', i);
        if (end == std::string::npos) end = text.size();
        std::string word = text.substr(i, end - i);
        i = end;
        if (word.empty()) break;
        if (!line.empty() && line.size() + 1 + word.size() <= width) {
            line += ' ' + word;
            continue;
        }
        if (!line.empty()) lines.push_back(line);
        while (word.size() > width) {
            lines.push_back(word.substr(0, width));
            word.erase(0, width);
        }
        line = word;
    }
    if (!line.empty()) lines.push_back(line);
    if (rows >= 0 && lines.size() > static_cast<std::size_t>(rows)) lines.resize(static_cast<std::size_t>(rows));
    return lines;
}

} // namespace vm::win
