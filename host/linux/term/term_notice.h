// What a terminal too small for the screen shows instead, and where that
// line lies.
#pragma once

#include <string>
#include <vector>

namespace vm::host {

// 80 x 25 shows the whole screen; 80 x 24 shows it without its 24th row.
bool screen_fits(int columns, int rows);

// The notice for a terminal of this size, in words wrapped to its width
// and cut to its height.
std::vector<std::string> notice_lines(int columns, int rows);

// Text broken into lines of at most width characters at blanks; a word
// longer than a line is broken where it must.
std::vector<std::string> wrap_words(const std::string& text, int width);

} // namespace vm::host
