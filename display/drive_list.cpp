// The drive list: two columns of 13 drives with capacity, space in use with
// its share, and free space, in the current display order.
#include <cstdio>

#include "display/panel_cells.h"
#include "display/panels.h"
#include "frame/colors.h"
#include "survey/drives.h"
#include "textwin/console.h"
#include "textwin/cp437.h"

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
    const auto megabytes = static_cast<std::int64_t>(b / 1000000.0 + 0.5);
    if (megabytes < 10000) {
        std::snprintf(buf, sizeof buf, "%4d", static_cast<int>(megabytes));
        return buf;
    }
    const auto gigabytes = static_cast<std::int64_t>(b / 1e9 + 0.5);
    if (gigabytes < 1000) {
        std::snprintf(buf, sizeof buf, "%3dG", static_cast<int>(gigabytes));
        return buf;
    }
    const std::string tenths = printed("%3.1f", b / 1e12);
    if (tenths.size() == 3) return tenths + "T";
    // Beyond 999 of a unit the next one takes over, so the field stays 4 wide.
    double value = b / 1e12;
    const char* units = "TPE";
    int u = 0;
    while (value + 0.5 >= 1000.0 && u < 2) {
        value /= 1000.0;
        ++u;
    }
    std::snprintf(buf, sizeof buf, "%3d%c", static_cast<int>(value + 0.5), units[u]);
    return buf;
}

std::string list_amount_text(std::uint64_t bytes) {
    double value = static_cast<double>(bytes) / 1000000.0;
    if (value < 1.0) return printed("%6.1f", value * 1000.0) + "k";
    const char* units = "mgtpe";
    int u = 0;
    std::string text = printed("%6.1f", value);
    while (text.size() > 6 && u < 4) {
        value /= 1000.0;
        ++u;
        text = printed("%6.1f", value);
    }
    return text + units[u];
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
        console_write(list_amount_text(cap - free) + percent);
        console_set_attr(c.list_bg ^ c.free_fg);
        console_write(list_amount_text(free));

        const int key = sort_order.key;
        if (key < 1 || key > 6) continue;
        const Span span = kHighlight[key - 1];
        // The field's colour becomes its background, on black.
        const int a = (panel::get_attr(xe + span.start, ye) & 0x0F) << 4;
        for (int x = xe + span.start; x < xe + span.end; ++x) panel::put_attr(x, ye, a);
    }
}

} // namespace vm
