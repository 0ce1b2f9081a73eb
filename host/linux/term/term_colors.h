// How a DOS attribute byte looks in a terminal, and which display adapter
// the terminal stands in for.
#pragma once

#include <cstdint>

namespace vm::host {

// What the terminal can show.
enum class ColorDepth {
    mono,    // no colour (or NO_COLOR): normal, bold, reverse, underline
    eight,   // 8 colours: bright foregrounds through bold, no bright backgrounds
    sixteen, // the terminal's own 16 colours
    vga,     // 256 colours or more: the VGA palette itself
};

ColorDepth depth_for(int terminal_colors, bool no_color);
// The equipment word and EGA answer the display detection reads.
std::uint16_t equipment_word_for(ColorDepth depth);
bool ega_for(ColorDepth depth);

// The look of one attribute. Colours are terminal colour numbers, -1 for
// the terminal's default.
struct CellLook {
    int fg = -1;
    int bg = -1;
    bool bold = false;
    bool blink = false;
    bool reverse = false;
    bool underline = false;
    bool hidden = false; // the cell shows as a blank

    friend bool operator==(const CellLook&, const CellLook&) = default;
};

// blinking: attribute bit 7 blinks (true) or brightens the background.
CellLook look_of(std::uint8_t attr, ColorDepth depth, bool blinking);

// A DOS colour (0 black, 1 blue ... 6 brown, 7 light grey, 8 dark grey ...
// 15 white) as the terminal's own colour number (ANSI order: 1 red, 4 blue).
int ansi_color(int dos_color);
// A DOS colour as the nearest of the 240 fixed colours of a 256-colour
// terminal (the cube and the grey ramp, never the themeable first 16).
int vga_color(int dos_color);
// The VGA palette, 0xRRGGBB.
std::uint32_t vga_rgb(int dos_color);

} // namespace vm::host
