#include "frame/runner.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "frame/config.h"
#include "base/places.h"
#include "base/platform.h"
#include "frame/startup.h"
#include "report/check_settings.h"
#include "report/drive_history.h"
#include "report/outputs.h"
#include "report/record.h"
#include "report/sample_log.h"
#include "frame/notice_report.h"
#include "survey/drives.h"

namespace vm {

namespace {

// Unattended: a drive that does not answer is left out at once, and its
// record says why, instead of a prompt nobody can answer.
int leave_drive_out(int) { return 3; }

// The drives to report: those of the range, as the screen surveys them;
// paths alone name just the drives that hold them, as df does.
std::vector<int> drives_to_report(const Options& options) {
    const bool range_given = std::any_of(options.design_arguments.begin(), options.design_arguments.end(),
                                         [](const std::string& a) { return !a.empty() && a[0] != '/'; });
    std::vector<int> drives;
    if (!options.path_drives.empty() && !range_given) {
        drives = options.path_drives;
        std::sort(drives.begin(), drives.end());
        drives.erase(std::unique(drives.begin(), drives.end()), drives.end());
    } else {
        for (int d = std::max<int>(drive_range.first, 1); d <= std::min<int>(drive_range.last, 26); ++d) drives.push_back(d);
    }
    return drives;
}

std::string reason(int error) {
    const char* text = error > 0 ? std::strerror(error) : nullptr;
    return text != nullptr ? text : "cannot be written";
}

} // namespace

bool batch_store_requested(const std::vector<std::string>& design_arguments) {
    return std::any_of(design_arguments.begin(), design_arguments.end(),
                       [](const std::string& a) { return a.size() >= 2 && a[0] == '/' && (a[1] & ~0x20) == 'A'; });
}

std::string_view no_terminal_hint() {
    return "volmeter: standard output is not a terminal, and the screen needs one; for a file or a pipe use "
           "--json, --csv, --prometheus FILE or --check (or /A to store the screen)";
}

ReportOutcome run_report(const Options& options) {
    Platform& p = platform();
    ReportOutcome outcome;
    p.set_critical_error_handler(&leave_drive_out);
    name_state_folder(options.state_dir);
    read_range(options.design_arguments, options.path_drives);
    // Only the thresholds come from the configuration file.
    if (options.action == Options::Action::check) load_config();

    CheckLimits limits;
    limits.warn_percent = options.warn_percent >= 0 ? options.warn_percent : check_settings.warn_percent;
    limits.crit_percent = options.crit_percent >= 0 ? options.crit_percent : check_settings.crit_percent;
    limits.days = options.days;
    if (options.action == Options::Action::check && limits.warn_percent > limits.crit_percent) {
        outcome.exit_code = 2;
        outcome.err = "volmeter: the warning threshold " + std::to_string(limits.warn_percent) +
                      "% is above the critical one, " + std::to_string(limits.crit_percent) +
                      "% (--warn, --crit or keys 5001 and 5002 of the configuration file)\n";
        return outcome;
    }

    // --history PATH names one drive, or a mount point of the past.
    const bool history = options.action == Options::Action::history;
    const std::vector<int> drives = !history || options.history_path.empty() ? drives_to_report(options)
                                    : options.history_drive > 0           ? std::vector<int>{options.history_drive}
                                                                          : std::vector<int>{};
    const long long started = p.unix_time_ms();
    if (!drives.empty()) {
        SurveyRequest request;
        request.first = drives.front();
        request.last = drives.back();
        p.survey(request, survey_result, [](int) {});
    }
    std::vector<DriveRecord> records;
    for (const int d : drives) {
        DriveRecord r;
        if (describe_record(d, r)) records.push_back(std::move(r));
    }
    const double seconds = static_cast<double>(p.unix_time_ms() - started) / 1000.0;
    if (history) {
        std::vector<std::string> mounts;
        for (const DriveRecord& r : records) {
            if (r.ok()) mounts.push_back(r.mount);
        }
        if (!options.history_path.empty() && options.history_drive == 0) {
            const char sep = p.directory_separator();
            const char first = options.history_path.front();
            mounts = {first == sep || first == '/' ? options.history_path
                                                   : join_path(p.current_directory(), options.history_path)};
            while (mounts[0].size() > 1 && mounts[0].back() == sep) mounts[0].pop_back();
        }
        for (const std::string& mount : mounts) {
            std::vector<HistorySeries> series;
            const int e = state_folder().problem.empty() ? p.history_at(sample_log_name(), mount, series) : ENOENT;
            if (e != 0 && e != ENOENT && outcome.exit_code == 0) {
                outcome.exit_code = 1;
                outcome.err += "volmeter: the history of " + mount + ": " + reason(e) + "\n";
            }
            outcome.out += history_lines(series);
        }
        report_notices();
        return outcome;
    }
    add_forecasts(records);

    switch (options.action) {
    case Options::Action::json: outcome.out = json_document(p.host_name(), iso_utc(started), records); break;
    case Options::Action::csv: outcome.out = csv_text(records); break;
    case Options::Action::prometheus:
        if (const int e = p.replace_file(options.prometheus_file, prometheus_text(records, seconds)); e != 0) {
            outcome.exit_code = 1;
            outcome.err = "volmeter: " + options.prometheus_file + ": " + reason(e) + "\n";
        }
        break;
    case Options::Action::check: {
        const CheckResult c = check_drives(records, limits);
        outcome.out = c.line;
        outcome.exit_code = c.exit_code;
        break;
    }
    default: outcome.exit_code = 2; break;
    }
    report_notices(); // what the system passed over (the history set aside and made again)
    return outcome;
}

} // namespace vm
