// The history of the surveyed drives as the machine keeps it, asked for
// all of them at once, and the forecast of each made of it.
#pragma once

#include <string>
#include <vector>

#include "report/history.h"
#include "report/record.h"

namespace vm {

// The filesystem of a record as its history knows it.
HistoryId history_id(const DriveRecord& r);

struct DriveHistory {
    MountHistory month;               // the fit of the last 30 days and their days
    std::vector<HistorySample> days;  // with_days: the last sample of each local day of a year and a month
};
// The history of each record that answered (an empty one for the rest),
// in one request, counted from now.
std::vector<DriveHistory> drive_histories(const std::vector<DriveRecord>& records, bool with_days);

// The forecast of a drive that answered, from its history and its record.
Forecast record_forecast(const DriveRecord& r, const MountHistory& h);
// Fills in growth_per_day and full_in_days of every record that answered.
void add_forecasts(std::vector<DriveRecord>& records);

// For the mount table beside a wide screen: when each drive (1 = A:)
// will be full, in a few characters ("12 days", "not filling", "-");
// empty for a drive that was not surveyed or did not answer.
std::vector<std::string> full_in_texts(const std::vector<int>& drives);

} // namespace vm
