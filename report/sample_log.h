// The sample log: every store of the screen also appends one JSON line per
// surveyed drive to VOLMETER.jsonl beside the store file, the history that
// the forecast reads.
#pragma once

#include <string>

namespace vm {

// The store file's name with "jsonl" in place of its "dat".
std::string sample_log_name();
// Appends the records of the surveyed range, all lines or none: 0, or an
// errno value. A label asked for meanwhile may raise the critical error.
int append_sample_log();

} // namespace vm
