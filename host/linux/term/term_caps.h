// The terminal's terminfo entry: the control strings and flags the
// writer and the terminal use, read once.
#pragma once

#include <string>

namespace vm::host {

// The terminal's control strings, read from terminfo once.
struct TermCaps {
    std::string cup, clear, sgr0, setaf, setab, bold, blink, rev, smul;
    std::string civis, cnorm, cvvis, ss, se; // cursor visibility and style
    std::string smcup, rmcup, smkx, rmkx, smam, rmam, bel, el;
    std::string rep_after; // rep without its leading character; empty: no repeat
    std::string ech, cuf;  // erase characters, cursor forward
    bool bce = false;      // erasing takes the pen's background
    int colors = 0;
    bool utf8 = true;             // glyphs as UTF-8, else ASCII
    bool last_cell_scrolls = false; // auto margins without the xenl glitch
    bool newline_after_row_end = true; // after the last column the cursor is still on its row
};

// Loads the terminfo entry of term (nullptr: $TERM) for the terminal on fd.
bool setup_terminfo(int fd, const char* term);
// A numeric capability, -1 when absent; a string one, empty when absent.
int terminfo_number(const char* name);
std::string terminfo_string(const char* name);

// From the terminal that setup_terminfo set up. False when it cannot place the
// cursor, so it cannot show a screen.
bool load_term_caps(TermCaps& caps, bool utf8);

// A capability with parameters filled in, padding removed.
std::string cap_param(const std::string& cap, int p1, int p2 = 0);
// A capability without parameters, padding removed.
std::string cap_plain(const std::string& cap);

// What rep says after the character it repeats, where it has that form:
// the character once, then something that does not name it again.
std::string rep_after_character(const std::string& rep);

} // namespace vm::host
