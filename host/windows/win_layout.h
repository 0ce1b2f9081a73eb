// Where the 80 x 25 screen goes in a console of any size, and what a
// console too small for it shows instead: the same rules as in a terminal.
#pragma once

#include <string>
#include <vector>

#include "base/host_rules.h"

namespace vm::win {

// The column (0-based) where the lines beside the screen begin: one blank
// column after the screen's 80.
inline constexpr int kSideColumn = 81;

// The console row (0-based) that shows screen row y (0-based), -1 for a
// row left out: one row short, the 24th (the frame's bottom with the name
// line) matters least, and the status line keeps the console's last row.
int console_row(int y, int rows);
// The notice for a console of this size, wrapped to its width and cut to
// its height.
std::vector<std::string> notice_lines(int columns, int rows);

} // namespace vm::win
