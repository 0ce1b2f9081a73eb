/*
 * Converts text between UTF-8 and code page 437 at run time, using the header's decoder, encoder
 * and glyph table.
 */
#include "base/cp437.h"

namespace vm {

std::string cp437_from_utf8(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        const char32_t cp = utf8_decode(utf8, i);
        const int b = cp == 0xFFFFFFFF ? -1 : cp437_from_unicode(cp);
        // A malformed sequence gives '?' too.
        out.push_back(b < 0 ? '?' : static_cast<char>(b));
    }
    return out;
}

std::string utf8_glyph(std::uint8_t byte) {
    char bytes[4];
    return std::string(bytes, utf8_encode(kCp437Glyphs[byte], bytes));
}

std::string utf8_from_cp437(std::string_view cp437_text) {
    std::string out;
    out.reserve(cp437_text.size() * 2);
    // Control bytes become glyphs as well: 0Ah turns into U+25D9, not a line break.
    for (const char c : cp437_text) out += utf8_glyph(static_cast<std::uint8_t>(c));
    return out;
}

} // namespace vm
