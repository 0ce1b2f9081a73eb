// The bar chart (one column per drive letter, 20 rows on a common scale)
// and the 0-100 % scale of the whole range.
#include <algorithm>
#include <cstdio>

#include "display/panel_cells.h"
#include "display/panels.h"
#include "base/colors.h"
#include "survey/drives.h"
#include "textwin/console.h"
#include "base/cp437.h"
#include "base/figures.h"

namespace vm {

namespace {

// The survey's results are turned into characters and colours at positions taken from
// color_scheme, where a row of 0 leaves that part out. For the chart, bar_scale picks a unit and
// 20 labels from the largest drive, and bar_height turns each drive's figures in that unit into
// rows. The scale below reduces the totals of the range to a number of used cells out of 43. Both
// read the shared totals and the chart also drive_table, so the survey must have filled them
// first.
constexpr auto kRuler = cp437("┌0%  10  20  30  40  50  60  70  80  90  100┐");
// 43 cells and two corners, one byte each after conversion; draw_scale relies on this width.
static_assert(kRuler.size() == 45);

// The units of the panels, in the two columns the base line gives them.
constexpr std::string_view kUnitLabels[] = {"kB", "MB", "GB", "TB", "PB", "EB"};

} // namespace

// For a largest drive of 512,110,190,592 bytes the unit becomes 1,000,000,000 (Gb) and top 512,
// with labels from 0 over 26 up to 512.
BarScale bar_scale(double largest) {
    BarScale s;
    // kB below 10,000,000 bytes, then each unit a thousand times the last,
    // so that the top label always fits its four columns.
    std::size_t u = 0;
    s.unit = 1000.0;
    while (largest >= s.unit * 10000.0 && u + 1 < std::size(kUnitLabels)) {
        s.unit *= 1000.0;
        ++u;
    }
    s.unit_label = kUnitLabels[u];
    s.top = static_cast<std::int32_t>(largest / s.unit);
    for (std::int32_t i = 0; i < 20; ++i) s.labels[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(s.top * i / 19);
    return s;
}

// Counts the labels not above the value. The lowest label is 0, so even a value of 0 gives 1. A
// count of 19 is raised to 20: with top 512, 490 passes the label 485 and fills the column.
int bar_height(const BarScale& scale, std::int64_t value) {
    int k = 0;
    for (const auto label : scale.labels) {
        if (label <= value) ++k;
    }
    return k <= 18 ? k : 20;
}

void draw_bar_rows() {
    const ColorScheme& c = color_scheme;
    const int x0 = c.bars_column;
    const int y0 = c.bars_row;
    if (y0 == 0) return;

    const int grid = c.bars_bg ^ 0x07;
    for (int y = y0; y <= y0 + 18; y += 2) panel::fill(y, y, x0 + 4, x0 + 29, grid, 0xB1);
    panel::fill(y0 + 10, y0 + 10, x0 + 4, x0 + 29, grid, 0xB2);

    const BarScale s = bar_scale(static_cast<double>(totals.largest));
    console_set_attr(c.bars_bg ^ c.text_fg);
    // No drive in the range: an axis of zeros would be figures made up.
    const bool any = totals.drives != 0;
    for (int i = 0; i < 20; ++i) {
        console_goto(x0, y0 + 19 - i);
        if (any) {
            console_print("%4d", s.labels[static_cast<std::size_t>(i)]);
        } else {
            console_write("    ");
        }
    }
    if (any) {
        console_goto(x0, y0 + 19);
        console_write(s.unit_label);
    }

    const int used_attr = c.graph_bg ^ c.used_fg;
    const int free_attr = c.graph_bg ^ c.free_fg;
    for (int d = 1; d <= 26; ++d) {
        if (!drive_present(d)) continue;
        const int xb = x0 + 3 + d;
        const double cap = static_cast<double>(drive_table.capacity[static_cast<std::size_t>(d)]);
        // The in-use part is the bar's share in use, as the list shows it:
        // the root reserve counts neither as used nor as free to fill.
        const int percent = drive_use_percent(d);
        const int hc = bar_height(s, static_cast<std::int64_t>(cap / s.unit));
        const int hu = percent == 0 ? 0 : bar_height(s, static_cast<std::int64_t>(cap * percent / 100.0 / s.unit));
        auto put = [xb](int y, int attr, std::uint8_t ch) {
            console_set_attr(attr);
            console_goto(xb, y);
            console_putc(ch);
        };
        for (int h = 1; h <= hu - 1; ++h) put(y0 + 19 - h, used_attr, c.used_bar_char);
        for (int h = hu; h <= hc - 1; ++h) put(y0 + 19 - h, free_attr, c.free_bar_char);
        const auto letter = static_cast<std::uint8_t>(0x40 + d);
        put(y0 + 20 - hc, free_attr, letter);
        put(y0 + 19, hu != 0 ? used_attr : free_attr, letter);
    }
}

int scale_used_cells() {
    int n = use_percent(totals.used, totals.free) * 43 / 100;
    if (n == 0 && totals.used != 0) n = 1; // any use at all shows one cell
    return n;
}

void draw_scale() {
    const ColorScheme& c = color_scheme;
    const int x = c.panel_column;
    const int y = c.scale_row;
    if (y == 0) return;

    console_set_attr(c.scale_bg ^ c.text_fg);
    console_goto(x, y);
    console_write(kRuler.view());
    console_goto(x, y + 1);
    console_putc(0xC0);
    console_goto(x + 44, y + 1);
    console_putc(0xD9);

    console_goto(x + 1, y + 1);
    // No drive in the range: a bar would be a figure made up.
    if (totals.drives == 0) {
        console_set_attr(c.scale_bg ^ c.text_fg);
        for (int i = 0; i < 43; ++i) console_putc(' ');
        return;
    }
    const int n = scale_used_cells();
    console_set_attr(c.graph_bg ^ c.used_fg);
    for (int i = 0; i < n; ++i) console_putc(c.scale_used_char);
    console_set_attr(c.graph_bg ^ c.free_fg);
    for (int i = n; i < 43; ++i) console_putc(c.scale_free_char);
}

} // namespace vm
