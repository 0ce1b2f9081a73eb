// The sample log as this run sees it: read when first needed and again
// when it has grown or the clock has moved on, and the forecast of a
// surveyed drive made of it.
#pragma once

#include <string>

#include "report/history.h"
#include "report/record.h"

namespace vm {

struct HistoryCache {
    bool loaded = false;
    long long file_size = -1;
    long long read_ms = 0;
    History history;
};
extern HistoryCache history_cache;

// The history of every mount point in the sample log.
const History& log_history();
// The part of it that belongs to a mount point as the survey names it.
MountHistory history_of(const History& h, const std::string& mount);
// The forecast of a drive that answered, from the history and its record.
Forecast record_forecast(const DriveRecord& r, const History& h);
// Fills in growth_per_day and full_in_days of a record.
void add_forecast(DriveRecord& r, const History& h);

// For the mount table beside a wide screen: when drive (1 = A:) will be
// full, in a few characters ("12 days", "not filling", "-"); empty for a
// drive that was not surveyed or did not answer.
std::string full_in_text(int drive);

} // namespace vm
