/*
 * Checks the time-out setting and handles a screen that is too small. The notice for such a screen
 * is built as one sentence, wrapped by wrap_words and cut to the rows there are. Meanwhile
 * esc_among_keys empties the key queue and looks for Esc alone.
 */
#include "base/host_rules.h"

#include "base/platform.h"

namespace vm {

bool parse_timeout_setting(const char* value, int& ms, std::string& error) {
    if (value == nullptr || *value == '\0') return true;
    long long v = 0;
    const char* p = value;
    for (; *p >= '0' && *p <= '9'; ++p) {
        v = v * 10 + (*p - '0');
        // Stops before a long run of digits can overflow v; the range test below then refuses the
        // value.
        if (v > 3600000) break;
    }
    // p == value catches text that does not start with a digit, such as "-5".
    if (*p != '\0' || p == value || v > 3600000) {
        error = "VOLMETER_TIMEOUT: malformed value \"" + std::string(value) +
                "\" (expected milliseconds from 100 to 3600000, e.g. 2000)";
        return false;
    }
    if (v < kMinTimeoutMs) {
        error = "VOLMETER_TIMEOUT: \"" + std::string(value) + "\" is too short (at least 100 milliseconds)";
        return false;
    }
    ms = static_cast<int>(v);
    return true;
}

bool screen_fits(int columns, int rows) { return columns >= kScreenColumns && rows >= kScreenRows - 1; }

// Fills lines greedily and counts bytes, so a multi-byte UTF-8 character takes more than one
// place. Runs of blanks shrink to one, and a width of 0 or less gives no lines.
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
        // Only blanks were left at the end of the text.
        if (word.empty()) break;
        if (!line.empty() && line.size() + 1 + word.size() <= w) {
            line += ' ' + word;
            continue;
        }
        if (!line.empty()) lines.push_back(line);
        // With width 4, "ab cdefghi" gives "ab", "cdef" and "ghi"; the last piece stays open for
        // the next word.
        while (word.size() > w) {
            lines.push_back(word.substr(0, w));
            word.erase(0, w);
        }
        line = word;
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

std::vector<std::string> small_screen_notice(std::string_view what, int columns, int rows) {
    const std::string text = "VOLMETER needs a " + std::string(what) + " of at least 80 x 24 characters (this one is " +
                             std::to_string(columns) + " x " + std::to_string(rows) +
                             "): enlarge it, or press Esc to leave.";
    // One column spare: writing the last one may wrap or scroll.
    std::vector<std::string> lines = wrap_words(text, columns > 1 ? columns - 1 : columns);
    // A negative height must not reach the cast, where it would become a huge count.
    if (rows >= 0 && lines.size() > static_cast<std::size_t>(rows)) lines.resize(static_cast<std::size_t>(rows));
    return lines;
}

bool esc_among_keys(std::deque<std::uint8_t>& queue) {
    while (!queue.empty()) {
        const std::uint8_t k = queue.front();
        queue.pop_front();
        // The byte after a 0 is a key code, so 0, 27 is not Esc.
        if (k == 0 && !queue.empty()) {
            queue.pop_front();
        } else if (k == 27) {
            queue.clear();
            return true;
        }
    }
    return false;
}

} // namespace vm
