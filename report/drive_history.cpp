#include "report/drive_history.h"
#include "base/program_state.h"

#include "base/platform.h"
#include "report/outputs.h"
#include "report/sample_log.h"

namespace vm {

VM_PROGRAM_WIDE(HistoryCache, history_cache)

namespace {

constexpr long long kStaleMs = 10 * 60000; // the window moves on: read again

} // namespace

const History& log_history() {
    HistoryCache& c = history_cache;
    Platform& p = platform();
    const std::string path = sample_log_name();
    const long long now = p.unix_time_ms();
    // Opened once: the size says whether the history read before still
    // stands, and the same handle reads it when it does not.
    const int handle = p.open_file(path);
    const long long size = handle >= 0 ? p.file_size(handle) : -1;
    if (!c.loaded || size != c.file_size || now - c.read_ms > kStaleMs || now < c.read_ms) {
        c.history = size > 0 ? read_history_from(handle, now, local_utc_offset_ms()) : History{};
        c.file_size = size;
        c.read_ms = now;
        c.loaded = true;
    }
    if (handle >= 0) p.close_file(handle);
    return c.history;
}

MountHistory history_of(const History& h, const std::string& mount) {
    // The log holds mount points as valid UTF-8, as every record gives them.
    const auto it = h.mounts.find(valid_utf8(mount));
    return it != h.mounts.end() ? it->second : empty_history(platform().unix_time_ms(), local_utc_offset_ms());
}

Forecast record_forecast(const DriveRecord& r, const History& h) {
    return forecast(history_of(h, r.mount), platform().unix_time_ms(), r.in_use(), r.avail);
}

void add_forecast(DriveRecord& r, const History& h) {
    if (!r.ok()) return;
    const Forecast f = record_forecast(r, h);
    r.has_forecast = true;
    r.growth_per_day.reset();
    r.full_in_days.reset();
    if (f.kind == Forecast::Kind::not_enough) return;
    r.growth_per_day = f.growth_per_day;
    // The record gives whole bytes a day: a pace shown as 0 fills nothing.
    if (f.growth_per_day < 0.5) return;
    if (f.kind == Forecast::Kind::full) r.full_in_days = 0.0;
    if (f.kind == Forecast::Kind::filling && !f.beyond_ten_years()) r.full_in_days = f.full_in_days;
}

std::string full_in_text(int drive) {
    DriveRecord r;
    if (!describe_record(drive, r) || !r.ok()) return {};
    return forecast_short_text(record_forecast(r, log_history()));
}

} // namespace vm
