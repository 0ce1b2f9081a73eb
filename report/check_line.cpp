// --check in the monitoring-plugins convention (that of check_disk): one
// line "VOLMETER STATE - what | performance data", exit 0 to 3.
#include <cmath>

#include "base/figures.h"
#include "report/outputs.h"

namespace vm {

namespace {

using Wide = unsigned __int128; // size times 100 does not fit 64 bits

// The share in use as df's Use% and the screen show it.
int in_use_percent(const DriveRecord& r) { return use_percent(r.used(), r.avail); }

bool at_least(const DriveRecord& r, int percent) { return in_use_percent(r) >= percent; }

// The most that may be in use and stay below percent, rounded up as the
// share is: the end of the performance data's range, alerting above it.
std::uint64_t share_of(const DriveRecord& r, int percent) {
    if (percent <= 0) return 0;
    const Wide fillable = Wide{r.used()} + r.avail;
    return static_cast<std::uint64_t>(fillable * static_cast<unsigned>(percent - 1) / 100);
}

std::string percent_in_use(const DriveRecord& r) { return std::to_string(in_use_percent(r)) + "%"; }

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
        const std::string name = r.name();
        if (!perf.empty()) perf += ' ';
        if (!r.ok()) {
            add(critical, name + " " + status_text(r.status) + (r.error.empty() ? "" : " (" + r.error + ")"));
            perf += perf_label(name) + "=U";
            continue;
        }
        perf += perf_label(name) + "=" + std::to_string(r.used()) + "B;" + std::to_string(share_of(r, limits.warn_percent)) +
                ";" + std::to_string(share_of(r, limits.crit_percent)) + ";0;" + std::to_string(r.size);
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
