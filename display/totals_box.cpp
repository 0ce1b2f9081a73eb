// The totals box under the drive list, and the byte-count formatting it
// shares with the detail panel.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "display/panel_cells.h"
#include "display/panels.h"
#include "base/colors.h"
#include "survey/drives.h"
#include "textwin/console.h"
#include "base/cp437.h"

namespace vm {

namespace {

constexpr auto kCapacityLine = cp437("┌Total Bytes CAPACITY = ────────────────────┐");
constexpr auto kUsedLine = cp437("│Total Bytes UTILIZED =                     │");
constexpr auto kFreeLine = cp437("└────Total Bytes FREE = ────────────────────┘");
static_assert(kCapacityLine.size() == 45 && kUsedLine.size() == 45 && kFreeLine.size() == 45);

constexpr std::size_t kTotalsField = 20; // columns from offset 24 up to the frame's right edge

} // namespace

double free_share(const Totals& t) {
    if (!(t.capacity > 0.0)) return 0.0;
    return std::clamp(t.free / t.capacity, 0.0, 1.0);
}

std::string format_bytes(double value) {
    if (!(value >= 1.0)) return "0"; // 0, and anything below one byte
    const std::uint64_t whole = value >= 18446744073709549568.0 ? UINT64_MAX : static_cast<std::uint64_t>(value);
    std::string digits = std::to_string(whole);
    std::string text;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i != 0 && (digits.size() - i) % 3 == 0) text += ',';
        text += digits[i];
    }
    return text;
}

std::string fit_bytes(double value, std::size_t width, std::size_t reserve) {
    std::string text = format_bytes(value);
    static constexpr const char* kUnits[] = {" KB", " MB", " GB", " TB"};
    double divisor = 1.0;
    for (const char* unit : kUnits) {
        if (text.size() + reserve <= width) break;
        divisor *= 1000.0;
        text = format_bytes(std::floor(value / divisor + 0.5)) + unit;
    }
    return text;
}

void draw_totals_box() {
    const ColorScheme& c = color_scheme;
    const int x = c.panel_column;
    const int y = c.totals_row;
    if (y == 0) return;

    panel::fill(y, y + 2, x, x + 44, c.totals_bg, ' ');
    console_set_attr(c.totals_bg ^ c.text_fg);
    console_goto(x, y);
    console_write(kCapacityLine.view());
    console_goto(x, y + 1);
    console_write(kUsedLine.view());
    console_goto(x, y + 2);
    console_write(kFreeLine.view());

    console_set_attr(c.totals_bg ^ c.capacity_fg);
    console_goto(x + 24, y);
    console_write(fit_bytes(totals.capacity, kTotalsField));

    // With no drive in the range everything counts as free.
    const int free_percent = totals.capacity > 0.0 ? static_cast<int>(free_share(totals) * 100.0 + 0.5) : 100;
    auto figure = [](double value, int percent) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, " (%d%%)", percent);
        const std::string s = suffix;
        return fit_bytes(value, kTotalsField, s.size()) + s;
    };
    console_set_attr(c.used_figure_attr);
    console_goto(x + 24, y + 1);
    console_write(figure(totals.used, 100 - free_percent));
    console_set_attr(c.free_figure_attr);
    console_goto(x + 24, y + 2);
    console_write(figure(totals.free, free_percent));
}

} // namespace vm
