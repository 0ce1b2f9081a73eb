/*
 * Reads and writes the text screen straight in video memory, where a cell is a character byte
 * followed by its attribute byte. The higher calls come down to four byte accessors, which wait
 * for the screen flag, turn column and row into an offset and skip cells outside the buffer. The
 * shared display class decides whether attributes are reduced for mono on the way, so
 * detect_display should run before colours matter.
 */
#include "textwin/screen.h"
#include "base/program_state.h"

namespace vm {

VM_PROGRAM_WIDE(ScreenState, screen_state)


namespace {

// Byte offset of a cell, or -1 outside the buffer.
int cell_offset(int x, int y) {
    // Only the combined index is checked, so column 0 of row 2 gives index 79, the last cell of
    // row 1.
    const long index = static_cast<long>(y - 1) * kScreenColumns + (x - 1);
    if (index < 0 || index >= kScreenCells) return -1;
    return static_cast<int>(index * 2);
}

VideoMemory& video() {
    // Fetched on first use, so cells can be reached before detect_display has run.
    if (screen_state.video_base == nullptr) screen_state.video_base = &platform().video_memory();
    return *screen_state.video_base;
}

// Other programs may be updating the screen; wait for them to finish.
void wait_screen_flag() {
    while (platform().screen_flag() & 0x80) {
    }
}

} // namespace

std::uint8_t read_char(int x, int y) {
    wait_screen_flag();
    const int off = cell_offset(x, y);
    return off < 0 ? 0x20 : video()[static_cast<std::size_t>(off)];
}

std::uint8_t read_attr(int x, int y) {
    wait_screen_flag();
    const int off = cell_offset(x, y);
    return off < 0 ? 0x07 : video()[static_cast<std::size_t>(off) + 1];
}

void write_char(int x, int y, std::uint8_t c) {
    wait_screen_flag();
    const int off = cell_offset(x, y);
    if (off >= 0) video()[static_cast<std::size_t>(off)] = c;
}

void write_attr_raw(int x, int y, int a) {
    wait_screen_flag();
    const int off = cell_offset(x, y);
    if (off >= 0) video()[static_cast<std::size_t>(off) + 1] = static_cast<std::uint8_t>(a);
}

void write_attr(int x, int y, int a) {
    write_attr_raw(x, y, screen_state.display_class == 0 ? mono_attr(a) : static_cast<std::uint8_t>(a));
}

void write_cell(int x, int y, int a, std::uint8_t c) {
    write_char(x, y, c);
    write_attr(x, y, a);
}

void write_string(int x, int y, std::string_view s) {
    for (const char c : s) {
        if (c == '\0') break;
        // Text past column 80 runs on into the next row.
        write_char(x++, y, static_cast<std::uint8_t>(c));
    }
}

std::uint8_t mono_attr(int a) {
    const int f = a & 7;
    const int g = (a >> 4) & 7;
    // Black and white pairs stay as they are, less bit 7: 0x87 gives 0x07.
    if ((f == 0 || f == 7) && (g == 0 || g == 7)) return static_cast<std::uint8_t>(a & 0x7F);
    if (a & 0x40) return (a & 0x08) ? 0x70 : 0x78;
    return (a & 0x08) ? 0x0F : 0x07;
}

void shadow_cell(int x, int y) {
    // Signed, so an attribute with bit 7 set is negative and takes the second branch: 0x1F gives
    // 1, its background as foreground, but 0x9F gives 7.
    const auto a = static_cast<std::int8_t>(read_attr(x, y));
    int shadow;
    if (a > 15) {
        shadow = a >> 4;
    } else {
        shadow = (a & 0x08) ? (a & 7) : 8;
    }
    write_attr(x, y, shadow);
}

void fill_area(int first_row, int last_row, int first_column, int last_column) {
    for (int y = first_row; y <= last_row; ++y) {
        for (int x = first_column; x <= last_column; ++x) write_cell(x, y, screen_state.fill_attr, screen_state.fill_char);
    }
}

void fill_rows(int first_row, int last_row) { fill_area(first_row, last_row, 2, 78); }

void set_cursor_shape(int kind) {
    const bool mono = screen_state.display_class == 0;
    int lines;
    switch (kind) {
    // Bit 5 of the start line hides the cursor.
    case 0: lines = 0x2000; break;
    case 1: lines = mono ? 0x0B0C : 0x0607; break;
    case 2: lines = mono ? 0x000C : 0x0007; break;
    default: return;
    }
    platform().set_cursor_lines(lines >> 8, lines & 0xFF);
}

void enable_blinking() {
    platform().set_blinking(true);
    screen_state.blink_enabled = true;
}

void enable_bright_backgrounds() {
    platform().set_blinking(false);
    screen_state.blink_enabled = false;
}

void detect_display() {
    Platform& p = platform();
    screen_state.video_base = &p.video_memory();
    screen_state.display_class = ((p.equipment_word() & 0x30) == 0x30) ? 0 : 3;
    // Must come last: it overrides the class taken from the equipment bits, even mono.
    if (p.ega_answered()) screen_state.display_class = 15;
}

} // namespace vm
