#include "display/history_window.h"
#include "base/program_state.h"

#include <algorithm>
#include <cmath>

#include "display/panels.h"
#include "base/colors.h"
#include "base/platform.h"
#include "interact/help_viewer.h"
#include "interact/keyboard.h"
#include "report/drive_history.h"
#include "textwin/console.h"
#include "base/cp437.h"
#include "textwin/screen.h"

namespace vm {

namespace {

constexpr int kWidth = 72;     // interior columns
constexpr int kRows = 17;      // interior rows
constexpr int kChartTop = 4;   // interior row of the chart's top
constexpr int kChartRows = 10;
constexpr int kBarsFrom = 10;  // interior column of the first day's bar
constexpr int kLabelWidth = 9;
constexpr int kF6 = 64;
constexpr auto kMonthHints = cp437("F1-Help Y-Year ESC/F6-Close");
constexpr auto kYearHints = cp437("F1-Help Y-Month ESC/F6-Close");
constexpr int kWeeks = 53; // the year's chart: a column a week, the last one this week
constexpr auto kTitle = cp437("╡ History of DRIVE x: ╞");

int left() { return history_window.column + 1; }
int top() { return history_window.row + 1; }

// Text at an interior column and row, in the window's item colours.
void put(int column, int row, std::string_view cp437_text) {
    console_set_attr(history_window.item_attr);
    console_goto(left() + column, top() + row - 1);
    // Columns count from 0 and rows from 1. Text is cut at the right edge of the interior; without
    // the max a column past kWidth would turn into a huge unsigned length.
    console_write(cp437_text.substr(0, static_cast<std::size_t>(std::max(0, kWidth - column))));
}

// A long mount point keeps its start and its last part.
std::string shortened(const std::string& text, std::size_t room) {
    if (text.size() <= room) return text;
    // With room 54 this keeps 15 characters, the dots and the last 36. Room must be at least 7, or
    // the subtraction below wraps.
    const std::size_t keep_end = room * 2 / 3;
    return text.substr(0, room - keep_end - 3) + "..." + text.substr(text.size() - keep_end);
}

std::string two_digits(int v) { return std::string(1, static_cast<char>('0' + v / 10)) + static_cast<char>('0' + v % 10); }

std::string month_day(long long day) {
    int y = 0, m = 0, d = 0;
    civil_from_days(day, y, m, d);
    return two_digits(m) + "-" + two_digits(d);
}

// Bars of used bytes, one each step columns from the chart's left; the
// axis names the first, the middle and the last.
void draw_bars(const std::vector<std::optional<std::uint64_t>>& values, int step, const std::string& first_label,
               const std::string& middle_label) {
    std::uint64_t lo = UINT64_MAX, hi = 0;
    for (const auto& v : values) {
        if (!v) continue;
        lo = std::min(lo, *v);
        hi = std::max(hi, *v);
    }
    // Some room below the lowest, so that a small change shows.
    const double high = static_cast<double>(hi);
    double low = hi > lo ? static_cast<double>(lo) - static_cast<double>(hi - lo) / 4.0 : 0.0;
    if (low < 0) low = 0;
    const int bar_attr = (history_window.body_attr & 0xF0) | (color_scheme.used_fg & 0x0F);
    for (std::size_t slot = 0; slot < values.size(); ++slot) {
        if (!values[slot]) continue;
        const double v = static_cast<double>(*values[slot]);
        int halves = high > low ? static_cast<int>(std::lround((v - low) / (high - low) * 2 * kChartRows)) : 2 * kChartRows;
        halves = std::clamp(halves, 1, 2 * kChartRows);
        const int x = left() + kBarsFrom + step * static_cast<int>(slot);
        for (int r = 1; r <= kChartRows; ++r) {
            const int y = top() + kChartTop + kChartRows - r - 1;
            if (halves >= 2 * r) write_cell(x, y, bar_attr, 0xDB);
            else if (halves == 2 * r - 1) write_cell(x, y, bar_attr, 0xDC);
        }
    }
    // Both ends of the axis in one unit, the one of the top, with two
    // decimals so that a small change shows: "192.33 GB".
    const int unit = unit_of(high);
    const auto label = [unit](double v) {
        std::string t = decimal_in_unit(v, unit, 2);
        return std::string(kLabelWidth - std::min<std::size_t>(t.size(), kLabelWidth), ' ') + t;
    };
    for (int r = 0; r < kChartRows; ++r) put(kLabelWidth, kChartTop + r, r == 0 || r == kChartRows - 1 ? "\xB4" : "\xB3");
    put(0, kChartTop, label(high));
    put(0, kChartTop + kChartRows - 1, label(low));
    const int axis = kChartTop + kChartRows;
    const int span = step * static_cast<int>(values.size() - 1);
    put(kBarsFrom, axis, first_label);
    put(kBarsFrom + span / 2, axis, middle_label);
    put(kBarsFrom + span + 1 - 5, axis, "today");
}

// The month: the last used figure of each of the last 31 days.
void draw_month(const MountHistory& h, long long today) {
    std::vector<std::optional<std::uint64_t>> values(h.day_used.begin(), h.day_used.end());
    draw_bars(values, 2, month_day(today - kHistoryDays), month_day(today - kHistoryDays / 2));
}

// The year: the last used figure of each week, this week's the survey's.
void draw_year(const std::vector<HistorySample>& days, long long offset, long long today, std::uint64_t used_now) {
    std::vector<std::optional<std::uint64_t>> values(kWeeks);
    for (const HistorySample& s : days) {
        const long long day = (local_day_start(s.time_ms, offset) + offset) / kDayMs;
        const long long weeks_back = (today - day) / 7;
        if (day > today || weeks_back >= kWeeks) continue;
        values[static_cast<std::size_t>(kWeeks - 1 - weeks_back)] = s.size - s.free; // oldest first: the last one stays
    }
    values.back() = used_now;
    draw_bars(values, 1, month_day(today - 7 * (kWeeks - 1)), month_day(today - 7 * (kWeeks / 2)));
}

void draw_no_history() {
    std::string dir = platform().program_path();
    const std::size_t cut = dir.find_last_of(platform().directory_separator());
    dir = cut == std::string::npos ? std::string() : dir.substr(0, cut + 1);
    std::string cron = "0 * * * * " + cp437_from_utf8(dir) + "volmeter /A";
    if (cron.size() > kWidth - 6) cron = "0 * * * * volmeter /A";
    put(2, kChartTop + 1, "No history of this drive yet. Every store (F3, or volmeter /A)");
    put(2, kChartTop + 2, "adds a sample of each drive to its history in the state folder;");
    put(2, kChartTop + 3, "a line like this in your crontab stores one every hour:");
    put(6, kChartTop + 5, cron);
}

std::string growth_text(const Forecast& f) {
    if (f.kind == Forecast::Kind::not_enough) return "-";
    const double g = std::round(f.growth_per_day);
    if (g == 0) return "0 B";
    return (g > 0 ? "+" : "-") + decimal_in_unit(std::fabs(g), unit_of(std::fabs(g)));
}

} // namespace

namespace {
PopupWindow initial_history_window() {
    PopupWindow w;
    w.style = 12;
    w.column = 3;
    w.row = 3;
    w.rows = kRows;
    w.body_attr = 256 + 1; // white and light grey on blue: readable on any terminal
    return w;
}
} // namespace

VM_PROGRAM_WIDE(PopupWindow, history_window, initial_history_window())


void show_history_window(int drive) {
    DriveRecord r;
    if (!describe_record(drive, r) || !r.ok()) return;
    std::string title = kTitle.str();
    title[title.find('x')] = r.letter;
    if (popup(1, history_window, title, std::string(kWidth, ' ') + "~") != 0) return;
    save_status_line();
    set_help_topic(kHistoryHelpTopic);

    const std::vector<DriveHistory> histories = drive_histories({r}, true);
    MountHistory h = histories.front().month;
    const std::vector<HistorySample>& days = histories.front().days;
    const bool no_history = h.samples == 0 && days.empty();
    const long long now = platform().unix_time_ms();
    const Forecast f = forecast(h, now, r.used(), r.avail);
    add_current(h, now, r.used());
    const long long today = (now + h.utc_offset_ms) / kDayMs;

    bool year = false;
    for (;;) {
        draw_status_line(year ? kYearHints.view() : kMonthHints.view());
        for (int row = 1; row <= kRows; ++row) put(0, row, std::string(kWidth, ' '));
        put(2, 1, "Mount point   " + shortened(cp437_from_utf8(r.name()), kWidth - 18));
        put(2, 2, "Label         " + (r.label.empty() ? std::string("(none)") : cp437_from_utf8(r.label)));
        if (no_history) draw_no_history();
        else if (year) draw_year(days, h.utc_offset_ms, today, r.used());
        else draw_month(h, today);
        put(2, kRows - 1, "Growth per day  " + growth_text(f));
        put(2, kRows, "Forecast        " + forecast_text(f, now + h.utc_offset_ms));
        get_key();
        const int ascii = key_state.ascii_code;
        if (ascii == 27 || (ascii == 0 && key_state.scan_code == kF6)) break;
        if ((ascii | 0x20) == 'y') year = !year;
    }
    restore_status_line();
    popup(30, history_window, title, "");
}

} // namespace vm
