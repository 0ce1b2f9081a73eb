// The records in the Prometheus text exposition format (version 0.0.4) for
// node_exporter's textfile collector: a prefix of our own, HELP and TYPE
// once per metric, no timestamps, \n line ends.
#include <cmath>
#include <cstdio>

#include "report/outputs.h"

namespace vm {

namespace {

// One row of the table that prometheus_text walks; value picks the figure out of a record, so a
// new gauge needs a new row and no other code.
struct Metric {
    const char* name;
    const char* help;
    bool needs_answer; // only for drives that answered
    std::uint64_t (*value)(const DriveRecord&);
};

// The lambdas capture nothing, which lets them convert to plain function pointers. The device
// error row is the one with needs_answer false: it gives 1 for a drive that failed and 0 for one
// that answered.
constexpr Metric kMetrics[] = {
    {"volmeter_filesystem_size_bytes", "Filesystem size in bytes (blocks times fragment size).", true,
     [](const DriveRecord& r) { return r.size; }},
    {"volmeter_filesystem_free_bytes", "Filesystem free space in bytes, the root reserve included.", true,
     [](const DriveRecord& r) { return r.free; }},
    {"volmeter_filesystem_avail_bytes", "Filesystem space available to ordinary users in bytes.", true,
     [](const DriveRecord& r) { return r.avail; }},
    {"volmeter_filesystem_files", "Filesystem total file nodes.", true, [](const DriveRecord& r) { return r.files; }},
    {"volmeter_filesystem_files_free", "Filesystem free file nodes.", true,
     [](const DriveRecord& r) { return r.files_free; }},
    {"volmeter_filesystem_readonly", "Filesystem read-only status (1 read-only).", true,
     [](const DriveRecord& r) { return std::uint64_t{r.readonly}; }},
    {"volmeter_filesystem_device_error", "Whether the filesystem failed to answer, or answered too late (1).", false,
     [](const DriveRecord& r) { return std::uint64_t{!r.ok()}; }},
};

std::string label_value(std::string_view raw) {
    std::string out;
    for (const char c : valid_utf8(raw)) {
        if (c == '\\') out += "\\\\";
        else if (c == '"') out += "\\\"";
        else if (c == '\n') out += "\\n";
        else out += c;
    }
    return out;
}

// node_exporter's labels: the mount point names the series, whatever
// letter the screen gives the filesystem this time.
std::string labels(const DriveRecord& r) {
    return "{mountpoint=\"" + label_value(r.mount) + "\",device=\"" + label_value(r.device) + "\",fstype=\"" +
           label_value(r.fstype) + "\"}";
}

// The forecast, where there is one: a series only for the drives whose
// history gives a figure.
struct Forecasted {
    const char* name;
    const char* help;
    const std::optional<double> DriveRecord::*field;
    double scale;
};

constexpr Forecasted kForecasts[] = {
    {"volmeter_filesystem_growth_bytes_per_day",
     "Growth of the space in use (size less free) in bytes a day, the slope of the last 30 days.",
     &DriveRecord::growth_per_day, 1.0},
    {"volmeter_filesystem_full_in_seconds", "Seconds until the filesystem is full at its growth.",
     &DriveRecord::full_in_days, 86400.0},
};

} // namespace

std::string prometheus_text(const std::vector<DriveRecord>& records, double survey_seconds) {
    std::string out;
    for (const Metric& m : kMetrics) {
        out += std::string("# HELP ") + m.name + " " + m.help + "\n";
        out += std::string("# TYPE ") + m.name + " gauge\n";
        for (const DriveRecord& r : records) {
            if (m.needs_answer && !r.ok()) continue;
            out += m.name + labels(r) + " " + std::to_string(m.value(r)) + "\n";
        }
    }
    for (const Forecasted& m : kForecasts) {
        std::string series;
        for (const DriveRecord& r : records) {
            const std::optional<double>& v = r.*m.field;
            if (r.ok() && v && std::isfinite(*v)) series += m.name + labels(r) + " " + decimal_text(*v * m.scale, 0) + "\n";
        }
        if (series.empty()) continue;
        out += std::string("# HELP ") + m.name + " " + m.help + "\n";
        out += std::string("# TYPE ") + m.name + " gauge\n" + series;
    }
    // The letter and the label, which may change, apart from the figures
    // (an info metric, as node_exporter's own).
    out += "# HELP volmeter_filesystem_info The drive letter (empty for none) and the volume label of a filesystem.\n";
    out += "# TYPE volmeter_filesystem_info gauge\n";
    for (const DriveRecord& r : records) {
        out += "volmeter_filesystem_info{mountpoint=\"" + label_value(r.mount) + "\",letter=\"" +
               (r.letter != 0 ? std::string(1, r.letter) : std::string()) + "\",label=\"" + label_value(r.label) + "\"} 1\n";
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6f", survey_seconds < 0 ? 0.0 : survey_seconds);
    out += "# HELP volmeter_survey_duration_seconds Time the survey of the drives took.\n";
    out += "# TYPE volmeter_survey_duration_seconds gauge\n";
    out += std::string("volmeter_survey_duration_seconds ") + buf + "\n";
    return out;
}

} // namespace vm
