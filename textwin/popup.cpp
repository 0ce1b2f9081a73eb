/*
 * Opens and closes windows drawn over the cells of the screen. popup detects the display on first
 * use and hands on to open_window, which settles colours, size and place in the PopupWindow, saves
 * the cells below and draws frame, shadow, body and items. close_window relies on those same
 * fields to find the area again, so they must not change while a window is open. Overlapping
 * windows have to be closed last opened first, or the cells put back would cover a newer window
 * with old content.
 */
#include "textwin/popup.h"
#include "base/program_state.h"

#include <algorithm>
#include <array>

#include "base/colors.h"
#include "base/platform.h"
#include "textwin/kit_input.h"
#include "textwin/console.h"
#include "base/cp437.h"
#include "textwin/screen.h"

namespace vm {

VM_PROGRAM_WIDE(bool, kit_initialised)


namespace {

// Six characters per style: top left, top right, bottom left, bottom right,
// horizontal, vertical.
constexpr std::array<std::array<std::uint8_t, 6>, 10> kFrames = {{
    {0x20, 0x20, 0x20, 0x20, 0x20, 0x20},
    {0xDA, 0xBF, 0xC0, 0xD9, 0xC4, 0xB3},
    {0xD5, 0xB8, 0xD4, 0xBE, 0xCD, 0xB3},
    {0xC9, 0xBB, 0xC8, 0xBC, 0xCD, 0xBA},
    {0x80, 0x81, 0x83, 0x82, 0x84, 0x85},
    {0x86, 0x87, 0x89, 0x88, 0x8A, 0x8B},
    {0x8C, 0x8D, 0x8F, 0x8E, 0x90, 0x91},
    {0x92, 0x93, 0x95, 0x94, 0x96, 0x97},
    {0x98, 0x99, 0x9B, 0x9A, 0x9C, 0x9D},
    {0x9E, 0x9F, 0xA1, 0xA0, 0xA2, 0xA3},
}};

constexpr auto kTooWide = cp437("Menu too wide for the screen");
constexpr auto kNoMemory = cp437("Menu buffer overflow - menu ingored");
constexpr auto kNotOpen = cp437("Cannot close this window");
constexpr auto kPressAnyKey = cp437("  ═\x10PRESS ANY KEY TO CONTINUE");

// The texts are terminated strings; a NUL inside a view ends them early.
std::string_view terminated(std::string_view s) {
    const auto nul = s.find('\0');
    return nul == std::string_view::npos ? s : s.substr(0, nul);
}

std::int16_t i16(int v) { return static_cast<std::int16_t>(v); }

// Styles 0 to 9 have a frame, 10 to 19 a frame and a shadow, and 20 a shadow alone.
bool has_frame(int style) { return style >= 0 && style <= 19; }
bool has_shadow(int style) { return style >= 10 && style <= 20; }

struct Rect {
    int left, top, right, bottom;
    std::size_t bytes() const {
        // A rectangle pushed wholly off the screen comes out of the clipping turned inside out and
        // counts as empty.
        if (right < left || bottom < top) return 0;
        return static_cast<std::size_t>((right - left + 1) * (bottom - top + 1) * 2);
    }
};

// The cells saved and put back. A frameless window with a shadow also keeps
// the shadow's column and row, which lie outside its footprint, so that
// closing it leaves nothing behind. Parts off the screen are not kept.
Rect saved_rect(const PopupWindow& w) {
    const int extra = (w.border == 0 && has_shadow(w.style)) ? 1 : 0;
    // With a border, 3 stands for two frame columns and one shadow column: column 10 and width 20
    // give 10 to 32, with the frame at 10 and 31 and the shadow at 32.
    Rect r{w.column, w.row, w.column + w.width + 3 * w.border - 1 + extra, w.row + w.rows + 3 * w.border - 1 + extra};
    r.left = std::max(r.left, 1);
    r.top = std::max(r.top, 1);
    r.right = std::min(r.right, kScreenColumns);
    r.bottom = std::min(r.bottom, kScreenRows);
    return r;
}

// Writes the results back into the window. A palette number is replaced by real attributes, so
// opening the same window again keeps these colours.
void work_out_colours(PopupWindow& w) {
    if (w.body_attr > 255) {
        // A body attribute above 255 is no colour but a palette choice, made by its low three
        // bits: 259 takes entry 3.
        const int e = color_scheme.window_palette[static_cast<std::size_t>(w.body_attr & 7)];
        const int hi = e & 0xF0;
        // The frame is bright text on the entry's background and the highlight swaps the two
        // colours: 0x17 gives frame 0x1F, items 0x17 and highlight 0x71.
        w.frame_attr = i16(hi == 0xF0 ? hi : hi + 0x0F);
        // An entry equal to the frame colour has its intensity bit flipped, so that the items
        // stand out from the frame: 0x1F becomes 0x17.
        w.item_attr = i16(e == (w.frame_attr & 0xFF) ? (e ^ 0x08) : e);
        w.body_attr = w.item_attr;
        w.highlight_attr = i16((hi >> 4) + ((e & 0x0F) << 4));
    }
    // A frame attribute of 0 means that no colours were given, and the whole default set is used.
    if (w.frame_attr == 0) {
        w.frame_attr = 0x7F;
        w.item_attr = 0x70;
        w.body_attr = 0x70;
        w.highlight_attr = 0x0F;
    }
    if (screen_state.display_class == 0) {
        w.frame_attr = mono_attr(w.frame_attr);
        w.item_attr = mono_attr(w.item_attr);
        w.body_attr = mono_attr(w.body_attr);
        w.highlight_attr = mono_attr(w.highlight_attr);
        // Items that have a background need a highlight without one, or the two could not be told
        // apart in monochrome.
        if ((w.item_attr & 0x70) != 0) w.highlight_attr = 0x0F;
    }
    if (!screen_state.blink_enabled && screen_state.display_class < 4) {
        w.frame_attr = i16(w.frame_attr & ~0x80);
        w.item_attr = i16(w.item_attr & ~0x80);
        w.body_attr = i16(w.body_attr & ~0x80);
        w.highlight_attr = i16(w.highlight_attr & ~0x80);
    }
    // Light grey on a colour, the design's text of most windows, is too
    // faint on red, magenta, brown and cyan to be read.
    if (screen_state.display_class != 0) {
        for (std::int16_t* a : {&w.frame_attr, &w.item_attr, &w.body_attr, &w.highlight_attr}) {
            *a = i16(readable_attr(static_cast<std::uint8_t>(*a), screen_state.blink_enabled));
        }
    }
}

void measure_items(PopupWindow& w, std::string_view items) {
    int count = 0;
    int longest = 0;
    int length = 0;
    for (const char c : items) {
        // '~' ends an item and does not merely separate two: "Open~Close" counts one item of
        // length 4, and draw_items leaves out the unended rest in the same way.
        if (c == '~') {
            ++count;
            longest = std::max(longest, length);
            length = 0;
        } else {
            ++length;
        }
    }
    w.item_count = i16(count);
    w.item_width = i16(longest);
}

void draw_frame(const PopupWindow& w, std::string_view title) {
    // Styles 10 to 19 use the frames of 0 to 9; their shadow is drawn separately.
    int s = w.style >= 10 ? w.style - 10 : w.style;
    // Below display class 7 the frames 1 to 9 fold onto the first three: 5 becomes 2 and 9 becomes
    // 3.
    if (screen_state.display_class < 7 && s >= 1) s = (s - 1) % 3 + 1;
    const auto& f = kFrames[static_cast<std::size_t>(s)];
    const int right = w.column + w.width + 1;
    const int bottom = w.row + w.rows + 1;
    const int a = w.frame_attr;
    write_cell(w.column, w.row, a, f[0]);
    for (int x = w.column + 1; x <= w.column + w.width; ++x) write_cell(x, w.row, a, f[4]);
    write_cell(right, w.row, a, f[1]);
    write_cell(w.column, bottom, a, f[2]);
    for (int x = w.column + 1; x <= w.column + w.width; ++x) write_cell(x, bottom, a, f[4]);
    write_cell(right, bottom, a, f[3]);
    for (int y = w.row + 1; y <= w.row + w.rows; ++y) {
        write_cell(w.column, y, a, f[5]);
        write_cell(right, y, a, f[5]);
    }
    // The window is at least two cells wider than its title, which leaves a piece of line on both
    // sides of it.
    int x = w.column + 2;
    for (const char c : title) write_cell(x++, w.row, a, static_cast<std::uint8_t>(c));
}

void draw_shadow(const PopupWindow& w) {
    const int b = w.border;
    const int x_right = w.column + w.width + 2 * b;
    const int y_bottom = w.row + w.rows + 2 * b;
    // Starts one row down, and the bottom line one column in, which makes the shadow look offset.
    // The corner belongs to the bottom line, so no cell is shaded twice.
    for (int y = w.row + 1; y <= y_bottom - 1; ++y) shadow_cell(x_right, y);
    for (int x = w.column + 1; x <= x_right; ++x) shadow_cell(x, y_bottom);
}

void draw_items(const PopupWindow& w, std::string_view items) {
    int k = 1;
    std::size_t start = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i] != '~') continue;
        const ItemPosition p = item_position(w, k);
        int x = p.x;
        for (std::size_t j = start; j < i; ++j) write_cell(x++, p.y, w.item_attr, static_cast<std::uint8_t>(items[j]));
        start = i + 1;
        ++k;
    }
}

