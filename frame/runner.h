// The outputs for scripts and monitoring, run instead of the screen: the
// survey of the range as the screen would make it, never a key, never the
// terminal.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "frame/options.h"

namespace vm {

struct ReportOutcome {
    int exit_code = 0;
    std::string out; // for standard output
    std::string err; // for standard error, one line each
};

// Runs options.action (json, csv, prometheus or check) on the platform set.
ReportOutcome run_report(const Options& options);

// What to say of a command line (or a setting) that cannot be carried out:
// under --check the monitoring convention's UNKNOWN line on standard output
// and exit 3 (2 would read as CRITICAL), else the reason on standard error
// and exit 2.
ReportOutcome refusal(const std::vector<std::string>& arguments, const std::string& error);

// Whether the design's arguments ask for the batch store (/A).
bool batch_store_requested(const std::vector<std::string>& design_arguments);

} // namespace vm
