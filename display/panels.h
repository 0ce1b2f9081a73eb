// The panels drawn from the survey: drive list, bar chart and scale,
// totals box, detail panel; and the plain-text store of the screen.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vm {

struct Totals;

void draw_drive_list();
void draw_bar_rows();
void draw_scale();
void draw_totals_box();
void draw_detail_panel(int drive);

// A whole number of bytes as decimal text with "," between groups of three.
std::string format_bytes(double value);
// A byte count for a field of width columns that also carries reserve more
// characters: the full figure when it fits, otherwise the smallest of KB,
// MB, GB, TB (1000-based, rounded) that does, the unit after the number.
std::string fit_bytes(double value, std::size_t width, std::size_t reserve = 0);

// Drive list fields: the capacity (4 columns) and an amount with its unit
// letter (7 columns) of a drive of that capacity, each moving to a larger
// unit as soon as the figure would fill its field and touch the one before.
std::string list_capacity_text(std::uint64_t bytes);
std::string list_amount_text(std::uint64_t bytes, std::uint64_t capacity);

// The bar chart's common scale for a largest drive.
struct BarScale {
    double unit = 1000.0;
    std::string_view unit_label = "Kb";
    std::int32_t top = 0;
    std::array<std::int16_t, 20> labels{};
};
BarScale bar_scale(double largest);
// Rows a value (in units of the scale) fills, 0..20.
int bar_height(const BarScale& scale, std::int64_t value);
// The free share of the totals, 0.0 to 1.0 whatever the sums hold (0 for
// no capacity), so that no percentage taken from it leaves its range.
double free_share(const Totals& t);
// In-use cells of the 43-cell scale bar for the current totals.
int scale_used_cells();

// Append rows 1-24 of the screen to the store file (base/places.h) and
// journal()'s lines, when given, to the sample log beside it, all of it or
// none: 0 when stored; else an errno value, nothing was stored, and why
// (when given) says why in a few words. Row 24 is to hold the version
// line by then.
int store_screen(const std::function<std::string()>& journal = {}, std::string* why = nullptr);

} // namespace vm
