#include "frame/runner.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "frame/config.h"
#include "frame/notice_report.h"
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

// What to report: the drives of the range as the screen surveys them,
// and, where no range is given, every other filesystem too (those without
// a letter), as df lists them; paths alone name just the filesystems that
// hold them, lettered or not.
SurveyRequest request_for(const Options& options) {
    const bool range_given = std::any_of(options.design_arguments.begin(), options.design_arguments.end(),
                                         [](const std::string& a) { return !a.empty() && a[0] != '/'; });
    SurveyRequest request;
    for (const PathFilesystem& p : options.paths) request.mounts.push_back(p.mount);
    if (!options.paths.empty() && !range_given) {
        request.first = 1;
        request.last = 0;
        return request;
    }
    request.first = drive_range.first;
    request.last = drive_range.follows_table ? 26 : drive_range.last;
    request.unlettered = !range_given;
    return request;
}

std::string reason(int error) {
    const char* text = error > 0 ? std::strerror(error) : nullptr;
    return text != nullptr ? text : "cannot be written";
}

} // namespace

ReportOutcome refusal(const std::vector<std::string>& arguments, const std::string& error) {
    ReportOutcome r;
    bool checking = false;
    for (const std::string& a : arguments) {
        if (a == "--") break;
        checking = checking || a == "--check";
    }
    if (checking) {
        r.exit_code = 3;
        r.out = "VOLMETER UNKNOWN - " + error +
                " (usage: volmeter --check [--warn PCT] [--crit PCT] [--days N] [-t SECONDS] [range] [path...])\n";
    } else {
        r.exit_code = 2;
        r.err = "volmeter: " + error + "\n";
    }
    return r;
}

bool batch_store_requested(const std::vector<std::string>& design_arguments) {
    return std::any_of(design_arguments.begin(), design_arguments.end(),
                       [](const std::string& a) { return a.size() >= 2 && a[0] == '/' && (a[1] & ~0x20) == 'A'; });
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

    // A fleet's engine that cannot be read has said nothing of any drive.
    if (std::string why; const int e = p.use_source(options.source, why)) {
        if (options.action == Options::Action::check) {
            outcome.exit_code = 3;
            outcome.out = "VOLMETER UNKNOWN - " + why + "\n";
        } else {
            // A setting that cannot work is the command line's fault.
            outcome.exit_code = e == EINVAL ? 2 : 1;
            outcome.err = "volmeter: " + why + "\n";
        }
        return outcome;
    }

    // --history PATH names one filesystem, or a mount point of the past.
    const bool history = options.action == Options::Action::history;
    const bool past = history && !options.history_path.empty() && options.history_mount.empty();
    const long long started = p.unix_time_ms();
    const long long started_us = p.monotonic_us();
    SurveyRequest request = request_for(options);
    if (history && !options.history_path.empty()) {
        // The filesystem of the path alone; none for a mount point of the past.
        request = SurveyRequest{};
        request.first = 1;
        request.last = 0;
        if (!past) request.mounts = {options.history_mount};
    }
    if (!past) p.survey(request, survey_result, [](int) {});
    std::vector<DriveRecord> records;
    for (const Filesystem& fs : survey_result.filesystems) {
        if (fs.status != Filesystem::Status::unknown) records.push_back(record_of(fs));
    }
    const double seconds = static_cast<double>(p.monotonic_us() - started_us) / 1e6;
    if (history) {
        std::vector<std::string> mounts;
        for (const DriveRecord& r : records) {
            if (r.ok()) mounts.push_back(r.mount);
        }
        if (past) {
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
    case Options::Action::table: outcome.out = table_text(records, options.bytes); break;
    case Options::Action::prometheus:
        if (options.prometheus_file == "-") {
            outcome.out = prometheus_text(records, seconds);
        } else if (const int e = p.replace_file(options.prometheus_file, prometheus_text(records, seconds)); e != 0) {
            outcome.exit_code = 1;
            // The host says what it found (a link, another owner's file, a
            // full disk) where it can; the errno alone otherwise.
            take_system_notices();
            if (notice_state.lines.empty()) {
                outcome.err = "volmeter: " + options.prometheus_file + ": " + reason(e) + "\n";
            }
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
    // What was passed over (a configuration others can write, a setting
    // that cannot be read, the history set aside and made again), in every mode.
    report_notices();
    return outcome;
}

} // namespace vm
