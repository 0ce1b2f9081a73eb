/*
 * Asks the machine for the history of the drives that answered, all in one request, and makes a
 * forecast for each. drive_histories gives back one entry per record in the same order, and
 * add_forecasts and full_in_texts rely on that to pair records and histories by index. Where
 * nothing could be read the entry stays an empty history, from which the forecast comes out as not
 * enough.
 */
#include "report/drive_history.h"

#include "base/notices.h"
#include "base/places.h"
#include "base/platform.h"
#include "base/program_state.h"
#include "report/sample_log.h"

namespace vm {

namespace {

// 30 * 86400000 is 2592000000, more than a 32-bit int holds; the product is long long because
// kDayMs is.
constexpr long long kMonthMs = kHistoryDays * kDayMs;

VM_PROGRAM_WIDE(bool, state_problem_said) // once a run is enough

} // namespace

HistoryId history_id(const DriveRecord& r) { return HistoryId{r.mount, r.device, r.uuid, r.host}; }

std::vector<DriveHistory> drive_histories(const std::vector<DriveRecord>& records, bool with_days) {
    Platform& p = platform();
    const long long now = p.unix_time_ms();
    const long long offset = local_utc_offset_ms();
    // Filled before anything can fail, so that every early return below still gives one entry per
    // record.
    std::vector<DriveHistory> out(records.size(), DriveHistory{empty_history(now, offset), {}});
    HistoryRequest q;
    // asked[k] is the index in records of the k-th filesystem in the request: when records 0 and 2
    // answered it holds 0 and 2, and got[1] goes to out[2].
    std::vector<std::size_t> asked;
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (!records[i].ok()) continue;
        q.filesystems.push_back(history_id(records[i]));
        asked.push_back(i);
    }
    if (asked.empty()) return out;
    const StateFolder& folder = state_folder();
    if (folder.path.empty() || !folder.problem.empty()) {
        if (!state_problem_said) {
            const std::string where = folder.path.empty() ? folder.problem : folder.path + " " + folder.problem;
            add_notice("no history read: " + where, false);
        }
        state_problem_said = true;
        return out;
    }
    q.journal = sample_log_name();
    q.since_ms = now - kMonthMs;
    q.until_ms = now + kClockSlackMs;
    q.origin_ms = now;
    q.utc_offset_ms = offset;
    if (with_days) q.days_since_ms = local_day_start(now - (kYearDays + kHistoryDays) * kDayMs, offset);
    std::vector<FilesystemHistory> got;
    // Answers are matched to the request by position alone, so with a different count none of them
    // can be assigned.
    if (p.read_history(q, got) != 0 || got.size() != asked.size()) return out;
    for (std::size_t k = 0; k < asked.size(); ++k) {
        DriveHistory& d = out[asked[k]];
        // Must come before the move below, as mount_history reads the days of got[k].
        d.month = mount_history(got[k], now, offset);
        if (with_days) d.days = std::move(got[k].days);
    }
    return out;
}

Forecast record_forecast(const DriveRecord& r, const MountHistory& h) {
    return forecast(h, platform().unix_time_ms(), r.used(), r.avail);
}

void add_forecasts(std::vector<DriveRecord>& records) {
    const std::vector<DriveHistory> histories = drive_histories(records, false);
    for (std::size_t i = 0; i < records.size(); ++i) {
        DriveRecord& r = records[i];
        if (!r.ok()) continue;
        const Forecast f = record_forecast(r, histories[i].month);
        r.has_forecast = true;
        // Cleared first, so that a record filled in earlier keeps no old figure when one of the
        // branches below leaves early.
        r.growth_per_day.reset();
        r.full_in_days.reset();
        if (f.kind == Forecast::Kind::not_enough) continue;
        r.growth_per_day = f.growth_per_day;
        // The record gives whole bytes a day: a pace shown as 0 fills nothing.
        if (f.growth_per_day < 0.5) continue;
        if (f.kind == Forecast::Kind::full) r.full_in_days = 0.0;
        if (f.kind == Forecast::Kind::filling && !f.beyond_ten_years()) r.full_in_days = f.full_in_days;
    }
}

std::vector<std::string> full_in_texts(const std::vector<int>& drives) {
    std::vector<DriveRecord> records(drives.size());
    std::vector<bool> present(drives.size(), false);
    for (std::size_t i = 0; i < drives.size(); ++i) {
        present[i] = describe_record(drives[i], records[i]) && records[i].ok();
        // Keeps the drive out of the request while its place in the list stays, so the indexes
        // still match.
        if (!present[i]) records[i].status = Filesystem::Status::not_ready;
    }
    const std::vector<DriveHistory> histories = drive_histories(records, false);
    std::vector<std::string> texts(drives.size());
    for (std::size_t i = 0; i < drives.size(); ++i) {
        if (present[i]) texts[i] = forecast_short_text(record_forecast(records[i], histories[i].month));
    }
    return texts;
}

} // namespace vm
