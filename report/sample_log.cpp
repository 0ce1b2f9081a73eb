#include "report/sample_log.h"

#include "display/panels.h"
#include "frame/platform.h"
#include "report/outputs.h"
#include "report/record.h"
#include "survey/drives.h"

namespace vm {

std::string sample_log_name() {
    std::string name = store_file_name();
    if (name.size() >= 3 && name.ends_with("dat")) name.resize(name.size() - 3);
    return name + "jsonl";
}

int append_sample_log() {
    const std::vector<DriveRecord> records = records_of_range(drive_range.first, drive_range.last);
    if (records.empty()) return 0;
    Platform& p = platform();
    return p.append_file(sample_log_name(), sample_lines(records, iso_utc(p.unix_time_ms())));
}

} // namespace vm
