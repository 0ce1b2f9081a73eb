// The drive list: two columns of 13 drives with capacity, space in use with
// its share, and free space, in the current display order.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "display/panel_cells.h"
#include "display/panels.h"
#include "base/colors.h"
#include "survey/drives.h"
#include "textwin/console.h"
#include "textwin/screen.h"
#include "base/cp437.h"

namespace vm {

namespace {

constexpr auto kHeading1 = cp437("D Cap  Utilized   Free│D Cap  Utilized   Free");
constexpr auto kHeading2 = cp437("R  Mb  Mb/Kb  %  Mb/Kb│R  Mb  Mb/Kb  %  Mb/Kb");
static_assert(kHeading1.size() == 45 && kHeading2.size() == 45);

struct Span {
    int start;
    int end;
};
// Highlighted columns of an entry, by sort key 1..6.
constexpr Span kHighlight[] = {{0, 1}, {1, 5}, {5, 12}, {12, 15}, {15, 22}, {12, 15}};

std::string printed(const char* format, double value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, value);
    return buf;
}

} // namespace

std::string list_capacity_text(std::uint64_t bytes) {
    const double b = static_cast<double>(bytes);
    char buf[32];
    // Whole megabytes up to 999, so that the figure keeps a blank after the
    // drive letter; from 1000 on one unit up as soon as a figure would fill
    // its field: 1.0G to 9.9G, 10G to 999G, then the same in T, P and E.
    const auto megabytes = static_cast<std::int64_t>(b / 1e6 + 0.5);
    if (megabytes < 1000) {
        std::snprintf(buf, sizeof buf, "%4d", static_cast<int>(megabytes));
        return buf;
    }
    static constexpr char kUnits[] = {'G', 'T', 'P', 'E'};
    double value = b / 1e9;
    for (const char unit : kUnits) {
        std::snprintf(buf, sizeof buf, "%3.1f", value);
        if (std::strlen(buf) == 3) return buf + std::string(1, unit);
        const auto whole = static_cast<std::int64_t>(value + 0.5);
        if (whole < 1000 || unit == 'E') {
            std::snprintf(buf, sizeof buf, "%3d", static_cast<int>(std::min<std::int64_t>(whole, 999)));
            return buf + std::string(1, unit);
        }
        value /= 1000.0;
    }
    return "999E"; // not reached: 2^64 bytes are 18E
}

std::string list_amount_text(std::uint64_t bytes, std::uint64_t capacity) {
    double value = static_cast<double>(bytes) / 1e6;
    // A drive below 1000 MB shows as it always did, 999,999 bytes as
    // 1000.0k; on a larger one that figure would touch the one before it.
    const bool small_drive = static_cast<double>(capacity) / 1e6 + 0.5 < 1000.0;
    if (value < 1.0) {
        const std::string k = printed("%6.1f", value * 1000.0);
        if (small_drive || k[0] == ' ') return k + "k";
    }
    // From 1000.0 in a unit on the next one, so a blank always leads.
    static constexpr char kUnits[] = {'m', 'g', 't', 'p', 'e'};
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

        const auto cap = drive_table.capacity[static_cast<std::size_t>(d)];
        // Never more free than there is, whatever a filesystem answered.
        const auto free = drive_table.free[static_cast<std::size_t>(d)];
        const double m = static_cast<double>(cap) / 1000000.0;
        const double f = static_cast<double>(free) / 1000000.0;
        const int free_percent = static_cast<int>(f / m * 100.0 + 0.5);

        console_goto(xe, ye);
        console_set_attr(c.list_bg ^ c.letter_fg);
        console_putc(static_cast<std::uint8_t>(0x40 + d));
        console_set_attr(c.list_bg ^ c.capacity_fg);
        console_write(list_capacity_text(cap));
        console_set_attr(c.list_bg ^ c.used_fg);
        char percent[16];
        std::snprintf(percent, sizeof percent, "%3d", 100 - free_percent);
        console_write(list_amount_text(cap - free, cap) + percent);
        console_set_attr(c.list_bg ^ c.free_fg);
        console_write(list_amount_text(free, cap));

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
