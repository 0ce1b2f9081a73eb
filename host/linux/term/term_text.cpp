#include "host/linux/term/term_text.h"

#include "base/cp437.h"
#include "base/text_fit.h"

namespace vm::host {

namespace {

// The next code point of s from i, or -1 for bytes that are not UTF-8 as
// it must be (overlong forms and surrogates included).
long next_code_point(std::string_view s, std::size_t& i) {
    const std::size_t start = i;
    const char32_t cp = utf8_decode(s, i);
    const std::size_t length = i - start;
    if (cp == 0xFFFFFFFF || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
    if ((length == 2 && cp < 0x80) || (length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000)) return -1;
    return static_cast<long>(cp);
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
            // A terminal that is not UTF-8 shows none of them; C1 controls nobody.
            shown = utf8_terminal && cp >= 0xA0;
            w = shown ? code_point_width(static_cast<char32_t>(cp)) : 1;
        }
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
