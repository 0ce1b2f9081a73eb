// The changed-cell writer: brings a terminal from what it shows to the
// 80 x 25 cell buffer with as few bytes as it can, one frame at a time.
#pragma once

#include <string>

#include "frame/platform.h"
#include "host/term_colors.h"

namespace vm::host {

// The terminal's control strings, read from terminfo once.
struct TermCaps {
    std::string cup, clear, sgr0, setaf, setab, bold, blink, rev, smul;
    std::string civis, cnorm, cvvis, ss, se; // cursor visibility and style
    std::string smcup, rmcup, smkx, rmkx, smam, rmam, bel;
    int colors = 0;
    bool utf8 = true;             // glyphs as UTF-8, else ASCII
    bool last_cell_scrolls = false; // auto margins without the xenl glitch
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

enum class CursorShape { hidden, underline, block };

// The shape asked by BIOS scan lines: 20h in the start line hides it; a
// cursor of four lines or more is a block, anything thinner an underline.
CursorShape shape_of_lines(int start_line, int end_line);

class TermWriter {
public:
    TermWriter(const TermCaps& caps, ColorDepth depth) : caps_(caps), depth_(depth) {}

    // The terminal's contents are unknown (just entered, resized, back
    // from a child): the next frame clears it and paints every cell.
    void invalidate();

    // Appends to out what makes the terminal show cells and the cursor.
    // blinking: attribute bit 7 blinks, else it brightens the background.
    void frame(const VideoMemory& cells, bool blinking, int cursor_x, int cursor_y, CursorShape shape, std::string& out);

    ColorDepth depth() const { return depth_; }

private:
    void move(int x, int y, std::string& out);
    void pen(const CellLook& look, std::string& out);
    void glyph(std::uint8_t c, const CellLook& look, std::string& out);

    const TermCaps& caps_;
    ColorDepth depth_;
    VideoMemory shown_{};
    bool valid_ = false;
    bool shown_blinking_ = true;
    int tx_ = -1, ty_ = -1; // where the terminal's cursor is, 0-based; -1 unknown
    CellLook pen_{};
    bool pen_known_ = false;
    CursorShape shape_ = CursorShape::underline;
    bool shape_known_ = false;
};

} // namespace vm::host
