/*
 * Maps screen rows to console rows, giving up one row in a short console, and supplies the
 * too-small notice.
 */
#include "host/windows/win_layout.h"

#include "base/platform.h"

namespace vm::win {

int console_row(int y, int rows) {
    if (rows >= kScreenRows) return y;
    if (y < kScreenRows - 2) return y;
    return y == kScreenRows - 1 ? kScreenRows - 2 : -1;
}

std::vector<std::string> notice_lines(int columns, int rows) { return small_screen_notice("console", columns, rows); }

} // namespace vm::win
