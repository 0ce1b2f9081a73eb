// Mounts left stuck by earlier runs: a helper the kernel would not free at
// the end of a run (uninterruptible sleep on a dead mount) is remembered
// in the user's runtime folder, so that the runs after it do not ask that
// mount again, and leave no second stuck helper, while it stays.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace vm::host {

struct StuckRecord {
    pid_t pid = 0;
    unsigned long long start = 0; // its start time (clock ticks after boot): a recycled pid does not count
    std::string identity;         // the filesystem: "major:minor root mount point", escaped as the mount table does
};

// The file: "VOLMETER stuck 1 <boot id>\n", then "<pid> <start> <identity>\n"
// for each. Records of another boot are none.
std::string format_stuck_records(std::string_view boot_id, const std::vector<StuckRecord>& records);
// false (and none) unless the text reads as written and is of this boot.
bool parse_stuck_records(std::string_view text, std::string_view boot_id, std::vector<StuckRecord>& out);

// This boot's id; empty where the kernel does not say.
std::string boot_id();
// A process's start time from /proc; 0 when it is gone.
unsigned long long process_start_time(pid_t pid);
// Whether the recorded helper is still there (the same process).
bool still_there(const StuckRecord& r);

} // namespace vm::host
