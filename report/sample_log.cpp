/*
 * Builds the sample log's file name from the store file's, and its text from the last survey's
 * records, all stamped with one reading of the clock.
 */
#include "report/sample_log.h"

#include "base/places.h"
#include "base/platform.h"
#include "report/outputs.h"
#include "report/record.h"
#include "survey/drives.h"

namespace vm {

std::string sample_log_name() {
    std::string name = store_file_name();
    // Only the three letters go and the dot stays: "X.dat" becomes "X.jsonl".
    if (name.size() >= 3 && name.ends_with("dat")) name.resize(name.size() - 3);
    return name + "jsonl";
}

std::string sample_log_text() {
    const std::vector<DriveRecord> records = records_of_range(drive_range.first, drive_range.last);
    if (records.empty()) return {};
    return sample_lines(records, iso_utc(platform().unix_time_ms()));
}

} // namespace vm
