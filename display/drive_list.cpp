// The drive list: two columns of 13 drives with capacity, space in use with
// its share, and free space, in the current display order.
#include <algorithm>
#include <cstdio>

#include "display/panel_cells.h"
#include "display/panels.h"
#include "base/colors.h"
#include "survey/drives.h"
#include "textwin/console.h"
#include "textwin/screen.h"
#include "base/cp437.h"

namespace vm {

namespace {

// No unit in the headings: every figure carries its own letter.
constexpr auto kHeading1 = cp437("D Cap  Utilized   Free│D Cap  Utilized   Free");
constexpr auto kHeading2 = cp437("R             %       │R             %       ");
static_assert(kHeading1.size() == 45 && kHeading2.size() == 45);

struct Span {
    int start;
    int end;
};
// Highlighted columns of an entry, by sort key 1..6.
constexpr Span kHighlight[] = {{0, 1}, {1, 5}, {5, 12}, {12, 15}, {15, 22}, {12, 15}};

// The unit letters of the list, as df -H writes them: powers of 1000.
constexpr char kUnits[] = {'k', 'M', 'G', 'T', 'P', 'E'};

std::string printed(const char* format, double value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, value);
    return buf;
}

} // namespace

std::string list_capacity_text(std::uint64_t bytes) {
    // Three columns and a unit letter, so that the figure keeps a blank
    // after the drive letter: 1.5M, 300M, 2.0G, 271G, then T, P, E.
    double value = static_cast<double>(bytes) / 1000.0;
    for (const char unit : kUnits) {
        const std::string tenths = printed("%3.1f", value);
        if (tenths.size() == 3) return tenths + unit;
        if (value + 0.5 < 1000.0 || unit == 'E') {
            char buf[16];
            std::snprintf(buf, sizeof buf, "%3d", static_cast<int>(std::min(value + 0.5, 999.0)));
            return buf + std::string(1, unit);
        }
        value /= 1000.0;
    }
    return "999E"; // not reached: 2^64 bytes are 18E
}

std::string list_amount_text(std::uint64_t bytes) {
    // From 1000.0 in a unit on the next one, so a blank always leads.
    double value = static_cast<double>(bytes) / 1000.0;
    std::size_t u = 0;
    std::string text = printed("%6.1f", value);
    while (text[0] != ' ' && u + 1 < std::size(kUnits)) {
        value /= 1000.0;
        ++u;
        text = printed("%6.1f", value);
    }
    return text + kUnits[u];
}

void draw_drive_list() {
    const ColorScheme& c = color_scheme;
    const int x0 = c.panel_column;
    const int y0 = c.list_row;
    if (y0 == 0) return;

    console_set_attr(c.text_fg);
    console_goto(x0, y0);
    console_write(kHeading1.view());
    console_goto(x0, y0 + 1);
    console_write(kHeading2.view());

    panel::fill(y0 + 2, y0 + 14, x0, x0 + 44, 0x07, 0xB0);
    console_set_attr(c.list_bg ^ c.text_fg);
    for (int y = y0 + 2; y <= y0 + 14; ++y) {
        console_goto(x0 + 22, y);
        console_putc(0xB3);
    }

    for (int i = 0; i < 26; ++i) {
        const int d = sort_order.order[static_cast<std::size_t>(i)];
        if (!drive_present(d)) continue;
        const int xe = i <= 12 ? x0 : x0 + 23;
        const int ye = y0 + 2 + (i <= 12 ? i : i - 13);

        const auto t = static_cast<std::size_t>(d);

        console_goto(xe, ye);
        console_set_attr(c.list_bg ^ c.letter_fg);
        console_putc(static_cast<std::uint8_t>(0x40 + d));
        console_set_attr(c.list_bg ^ c.capacity_fg);
        console_write(list_capacity_text(drive_table.capacity[t]));
        console_set_attr(c.list_bg ^ c.used_fg);
        char percent[16];
        std::snprintf(percent, sizeof percent, "%3d", drive_use_percent(d));
        console_write(list_amount_text(drive_table.used[t]) + percent);
        console_set_attr(c.list_bg ^ c.free_fg);
        console_write(list_amount_text(drive_table.free[t]));

        const int key = sort_order.key;
        if (key < 1 || key > 6) continue;
        const Span span = kHighlight[key - 1];
        // The field's colour becomes its background, on black. Without
        // bright backgrounds that would set the blink bit.
        int a = (panel::get_attr(xe + span.start, ye) & 0x0F) << 4;
        if (screen_state.display_class == 3) a &= 0x7F; // the mode in force
        for (int x = xe + span.start; x < xe + span.end; ++x) panel::put_attr(x, ye, a);
    }
}

} // namespace vm
