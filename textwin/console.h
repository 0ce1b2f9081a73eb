// Positioned console output over the same 80 x 25 cells: a current text
// attribute, a cursor, text written from the cursor on, a clear, and block
// copies of cells.
//
// The cursor may stand off the screen; what would fall outside the 80 x 25
// cells is simply not drawn, so a panel placed partly off the screen draws
// its visible part and nothing else.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace vm {

struct ConsoleState {
    int x = 1;
    int y = 1;
    std::uint8_t attr = 0x07;
    std::uint8_t normal_attr = 0x07; // the attribute recorded at start
};

extern ConsoleState console_state;


void console_set_attr(int a);
void console_goto(int x, int y);
void console_write(std::string_view text);
void console_putc(std::uint8_t c);
void console_print(const char* format, ...) __attribute__((format(printf, 1, 2)));
void console_clear();
int console_cursor_x();
int console_cursor_y();
int console_screen_height();
std::uint8_t console_normal_attr();

// Copy the rectangle (inclusive, 1-based) out as (character, attribute)
// pairs, or back in. False, and nothing copied, when it is not inside the
// screen or the buffer is too small.
bool console_copy_out(int left, int top, int right, int bottom, std::vector<std::uint8_t>& out);
bool console_copy_in(int left, int top, int right, int bottom, const std::vector<std::uint8_t>& in);

} // namespace vm
