// The history of a drive and the forecast made of it: pure functions over
// the fit of its samples and the last sample of each day, as the
// machine's history gives them (base/platform.h), and the reader of one
// line of the sample log (its journal).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/platform.h"

namespace vm {

inline constexpr int kHistoryDays = 30;
inline constexpr int kYearDays = 365; // the daily samples kept beyond the month
inline constexpr long long kDayMs = 86400000;
inline constexpr long long kClockSlackMs = 5 * 60000; // a sample this far ahead of now still counts
inline constexpr double kTenYearsInDays = 3650.0; // beyond it a forecast means nothing

// What the forecast needs of one line of the sample log.
struct SampleLine {
    long long time_ms = 0;
    std::string mount; // UTF-8, as the log holds it
    bool ok = false;   // status "ok"
    std::uint64_t size = 0, avail = 0;
    // What tells one filesystem from another: the mount point's bytes
    // (from mount_hex where the line has it, else mount), the device and
    // the UUID (empty where the line has none).
    std::string mount_bytes, device, uuid;
    bool has_free = false;
    std::uint64_t free = 0; // df's free, when has_free
};
// false for a broken line: cut short, not JSON, a field missing or of the
// wrong type (mount_hex that is not hex among them).
bool parse_sample_line(std::string_view line, SampleLine& out);
// "2026-12-20T10:00:00Z" as milliseconds since 1970; false when malformed.
bool parse_iso_utc(std::string_view text, long long& ms);

// The samples of one filesystem within the window, summed up as the fit
// of a line needs them (the space in use as df's used, size - free), and
// the last used figure of each day (index kHistoryDays is today, 0
// thirty days ago). Its size does not grow with the number of samples.
struct MountHistory {
    long long origin_ms = 0; // "now" of the reading: the days count back from it
    long long utc_offset_ms = 0;
    long long samples = 0;
    long long first_ms = 0, last_ms = 0;
    double ref = 0; // used bytes of the first sample added, to keep the sums small
    double st = 0, sy = 0, stt = 0, sty = 0;
    std::array<std::optional<std::uint64_t>, kHistoryDays + 1> day_used{};
    std::array<long long, kHistoryDays + 1> day_ms{}; // time of the sample kept for each day
};

// A history that counts its days back from now_ms, in the local days of
// the given offset from UTC.
MountHistory empty_history(long long now_ms, long long utc_offset_ms);
// One sample of used bytes at a time.
void add_sample(MountHistory& h, long long time_ms, std::uint64_t used);
// The history of a filesystem as the machine gives it, read with origin
// now_ms, and its days of the month.
MountHistory mount_history(const FilesystemHistory& from, long long now_ms, long long utc_offset_ms);
// The start of the local day that time_ms falls in.
long long local_day_start(long long time_ms, long long utc_offset_ms);

// The local time's offset from UTC as the platform's two clocks give it.
long long local_utc_offset_ms();

// The current survey as the newest sample, unless the history already has
// one from the last minute (the store that just wrote it).
void add_current(MountHistory& h, long long now_ms, std::uint64_t used);

struct Forecast {
    enum class Kind { not_enough, not_filling, filling, full };
    Kind kind = Kind::not_enough;
    double growth_per_day = 0; // bytes, may be negative; when there is enough history
    double full_in_days = 0;   // when filling
    bool beyond_ten_years() const { return kind == Kind::filling && full_in_days > kTenYearsInDays; }
};

// The history with the current survey (used and available bytes now).
Forecast forecast(MountHistory h, long long now_ms, std::uint64_t used, std::uint64_t avail);

// "full in about N days (YYYY-MM-DD)", "not filling", "not enough history
// yet", "more than 10 years", "full now"; local_now_ms is the local time
// now, in milliseconds since 1970 as the local clock counts them.
std::string forecast_text(const Forecast& f, long long local_now_ms);
// The same in a few characters for a column: "12 days", "not filling", "-".
std::string forecast_short_text(const Forecast& f);

} // namespace vm
