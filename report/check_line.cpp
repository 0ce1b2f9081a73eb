// --check in the monitoring-plugins convention (that of check_disk): one
// line "VOLMETER STATE - what | performance data", exit 0 to 3.
#include <cmath>

#include "report/outputs.h"

namespace vm {

namespace {

using Wide = unsigned __int128; // size times 100 does not fit 64 bits

// Whether in-use is at least percent of size, exactly.
bool at_least(const DriveRecord& r, int percent) {
    if (r.size == 0) return percent <= 0; // nothing to fill: 0 % in use
    return Wide{r.in_use()} * 100 >= Wide{r.size} * static_cast<unsigned>(percent) && percent >= 0;
}

std::uint64_t share_of(std::uint64_t size, int percent) {
    return static_cast<std::uint64_t>(Wide{size} * static_cast<unsigned>(percent) / 100);
}

std::string percent_in_use(const DriveRecord& r) {
    const auto p = r.size == 0 ? 0 : static_cast<unsigned>(Wide{r.in_use()} * 100 / r.size);
    return std::to_string(p) + "%";
}

// A performance-data label: quoted, a quote inside doubled, and no
// character that would end the label or the line ("=", "|", a line break).
std::string perf_label(const std::string& mount) {
    std::string out = "'";
    for (const char c : mount) {
        if (c == '\'') out += "''";
        else if (c == '=' || c == '|' || c == '\n' || c == '\r') out += '_';
        else out += c;
    }
    return out + "'";
}

void add(std::string& list, const std::string& item) {
    if (!list.empty()) list += ", ";
    list += item;
}

} // namespace

CheckResult check_drives(const std::vector<DriveRecord>& records, const CheckLimits& limits) {
    CheckResult result;
    if (records.empty()) {
        result.line = "VOLMETER UNKNOWN - no drive in the range\n";
        return result;
    }
    std::string critical, warning, fine, perf;
    for (const DriveRecord& r : records) {
        // Named by mount point, as check_disk names them: a letter can
        // stand for another filesystem tomorrow.
        const std::string name = r.mount;
        if (!perf.empty()) perf += ' ';
        if (!r.ok()) {
            add(critical, name + " " + status_text(r.status) + (r.error.empty() ? "" : " (" + r.error + ")"));
            perf += perf_label(name) + "=U";
            continue;
        }
        perf += perf_label(name) + "=" + std::to_string(r.in_use()) + "B;" + std::to_string(share_of(r.size, limits.warn_percent)) +
                ";" + std::to_string(share_of(r.size, limits.crit_percent)) + ";0;" + std::to_string(r.size);
        const std::string used = name + " " + percent_in_use(r) + " in use";
        if (at_least(r, limits.crit_percent)) {
            add(critical, used + " (crit " + std::to_string(limits.crit_percent) + "%)");
        } else if (at_least(r, limits.warn_percent)) {
            add(warning, used + " (warn " + std::to_string(limits.warn_percent) + "%)");
        } else if (limits.days > 0 && r.full_in_days && *r.full_in_days < limits.days) {
            add(warning, name + " full in about " + decimal_text(std::floor(*r.full_in_days), 0) + " days (warn " +
                             std::to_string(limits.days) + ")");
        } else {
            add(fine, name + " " + percent_in_use(r));
        }
    }
    std::string what;
    if (!critical.empty()) {
        result.exit_code = 2;
        what = critical;
        if (!warning.empty()) what += ", " + warning;
        result.line = "VOLMETER CRITICAL - ";
    } else if (!warning.empty()) {
        result.exit_code = 1;
        what = warning;
        result.line = "VOLMETER WARNING - ";
    } else {
        result.exit_code = 0;
        what = fine + " in use";
        result.line = "VOLMETER OK - ";
    }
    // A '|' in a device's text would cut the line where the performance data begin.
    for (char& c : what) {
        if (c == '|' || c == '\n' || c == '\r') c = ' ';
    }
    result.line += what + " | " + perf + "\n";
    return result;
}

} // namespace vm
