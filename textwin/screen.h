// Screen cells, attributes and the video state.
//
// Cells are addressed 1-based, column first. Column 81 of a row is column 1
// of the next, as in video memory; an address outside the 2000 cells does
// nothing (a read gives a blank).
#pragma once

#include <cstdint>
#include <string_view>

#include "base/platform.h"

namespace vm {

struct ScreenState {
    VideoMemory* video_base = nullptr; // set by detect_display
    std::int16_t display_class = 0;    // 0 mono, 3 colour, 15 EGA/VGA found, then the mode in force
    bool blink_enabled = true;         // bit 7 blinks (true) or brightens the background
    std::uint8_t fill_char = 0xB0;
    std::uint8_t fill_attr = 0x00;
};

extern ScreenState screen_state;


std::uint8_t read_char(int x, int y);
std::uint8_t read_attr(int x, int y);
void write_char(int x, int y, std::uint8_t c);
void write_attr_raw(int x, int y, int a);
void write_attr(int x, int y, int a);
void write_cell(int x, int y, int a, std::uint8_t c);
void write_string(int x, int y, std::string_view s);
void shadow_cell(int x, int y);
std::uint8_t mono_attr(int a);
void fill_area(int first_row, int last_row, int first_column, int last_column);
void fill_rows(int first_row, int last_row);
void set_cursor_shape(int kind);
void enable_blinking();
void enable_bright_backgrounds();
void detect_display();

} // namespace vm
