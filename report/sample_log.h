// The sample log: every store of the screen also appends one JSON line per
// surveyed drive to VOLMETER.jsonl in the state folder, beside the store
// file: the journal of the history that the forecast reads.
#pragma once

#include <string>

namespace vm {

// The store file's name with "jsonl" in place of its "dat".
std::string sample_log_name();
// The sample log's lines of one store: the records of the surveyed range,
// empty when none was surveyed.
std::string sample_log_text();

} // namespace vm
