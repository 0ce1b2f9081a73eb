// Cell writes for the panels that stay on the screen: a panel placed partly
// off the screen by the configuration draws only its visible part, and
// nothing wraps into the next row.
#pragma once

#include <algorithm>

#include "base/platform.h"
#include "textwin/screen.h"

namespace vm::panel {

inline bool on_screen(int x, int y) { return x >= 1 && x <= kScreenColumns && y >= 1 && y <= kScreenRows; }

inline void put_cell(int x, int y, int attr, std::uint8_t c) {
    if (on_screen(x, y)) write_cell(x, y, attr, c);
}

inline void put_attr(int x, int y, int attr) {
    if (on_screen(x, y)) write_attr(x, y, attr);
}

inline std::uint8_t get_attr(int x, int y) { return on_screen(x, y) ? read_attr(x, y) : 0; }

// fill_area over the part of the rectangle that lies on the screen.
inline void fill(int first_row, int last_row, int first_column, int last_column, int attr, std::uint8_t c) {
    first_row = std::max(first_row, 1);
    last_row = std::min(last_row, kScreenRows);
    first_column = std::max(first_column, 1);
    last_column = std::min(last_column, kScreenColumns);
    if (first_row > last_row || first_column > last_column) return;
    screen_state.fill_char = c;
    screen_state.fill_attr = static_cast<std::uint8_t>(attr);
    fill_area(first_row, last_row, first_column, last_column);
}

} // namespace vm::panel
