// The totals box under the drive list, and the byte-count formatting the
// panels share.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "display/panel_cells.h"
#include "display/panels.h"
#include "base/colors.h"
#include "base/figures.h"
#include "survey/drives.h"
#include "textwin/console.h"
#include "base/cp437.h"

namespace vm {

namespace {

// The labels name no unit: each figure carries its own.
constexpr auto kCapacityLine = cp437("┌──────Total CAPACITY = ────────────────────┐");
constexpr auto kUsedLine = cp437("│      Total UTILIZED =                     │");
constexpr auto kFreeLine = cp437("└──────────Total FREE = ────────────────────┘");
// The frame lines must stay 45 cells, as the box fills columns x to x + 44 and the figures start
// at offset 24, right after "= ".
static_assert(kCapacityLine.size() == 45 && kUsedLine.size() == 45 && kFreeLine.size() == 45);

constexpr std::size_t kTotalsField = 20; // columns from offset 24 up to the frame's right edge

constexpr const char* kUnitNames[] = {"B", "kB", "MB", "GB", "TB", "PB", "EB"};
static_assert(std::size(kUnitNames) == kLastByteUnit + 1);

} // namespace

// Fractions of a byte are dropped, and the negated test sends NaN to "0" as well.
std::string format_bytes(double value) {
    if (!(value >= 1.0)) return "0"; // 0, and anything below one byte
    // The constant is the largest double below 2^64. Converting a double of 2^64 or more to a
    // 64-bit integer is undefined, so big values stop at UINT64_MAX.
    const std::uint64_t whole = value >= 18446744073709549568.0 ? UINT64_MAX : static_cast<std::uint64_t>(value);
    std::string digits = std::to_string(whole);
    std::string text;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in where the digits left are a multiple of three: 1234567 gets one at i = 1
        // and i = 4, giving 1,234,567.
        if (i != 0 && (digits.size() - i) % 3 == 0) text += ',';
        text += digits[i];
    }
    return text;
}

std::string bytes_in_unit(double value, int unit) {
    unit = std::clamp(unit, 0, kLastByteUnit);
    // Something that would read as nothing keeps a unit it shows in.
    if (value >= 1.0 && value < std::pow(1000.0, unit) / 2) unit = unit_of(value);
    // Taken only now, since the step above may have changed the unit.
    const double divisor = std::pow(1000.0, unit);
    return format_bytes(unit == 0 ? value : std::floor(value / divisor + 0.5)) + " " + kUnitNames[unit];
}

// A value exactly on a boundary takes the larger unit, so 1000 is 1 kB; from 1000 EB on the unit
// stays EB.
int unit_of(double value) {
    int unit = 0;
    while (unit < kLastByteUnit && value >= std::pow(1000.0, unit + 1)) ++unit;
    return unit;
}

std::string decimal_in_unit(double value, int unit, int decimals) {
    unit = std::clamp(unit, 0, kLastByteUnit);
    if (unit == 0) return bytes_in_unit(value, 0);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f %s", std::clamp(decimals, 0, 6), value / std::pow(1000.0, unit), kUnitNames[unit]);
    return buf;
}

// Tries the units from bytes upward. With 4 TB half used, " (50%)" leaves 14 columns for the used
// figure: "2,000,000,000 kB" needs 16, "2,000,000 MB" only 12, so the panel speaks MB.
int common_unit(std::initializer_list<Room> figures) {
    for (int unit = 0; unit < kLastByteUnit; ++unit) {
        const bool fits = std::all_of(figures.begin(), figures.end(),
                                      [unit](const Room& r) { return bytes_in_unit(r.value, unit).size() <= r.columns; });
        if (fits) return unit;
    }
    // The largest unit is the last resort and is returned without checking that it fits.
    return kLastByteUnit;
}

void draw_totals_box() {
    const ColorScheme& c = color_scheme;
    const int x = c.panel_column;
    const int y = c.totals_row;
    // Row 0 turns the box off.
    if (y == 0) return;

    panel::fill(y, y + 2, x, x + 44, c.totals_bg, ' ');
    // Background and foreground sit in separate halves of the attribute byte, so XOR joins them.
    console_set_attr(c.totals_bg ^ c.text_fg);
    console_goto(x, y);
    console_write(kCapacityLine.view());
    console_goto(x, y + 1);
    console_write(kUsedLine.view());
    console_goto(x, y + 2);
    console_write(kFreeLine.view());
    // No drive in the range: no figure to show, not even a zero.
    if (totals.drives == 0) return;

    const int used_percent = use_percent(totals.used, totals.free);
    const auto with_percent = [](int percent) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, " (%d%%)", percent);
        return std::string(suffix);
    };
    const std::string used_suffix = with_percent(used_percent);
    // Taken as the complement, so that the two percentages add up to 100.
    const std::string free_suffix = with_percent(100 - used_percent);
    const auto capacity = static_cast<double>(totals.capacity);
    const auto used = static_cast<double>(totals.used);
    const auto free = static_cast<double>(totals.free);
    // Each suffix shares the field with its figure, so its length comes off the room first.
    const int unit = common_unit({{capacity, kTotalsField},
                                  {used, kTotalsField - used_suffix.size()},
                                  {free, kTotalsField - free_suffix.size()}});

    console_set_attr(c.totals_bg ^ c.capacity_fg);
    console_goto(x + 24, y);
    console_write(bytes_in_unit(capacity, unit));
    console_set_attr(c.used_figure_attr);
    console_goto(x + 24, y + 1);
    console_write(bytes_in_unit(used, unit) + used_suffix);
    console_set_attr(c.free_figure_attr);
    console_goto(x + 24, y + 2);
    console_write(bytes_in_unit(free, unit) + free_suffix);
}

} // namespace vm
