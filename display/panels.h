// The panels drawn from the survey: drive list, bar chart and scale,
// totals box, detail panel; and the plain-text store of the screen.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

namespace vm {

void draw_drive_list();
void draw_bar_rows();
void draw_scale();
void draw_totals_box();
// The detail panel's frame, with the places of the selected drive's
// figures, or saying that the range holds no drive.
void draw_detail_frame(bool any_drive);
void draw_detail_panel(int drive);

// A whole number of bytes as decimal text with "," between groups of three.
std::string format_bytes(double value);

// The byte units of the panels, powers of 1000: 0 B, 1 kB, 2 MB, 3 GB,
// 4 TB, 5 PB, 6 EB.
inline constexpr int kLastByteUnit = 6;
// A count of bytes in a unit, rounded to a whole number, grouped, with the
// unit after a blank: "8,000,000 B", "7,309,458 kB"; one that would round
// to 0 there, in the unit it lies in: 28,672 bytes in GB is "29 kB".
std::string bytes_in_unit(double value, int unit);
// The unit in which a count of bytes lies between 1 and 1000 (0 for less
// than 1000 bytes), and the count in it with decimals: "192.3 GB"; in
// bytes without them: "512 B".
int unit_of(double value);
std::string decimal_in_unit(double value, int unit, int decimals = 1);
// A figure and the columns it may take.
struct Room {
    double value;
    std::size_t columns;
};
// The smallest unit in which every figure of a panel fits its room, so
// that the panel speaks one unit.
int common_unit(std::initializer_list<Room> figures);

// Drive list fields: the capacity (4 columns) and an amount (7 columns),
// each a figure with its unit letter (k, M, G, T, P, E as df -H writes
// them), moving to a larger unit as soon as the figure would fill its
// field and touch the one before.
std::string list_capacity_text(std::uint64_t bytes);
std::string list_amount_text(std::uint64_t bytes);

// The bar chart's common scale for a largest drive.
struct BarScale {
    double unit = 1000.0;
    std::string_view unit_label = "kB";
    std::int32_t top = 0;
    std::array<std::int16_t, 20> labels{};
};
BarScale bar_scale(double largest);
// Rows a value (in units of the scale) fills, 0..20.
int bar_height(const BarScale& scale, std::int64_t value);
// In-use cells of the 43-cell scale bar for the current totals: their
// share in use as the drive list counts it.
int scale_used_cells();

// Append rows 1-24 of the screen to the store file (base/places.h) and
// journal()'s lines, when given, to the sample log beside it, all of it or
// none: 0 when stored; else an errno value, nothing was stored, and why
// (when given) says why in a few words. Row 24 is to hold the version
// line by then.
int store_screen(const std::function<std::string()>& journal = {}, std::string* why = nullptr);

} // namespace vm
