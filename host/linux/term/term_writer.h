// The changed-cell writer: brings a terminal from what it shows to the
// 80 x 25 cell buffer with as few bytes as it can, one frame at a time.
//
// On a terminal of 24 rows the screen shows without its 24th row (row 25
// on the terminal's last); on a taller one it stays at the top. Where the
// terminal is wider, lines of text go beside it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/platform.h"
#include "host/linux/term/term_caps.h"
#include "host/linux/term/term_colors.h"

namespace vm::host {

// The terminal column (0-based) where the lines beside the screen begin:
// one blank column after the screen's 80.
inline constexpr int kSideColumn = kScreenColumns + 1;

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
    // The terminal's size in characters (80 x 25 until told); a new size
    // is painted whole.
    void set_size(int columns, int rows);
    // UTF-8 lines beside the screen, one per terminal row from the top;
    // the line at index marked in reverse video, -1 for none. False when
    // they are the lines it has already.
    bool set_side_lines(const std::vector<std::string>& lines, int marked);
    // The terminal row (0-based) that shows screen row y (0-based), -1
    // for a row left out.
    int terminal_row(int y) const;

    // Appends to out what makes the terminal show cells and the cursor.
    // blinking: attribute bit 7 blinks, else it brightens the background.
    void frame(const VideoMemory& cells, bool blinking, int cursor_x, int cursor_y, CursorShape shape, std::string& out);


private:
    void move(int x, int y, std::string& out);
    void pen(const CellLook& look, std::string& out);
    void glyph(std::uint8_t c, std::string& out);
    std::string_view glyph_of(std::uint8_t c) const;
    CellLook needed_look(std::uint8_t& c, CellLook look) const;
    void cells_part(const VideoMemory& cells, bool blinking, std::string& out);
    void side_part(std::string& out);
    void cursor_part(int cursor_x, int cursor_y, CursorShape shape, std::string& out);
    void advance(int n);
    void run(std::string_view glyph, int n, bool row_end, std::string& out);

    const TermCaps& caps_;
    ColorDepth depth_;
    VideoMemory shown_{};
    bool valid_ = false;
    bool shown_blinking_ = true;
    int tx_ = -1, ty_ = -1; // where the terminal's cursor is, 0-based; -1 unknown
    bool row_end_ = false;  // column unknown: at the end of row ty_, perhaps waiting to wrap
    CellLook pen_{};
    bool pen_known_ = false;
    CursorShape shape_ = CursorShape::underline;
    bool shape_known_ = false;
    int columns_ = kScreenColumns, rows_ = kScreenRows;
    std::vector<std::string> side_lines_;
    int side_marked_ = -1;
    std::vector<std::string> side_shown_; // per terminal row: what its side part shows now
};

} // namespace vm::host
