// A filesystem's history summed up for the forecast and the chart: the
// fit of a line over its samples, and the last sample of each local day.
#include "report/history.h"

#include "base/platform.h"

namespace vm {

namespace {

long long floor_div(long long a, long long b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// The slot of a day in the month's chart: kHistoryDays is today; -1 for a
// day outside it.
int day_slot(const MountHistory& h, long long time_ms) {
    const long long day = floor_div(time_ms + h.utc_offset_ms, kDayMs);
    const long long today = floor_div(h.origin_ms + h.utc_offset_ms, kDayMs);
    const long long slot = kHistoryDays - (today - day);
    return slot < 0 || slot > kHistoryDays ? -1 : static_cast<int>(slot);
}

void keep_for_day(MountHistory& h, long long time_ms, std::uint64_t used) {
    const int slot = day_slot(h, time_ms);
    if (slot < 0) return;
    const auto i = static_cast<std::size_t>(slot);
    // The day's last sample stands for the day.
    if (!h.day_used[i] || time_ms >= h.day_ms[i]) {
        h.day_used[i] = used;
        h.day_ms[i] = time_ms;
    }
}

} // namespace

MountHistory empty_history(long long now_ms, long long utc_offset_ms) {
    MountHistory h;
    h.origin_ms = now_ms;
    h.utc_offset_ms = utc_offset_ms;
    return h;
}

void add_sample(MountHistory& h, long long time_ms, std::uint64_t used) {
    const auto y = static_cast<double>(used);
    if (h.samples == 0) {
        h.ref = y;
        h.first_ms = h.last_ms = time_ms;
    }
    const double t = static_cast<double>(time_ms - h.origin_ms) / static_cast<double>(kDayMs);
    const double v = y - h.ref;
    ++h.samples;
    h.st += t;
    h.sy += v;
    h.stt += t * t;
    h.sty += t * v;
    if (time_ms < h.first_ms) h.first_ms = time_ms;
    if (time_ms > h.last_ms) h.last_ms = time_ms;
    keep_for_day(h, time_ms, used);
}

MountHistory mount_history(const FilesystemHistory& from, long long now_ms, long long utc_offset_ms) {
    MountHistory h = empty_history(now_ms, utc_offset_ms);
    const HistoryFit& f = from.fit;
    h.samples = f.samples;
    h.first_ms = f.first_ms;
    h.last_ms = f.last_ms;
    h.ref = f.ref;
    h.st = f.st;
    h.sy = f.sy;
    h.stt = f.stt;
    h.sty = f.sty;
    for (const HistorySample& s : from.days) keep_for_day(h, s.time_ms, s.size - s.free);
    return h;
}

long long local_day_start(long long time_ms, long long utc_offset_ms) {
    return floor_div(time_ms + utc_offset_ms, kDayMs) * kDayMs - utc_offset_ms;
}

long long local_utc_offset_ms() {
    Platform& p = platform();
    const long long utc = p.unix_time_ms();
    const DateTime t = p.date_time();
    const long long local =
        ((days_from_civil(t.year, static_cast<unsigned>(t.month), static_cast<unsigned>(t.day)) * 24 + t.hour) * 60 + t.minute) *
            60000LL +
        t.second * 1000LL + t.hundredths * 10LL;
    // Offsets are whole minutes; the two readings lie a moment apart.
    return floor_div(local - utc + 30000, 60000) * 60000;
}

} // namespace vm
