#include "base/cp437.h"

namespace vm {

std::string cp437_from_utf8(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        const char32_t cp = utf8_decode(utf8, i);
        const int b = cp == 0xFFFFFFFF ? -1 : cp437_from_unicode(cp);
        out.push_back(b < 0 ? '?' : static_cast<char>(b));
    }
    return out;
}

std::string utf8_glyph(std::uint8_t byte) {
    const char32_t cp = kCp437Glyphs[byte];
    std::string out;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
    return out;
}

std::string utf8_from_cp437(std::string_view cp437_text) {
    std::string out;
    out.reserve(cp437_text.size() * 2);
    for (const char c : cp437_text) out += utf8_glyph(static_cast<std::uint8_t>(c));
    return out;
}

} // namespace vm
