/*
 * Cuts UTF-8 text to a number of terminal columns, counting columns and not bytes. fit_to_width
 * takes one code point after another from next_code_point, copies its original bytes or puts a ?
 * in its place, and reports the columns filled in used.
 */
#include "host/term_text.h"

#include <cwchar>

namespace vm::host {

namespace {

// The next code point of s from i, or -1 for a byte that does not begin a
// valid UTF-8 sequence (i then moves on by one byte).
long next_code_point(std::string_view s, std::size_t& i) {
    const auto b = static_cast<unsigned char>(s[i]);
    int extra = 0;
    long cp = 0;
    if (b < 0x80) {
        ++i;
        return b;
    }
    if (b >= 0xC2 && b <= 0xDF) {
        extra = 1;
        cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        extra = 2;
        cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        extra = 3;
        cp = b & 0x07;
    } else {
        ++i;
        return -1;
    }
    if (i + static_cast<std::size_t>(extra) >= s.size()) {
        ++i;
        return -1;
    }
    for (int k = 1; k <= extra; ++k) {
        const auto c = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
        if ((c & 0xC0) != 0x80) {
            ++i;
            return -1;
        }
        // Six bits come from each following byte: E2 82 AC goes 2h, 82h, 20ACh.
        cp = (cp << 6) | (c & 0x3F);
    }
    // E0 80 80 passes the byte checks yet gives 0, which one byte can hold; such forms are
    // refused.
    const bool overlong = (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000);
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return -1;
    }
    i += static_cast<std::size_t>(extra) + 1;
    return cp;
}

} // namespace

std::string fit_to_width(std::string_view utf8, int width, bool utf8_terminal, int& used) {
    std::string out;
    used = 0;
    std::size_t i = 0;
    while (i < utf8.size() && used < width) {
        const std::size_t start = i;
        const long cp = next_code_point(utf8, i);
        int w = 1;
        bool shown = cp >= 0x20 && cp != 0x7F;
        if (shown && cp >= 0x80) {
            const int cw = utf8_terminal ? wcwidth(static_cast<wchar_t>(cp)) : -1;
            shown = cw >= 0;
            w = shown ? cw : 1;
        }
        // A character two columns wide does not fit in the last one: at width 5 with used 4 the
        // text ends at 4.
        if (used + w > width) break;
        if (shown) {
            out.append(utf8.substr(start, i - start));
        } else {
            out.push_back('?');
        }
        used += w;
    }
    return out;
}

} // namespace vm::host
