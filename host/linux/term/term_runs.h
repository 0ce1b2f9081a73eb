// A run of one glyph in one look, sent in the fewest bytes the terminal's
// entry allows: the glyph again and again, the glyph once and a repeat
// (rep), or, for blanks, an erase of the cells (ech, where the erase takes
// the pen's background).
#pragma once

#include <string>
#include <string_view>

#include "host/linux/term/term_caps.h"

namespace vm::host {

struct RunSpot {
    bool blank = false;   // blanks that show only the pen's background
    bool row_end = false; // nothing of the row follows the run
};

// Appends what writes glyph n times (n >= 1) from the cursor on. True when
// the cursor ends after the run, as after text; false when it stays where
// the run began (an erase at a row's end, which needs no move after it).
bool append_run(const TermCaps& caps, std::string_view glyph, int n, RunSpot spot, std::string& out);

} // namespace vm::host
