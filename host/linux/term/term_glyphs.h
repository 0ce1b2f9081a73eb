// What the terminal is sent for each CP437 byte of a cell, and the CP437
// byte of a character the user typed.
#pragma once

#include <cstdint>
#include <string_view>

namespace vm::host {

// The glyph of a cell byte as UTF-8, for terminals in a UTF-8 locale.
// Never a control character: 00h shows as a blank.
std::string_view glyph_utf8(std::uint8_t byte);
// The nearest printable ASCII character, for every other locale.
char glyph_ascii(std::uint8_t byte);

// The CP437 byte of a typed code point, or -1 when it has none.
int cp437_from_typed(char32_t code_point);

} // namespace vm::host