// Returns 0 when done, 2 when the window is too wide and 3 when the cells below may not be saved.
// Both errors come before anything of the window is drawn.
int open_window(int command, PopupWindow& w, std::string_view title, std::string_view items) {
    title = terminated(title);
    items = terminated(items);
    work_out_colours(w);
    measure_items(w, items);
    // 1 for the styles 0 to 19 and 0 from 20 on; it serves as a factor in the sums for size and
    // place.
    w.border = i16(1 - w.style / 20);
    const int b3 = 3 * w.border;
    // The kit leaves rows to its callers; a zero only must not divide.
    const int rows = std::max<int>(w.rows, 1);
    // Rounds up: 7 items in 3 rows need 3 columns. With items 8 wide the grid is 3 * 9 - 1 = 26
    // cells, as the last column needs no gap.
    const int cols = (w.item_count - 1) / rows + 1;
    const int grid_width = cols * (w.item_width + 1) - 1;
    const int title_width = static_cast<int>(title.size()) + 2;
    w.width = i16(grid_width > title_width ? grid_width : title_width);
    if (w.width + b3 > kScreenColumns) {
        popup_error(kTooWide.view());
        return 2;
    }
    if (w.column + w.width + b3 - 1 > kScreenColumns) {
        // Ends at column 78; a window as wide as the screen starts at 1.
        w.column = i16(std::max(79 - w.width - b3, 1));
    }
    // Moves the window up until its shadow lies in row 25: 10 rows with a border start at row 13,
    // with the lower frame in row 24.
    if (w.row + w.rows + b3 - 1 > kScreenRows) w.row = i16(26 - w.rows - b3);
    // Command 3 stops here: the caller gets colours, size and place, with nothing saved or drawn.
    if (command == 3) return 0;

    const Rect r = saved_rect(w);
    if (!platform().may_allocate(r.bytes())) {
        popup_error(kNoMemory.view());
        return 3;
    }
    w.saved_column = i16(console_cursor_x());
    w.saved_row = i16(console_cursor_y());
    w.saved_attr = console_normal_attr();
    std::vector<std::uint8_t> cells;
    // Has to come before the first drawing, or the window would save parts of itself.
    console_copy_out(r.left, r.top, r.right, r.bottom, cells);
    // A value in saved is also what marks the window as open for close_window.
    w.saved = std::move(cells);

    if (has_frame(w.style)) draw_frame(w, title);
    if (has_shadow(w.style)) draw_shadow(w);
    for (int y = w.row + w.border; y <= w.row + w.border + w.rows - 1; ++y) {
        for (int x = w.column + w.border; x <= w.column + w.border + w.width - 1; ++x) write_cell(x, y, w.body_attr, ' ');
    }
    draw_items(w, items);
    w.current = 0;
    set_cursor_shape(0);
    return 0;
}

