// The outputs over a list of records: pure text writers, no machine.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "report/record.h"

namespace vm {

// The text as valid UTF-8: every byte that does not belong to a well-formed
// sequence becomes U+FFFD.
std::string valid_utf8(std::string_view bytes);
// A figure with a fixed number of decimals, never "-0".
std::string decimal_text(double v, int decimals);
// A JSON string literal (quotes included) that holds any bytes safely.
std::string json_string(std::string_view bytes);

// One record as a JSON object on one line; with a time, "time" comes first
// (the form of the sample log).
std::string record_json(const DriveRecord& r, const std::string& time = {});
// {"schema": 1, "host": ..., "time": ..., "drives": [...]} and a line end.
std::string json_document(const std::string& host, const std::string& time, const std::vector<DriveRecord>& records);
// The sample log's lines of one store: one record a line, each with time.
std::string sample_lines(const std::vector<DriveRecord>& records, const std::string& time);

// --history: every sample of the series, one JSON line each, oldest
// first, a series after another: the sample log's names for the
// filesystem's fields (mount, mount_hex, device, uuid) and figures.
std::string history_lines(const std::vector<HistorySeries>& series);

// A header line of the field names, then one line per record (RFC 4180).
std::string csv_text(const std::vector<DriveRecord>& records);

// The Prometheus text exposition format, for node_exporter's textfile
// collector.
std::string prometheus_text(const std::vector<DriveRecord>& records, double survey_seconds);

// A size as df -h shows it: 0, 512, 4.0K, 1.5M, 252G.
std::string human_size(std::uint64_t bytes);
// The plain table for a pipe: drive, mount point, type, size, used,
// avail, use% and label, one line per record; sizes as df -h shows them,
// or exact with bytes.
std::string table_text(const std::vector<DriveRecord>& records, bool bytes);

// --check: one line in the monitoring-plugins convention and its exit code.
struct CheckLimits {
    int warn_percent = 80;
    int crit_percent = 90;
    int days = -1; // warn when full in fewer days; -1 off
};
struct CheckResult {
    int exit_code = 3; // 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN
    std::string line;  // with its line end
};
CheckResult check_drives(const std::vector<DriveRecord>& records, const CheckLimits& limits);

} // namespace vm
