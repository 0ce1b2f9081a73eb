/*
 * Keeps a cursor and a text attribute in console_state and draws characters with them into the
 * cells of textwin/screen.h. Writing goes through console_putc, which moves the logical cursor
 * alone; the text functions move the hardware cursor once, after their last character. Coordinates
 * are 1-based, and the cursor may leave the screen, where drawing is skipped but the column still
 * counts. The block copies work on cells directly and leave cursor and attribute alone.
 */
#include "textwin/console.h"
#include "base/program_state.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "base/platform.h"
#include "textwin/screen.h"

namespace vm {

VM_PROGRAM_WIDE(ConsoleState, console_state)


namespace {

bool on_screen(int x, int y) { return x >= 1 && x <= kScreenColumns && y >= 1 && y <= kScreenRows; }

// While the logical cursor is off the screen, the hardware cursor stays where it last was.
void move_hardware_cursor() {
    if (on_screen(console_state.x, console_state.y)) platform().set_cursor_position(console_state.x, console_state.y);
}

// Rejects rectangles turned inside out as well, so the size computed from an accepted one is
// positive.
bool rectangle_inside(int left, int top, int right, int bottom) {
    return left >= 1 && top >= 1 && right <= kScreenColumns && bottom <= kScreenRows && left <= right && top <= bottom;
}

} // namespace

void console_set_attr(int a) { console_state.attr = static_cast<std::uint8_t>(a); }

void console_goto(int x, int y) {
    console_state.x = x;
    console_state.y = y;
    move_hardware_cursor();
}

// The column advances even when nothing is drawn, so text begun at column -1 shows from its third
// character on. There is no wrap: past column 80 the rest of the text is dropped.
void console_putc(std::uint8_t c) {
    if (on_screen(console_state.x, console_state.y)) {
        write_char(console_state.x, console_state.y, c);
        write_attr_raw(console_state.x, console_state.y, console_state.attr);
    }
    ++console_state.x;
}

void console_write(std::string_view text) {
    for (const char c : text) {
        if (c == '\0') break;
        console_putc(static_cast<std::uint8_t>(c));
    }
    move_hardware_cursor();
}

void console_print(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::va_list copy;
    // Formatting consumes a va_list, and two passes are needed: the copy measures the text, the
    // original writes it.
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n > 0) {
        // One byte more for the terminator that vsnprintf writes; the resize below cuts it off
        // again.
        std::string text(static_cast<std::size_t>(n) + 1, '\0');
        std::vsnprintf(text.data(), text.size(), format, args);
        text.resize(static_cast<std::size_t>(n));
        // Every byte is a character here, a NUL from %c included.
        for (const char c : text) console_putc(static_cast<std::uint8_t>(c));
        move_hardware_cursor();
    }
    va_end(args);
}

void console_clear() {
    for (int y = 1; y <= kScreenRows; ++y) {
        for (int x = 1; x <= kScreenColumns; ++x) {
            write_char(x, y, ' ');
            write_attr_raw(x, y, console_state.attr);
        }
    }
    console_goto(1, 1);
}

int console_cursor_x() { return console_state.x; }
int console_cursor_y() { return console_state.y; }
int console_screen_height() { return kScreenRows; }
std::uint8_t console_normal_attr() { return console_state.normal_attr; }

bool console_copy_out(int left, int top, int right, int bottom, std::vector<std::uint8_t>& out) {
    if (!rectangle_inside(left, top, right, bottom)) return false;
    out.clear();
    // Two bytes a cell: a block 3 wide and 2 high takes 12.
    out.reserve(static_cast<std::size_t>((right - left + 1) * (bottom - top + 1) * 2));
    for (int y = top; y <= bottom; ++y) {
        for (int x = left; x <= right; ++x) {
            out.push_back(read_char(x, y));
            out.push_back(read_attr(x, y));
        }
    }
    return true;
}

bool console_copy_in(int left, int top, int right, int bottom, const std::vector<std::uint8_t>& in) {
    if (!rectangle_inside(left, top, right, bottom)) return false;
    const auto need = static_cast<std::size_t>((right - left + 1) * (bottom - top + 1) * 2);
    // Checked before the first cell is written, so a short buffer changes nothing. A longer one is
    // accepted and its tail ignored.
    if (in.size() < need) return false;
    std::size_t i = 0;
    for (int y = top; y <= bottom; ++y) {
        for (int x = left; x <= right; ++x) {
            write_char(x, y, in[i]);
            write_attr_raw(x, y, in[i + 1]);
            i += 2;
        }
    }
    return true;
}

} // namespace vm
