// How fast a drive fills and when it will be full: the least-squares line
// through its used figures (df's, size - free) over time.
#include <cmath>
#include <cstdio>

#include "base/platform.h"
#include "report/history.h"
#include "report/outputs.h"

namespace vm {

namespace {

constexpr long long kFreshMs = 60000; // a sample this recent already is the current survey

} // namespace

void add_current(MountHistory& h, long long now_ms, std::uint64_t used) {
    // With no samples no sum rests on the origin yet, so it can still move to now.
    if (h.samples == 0) h.origin_ms = now_ms;
    // A last sample exactly 60000 ms old still stands for the current survey; at 60001 ms the
    // survey is added.
    if (h.samples == 0 || h.last_ms < now_ms - kFreshMs) add_sample(h, now_ms, used);
}

// The history is taken by value: the current survey joins this copy only, and the caller's sums
// stay as they were.
Forecast forecast(MountHistory h, long long now_ms, std::uint64_t used, std::uint64_t avail) {
    add_current(h, now_ms, used);
    Forecast f;
    // A line needs at least three samples spread over two days, the current survey included;
    // otherwise the kind stays not_enough.
    if (h.samples < 3 || h.last_ms - h.first_ms < 2 * kDayMs) return f;
    const auto n = static_cast<double>(h.samples);
    // Zero when all samples share one time. For t = -2, -1, 0 and v = 0, 10, 20: d = 3 * 5 - 9 = 6
    // and the slope is (3 * -10 + 3 * 30) / 6 = 10 bytes a day. Taking ref off each figure does
    // not change the slope.
    const double d = n * h.stt - h.st * h.st;
    if (!(d > 0)) return f;
    f.growth_per_day = (n * h.sty - h.st * h.sy) / d;
    if (!std::isfinite(f.growth_per_day)) {
        f.growth_per_day = 0;
        return f;
    }
    if (!(f.growth_per_day > 0)) {
        f.kind = Forecast::Kind::not_filling;
    } else if (avail == 0) {
        f.kind = Forecast::Kind::full;
    } else {
        f.kind = Forecast::Kind::filling;
        f.full_in_days = static_cast<double>(avail) / f.growth_per_day;
    }
    return f;
}

std::string forecast_text(const Forecast& f, long long local_now_ms) {
    switch (f.kind) {
    case Forecast::Kind::not_enough: return "not enough history yet";
    case Forecast::Kind::not_filling: return "not filling";
    case Forecast::Kind::full: return "full now";
    case Forecast::Kind::filling: break;
    }
    if (f.beyond_ten_years()) return "more than 10 years";
    // Rounds to the nearest day: 16.3 gives 16, and anything under 0.5 gives 0, which has its own
    // wording below. The ten-year check above keeps the value small enough for the cast.
    const auto days = static_cast<long long>(std::floor(f.full_in_days + 0.5));
    // The day it is full on: 16.3 days from 23:00 is the 17th day after.
    const long long full_at = local_now_ms + static_cast<long long>(f.full_in_days * static_cast<double>(kDayMs));
    // Division rounds toward zero, so times before 1970 need the second form: -1 ms belongs to day
    // -1, not day 0.
    const long long full_day = full_at >= 0 ? full_at / kDayMs : (full_at - kDayMs + 1) / kDayMs;
    int y = 0, m = 0, d = 0;
    civil_from_days(full_day, y, m, d);
    char date[48];
    std::snprintf(date, sizeof date, " (%04d-%02d-%02d)", y, m, d);
    if (days == 0) return std::string("full within a day") + date;
    return "full in about " + std::to_string(days) + (days == 1 ? " day" : " days") + date;
}

std::string forecast_short_text(const Forecast& f) {
    switch (f.kind) {
    case Forecast::Kind::not_enough: return "-";
    case Forecast::Kind::not_filling: return "not filling";
    case Forecast::Kind::full: return "full";
    case Forecast::Kind::filling: break;
    }
    if (f.beyond_ten_years()) return "> 10 years";
    const auto days = static_cast<long long>(std::floor(f.full_in_days + 0.5));
    if (days == 0) return "< 1 day";
    return std::to_string(days) + (days == 1 ? " day" : " days");
}

} // namespace vm