int close_window(int command, PopupWindow& w) {
    if (!w.saved) {
        popup_error(kNotOpen.view());
        w.current = -1;
        return 0;
    }
    // Command 31 closes without putting the cells back, so the window's picture stays on the
    // screen.
    if (command == 30) {
        const Rect r = saved_rect(w);
        console_copy_in(r.left, r.top, r.right, r.bottom, *w.saved);
    }
    // Makes a second close of the same window end in the error notice instead of putting back old
    // cells again.
    w.saved.reset();
    console_goto(w.saved_column, w.saved_row);
    console_set_attr(w.saved_attr);
    return 0;
}

} // namespace

int popup(int command, PopupWindow& window, std::string_view title, std::string_view items) {
    if (!kit_initialised || command <= 0) {
        detect_display();
        kit_initialised = true;
        if (command <= 0) {
            // A command of 0 or less masks the class just detected with its negated value: -3
            // turns class 7 into 3, and 0 gives class 0, monochrome. The result holds until the
            // next detection.
            screen_state.display_class = static_cast<std::int16_t>(screen_state.display_class & -command);
            return screen_state.display_class;
        }
    }
    switch (command) {
    case 1:
    case 3: return open_window(command, window, title, items);
    case 30:
    case 31: return close_window(command, window);
    default: return 0;
    }
}

// k counts from 1, and items run along a row before going down. With width 26 and items 8 wide
// there are 27 / 9 = 3 in a row, so item 5 lies one row down and 9 cells in. It needs the width
// and item_width that opening has worked out.
ItemPosition item_position(const PopupWindow& window, int k) {
    const int per_row = std::max((window.width + 1) / (window.item_width + 1), 1);
    const int grid_row = (k - 1) / per_row;
    const int grid_column = (k - 1) % per_row;
    return {window.column + window.border + grid_column * (window.item_width + 1), window.row + window.border + grid_row};
}

// Waits for a key before it returns. With no keyboard handed in, kit_get_key answers at once and
// the notice is gone again directly.
void popup_error(std::string_view text) {
    constexpr int kRow = 12, kLeft = 5, kRight = 75;
    std::vector<std::uint8_t> under;
    console_copy_out(kLeft, kRow, kRight, kRow, under);
    int x = kLeft + 1;
    for (const char c : terminated(text)) {
        // Text beyond the saved cells would stay on the screen afterwards, so both loops cut it
        // off there.
        if (x > kRight) break;
        write_cell(x++, kRow, 0x70, static_cast<std::uint8_t>(c));
    }
    for (const char c : kPressAnyKey.view()) {
        if (x > kRight) break;
        write_cell(x++, kRow, 0xF0, static_cast<std::uint8_t>(c));
    }
    kit_beep();
    kit_get_key();
    console_copy_in(kLeft, kRow, kRight, kRow, under);
}

} // namespace vm
