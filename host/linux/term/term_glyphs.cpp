#include "host/linux/term/term_glyphs.h"

#include <array>
#include <string>

#include "base/cp437.h"

namespace vm::host {

namespace {

struct Utf8Table {
    std::array<std::array<char, 4>, 256> bytes{};
    std::array<std::uint8_t, 256> length{};
};

constexpr Utf8Table make_utf8_table() {
    Utf8Table t{};
    for (std::size_t b = 0; b < 256; ++b) {
        t.length[b] = static_cast<std::uint8_t>(utf8_encode(kCp437Glyphs[b], t.bytes[b].data()));
    }
    return t;
}

constexpr Utf8Table kUtf8 = make_utf8_table();

// Row by row as in the code page: 00h-1Fh, then 7Fh, then 80h-FFh.
constexpr std::string_view kAsciiLow = " oo*****#o#mfdd*><|!PS-|^v><L-^v";
constexpr std::string_view kAsciiHigh =
    "CueaaaaceeeiiiAA"  // 80
    "EeEooouuyOUcLYPf"  // 90
    "aiounNao?--//!<>"  // A0
    ":%#|++++++|+++++"  // B0
    "++++-++++++++=++"  // C0
    "+++++++++++#_[]\"" // D0
    "aBGpSsutFOWd8fen"  // E0
    "=+><()/~o..vn2# "; // F0

// One character too few or too many would shift all glyphs after it.
static_assert(kAsciiLow.size() == 32 && kAsciiHigh.size() == 128);

} // namespace

std::string_view glyph_utf8(std::uint8_t byte) { return {kUtf8.bytes[byte].data(), kUtf8.length[byte]}; }

char glyph_ascii(std::uint8_t byte) {
    if (byte < 0x20) return kAsciiLow[byte];
    if (byte == 0x7F) return '^';
    if (byte < 0x80) return static_cast<char>(byte);
    // B3h gives index 51, the fourth character of the B0 row: '|'.
    return kAsciiHigh[byte - 0x80u];
}

int cp437_from_typed(char32_t code_point) {
    // The decoder's mark for malformed bytes, never looked up.
    if (code_point == 0xFFFFFFFF) return -1;
    return cp437_from_unicode(code_point);
}

} // namespace vm::host
