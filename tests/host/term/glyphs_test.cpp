// Every CP437 byte as its glyph, never as a control character.
#include <gtest/gtest.h>

#include <clocale>
#include <cwchar>
#include <string>

#include "base/cp437.h"
#include "base/text_fit.h"
#include "host/linux/term/term_glyphs.h"
#include "host/linux/term/term_text.h"

namespace vm::host {
namespace {

// The index must end at the end of the string, so a second code point or a stray byte fails here.
// The check does not stop the test, and the caller still gets the first code point.
char32_t decode_one(std::string_view s) {
    std::size_t i = 0;
    const char32_t cp = utf8_decode(s, i);
    EXPECT_EQ(i, s.size()) << "one glyph per byte";
    return cp;
}

TEST(Glyphs, KnownGlyphsOfTheCodePage) {
    const struct {
        std::uint8_t byte;
        const char* utf8;
        char ascii;
    } cases[] = {
        {0x00, " ", ' '},  {0x01, "☺", 'o'}, {0x04, "♦", '*'}, {0x10, "►", '>'}, {0x11, "◄", '<'},
        {0x18, "↑", '^'},  {0x19, "↓", 'v'}, {0x1A, "→", '>'}, {0x1B, "←", '<'}, {0x41, "A", 'A'},
        {0x7F, "⌂", '^'},  {0x81, "ü", 'u'}, {0xB0, "░", ':'}, {0xB1, "▒", '%'}, {0xB2, "▓", '#'},
        {0xB3, "│", '|'},  {0xBA, "║", '|'}, {0xC4, "─", '-'}, {0xCD, "═", '='}, {0xC9, "╔", '+'},
        {0xD9, "┘", '+'},  {0xDB, "█", '#'}, {0xDC, "▄", '_'}, {0xDF, "▀", '"'}, {0xE1, "ß", 'B'},
        {0xF9, "∙", '.'},  {0xFA, "·", '.'}, {0xFE, "■", '#'}, {0xFF, "\u00A0", ' '},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(glyph_utf8(c.byte), c.utf8) << "byte " << int(c.byte);
        EXPECT_EQ(glyph_ascii(c.byte), c.ascii) << "byte " << int(c.byte);
    }
}

TEST(Glyphs, AllBytesShowPrintableAndTypedGlyphsComeBack) {
    // An int counts the bytes because a std::uint8_t wraps from 255 to 0 and would never end the
    // loop.
    for (int b = 0; b < 256; ++b) {
        const auto byte = static_cast<std::uint8_t>(b);
        const char32_t cp = decode_one(glyph_utf8(byte));
        // Three ranges are refused: below 20h, DEL at 7Fh, and the C1 controls from 80h to 9Fh,
        // which some terminals obey like escape sequences.
        EXPECT_TRUE(cp >= 0x20 && cp != 0x7F && !(cp >= 0x80 && cp < 0xA0)) << "byte " << b << " shows a control character";
        EXPECT_EQ(cp, kCp437Glyphs[static_cast<std::size_t>(b)]) << "byte " << b;
        const char a = glyph_ascii(byte);
        EXPECT_TRUE(a >= 0x20 && a < 0x7F) << "byte " << b << " has no printable ASCII stand-in";
        // Bytes 20h to 7Eh are ASCII already and must stand for themselves.
        if (b >= 0x20 && b < 0x7F) {
            EXPECT_EQ(a, static_cast<char>(b));
        }
        // Typing the glyph gives the byte back (bytes below 20h are typed
        // as their control keys, and 00h is a blank).
        if (b >= 0x80 || b == 0x7F) {
            EXPECT_EQ(cp437_from_typed(cp), b) << "byte " << b;
        }
    }
    EXPECT_EQ(cp437_from_typed(U'€'), -1);
    // é is U+00E9 but byte 82h in CP437, so passing the code point through unchanged would fail.
    EXPECT_EQ(cp437_from_typed(U'é'), 0x82);
}

// The screen's text and the terminal agree on how many cells a name takes
// (a side line's columns would not line up otherwise): the core's rule is
// this C library's, for every code point it can print.
TEST(Widths, TheCoresRuleIsTheTerminals) {
    const char* saved = std::setlocale(LC_CTYPE, nullptr);
    const std::string restore = saved != nullptr ? saved : "C";
    if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) GTEST_SKIP() << "no C.UTF-8 locale";
    int differ = 0;
    for (char32_t cp = 0xA0; cp < 0x110000; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        const int w = wcwidth(static_cast<wchar_t>(cp));
        if (w >= 0 && w != code_point_width(cp) && ++differ <= 5) ADD_FAILURE() << std::hex << "U+" << static_cast<unsigned>(cp);
    }
    EXPECT_EQ(differ, 0);
    std::setlocale(LC_CTYPE, restore.c_str());
    // U+26A1 takes two cells both in a side line's column and on the terminal.
    int used = 0;
    EXPECT_EQ(fit_to_width("\xE2\x9A\xA1x", 3, true, used), "\xE2\x9A\xA1x");
    EXPECT_EQ(used, 3);
    EXPECT_EQ(display_width("\xE2\x9A\xA1x"), 3u);
}

} // namespace
} // namespace vm::host
