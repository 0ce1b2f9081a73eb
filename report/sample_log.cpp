#include "report/sample_log.h"

#include "display/panels.h"
#include "frame/exit.h"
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

namespace {

// The screen is stored by now: a label that no longer answers is left
// empty rather than raising the prompt (or, under /A, ending the run as if
// nothing had been stored).
int leave_label_out(int) { return 3; }

} // namespace

int append_sample_log() {
    Platform& p = platform();
    p.set_critical_error_handler(&leave_label_out);
    const std::vector<DriveRecord> records = records_of_range(drive_range.first, drive_range.last);
    p.set_critical_error_handler(&critical_error_handler);
    if (records.empty()) return 0;
    return p.append_log(sample_log_name(), sample_lines(records, iso_utc(p.unix_time_ms())));
}

} // namespace vm
