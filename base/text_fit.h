// Texts made to fit a number of screen cells: display widths of UTF-8 text,
// and long paths shortened in the middle so that their last part stays.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vm {

// Cells a code point takes on a terminal, as its C library measures them
// (base/unicode_width.h): 0 for combining marks, 2 for wide East Asian
// characters and emoji, 1 otherwise. The one rule for the screen's text and
// the terminal's.
int code_point_width(char32_t cp);
// Cells of a UTF-8 text; a malformed byte counts as one.
std::size_t display_width(std::string_view utf8);
// UTF-8 text safe to show on one line: control characters and malformed
// bytes become '?'.
std::string printable_utf8(std::string_view utf8);

// A path of at most width cells: as it is when it fits, else its start,
// "..." and its last component (and of that the end, if it alone is too
// long). utf8 false: one byte is one cell (CP437).
std::string fit_path(std::string_view text, std::size_t width, char separator = '/', bool utf8 = true);
// The first cells of a text, at most width of them.
std::string fit_end(std::string_view text, std::size_t width, bool utf8 = true);

} // namespace vm
