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

// Whether the design's arguments ask for the batch store (/A).
bool batch_store_requested(const std::vector<std::string>& design_arguments);

} // namespace vm
