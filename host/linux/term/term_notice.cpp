/*
 * Words the shared small-screen notice for a terminal, passing its size on.
 */
#include "host/linux/term/term_notice.h"

namespace vm::host {

std::vector<std::string> notice_lines(int columns, int rows) { return small_screen_notice("terminal", columns, rows); }

} // namespace vm::host
