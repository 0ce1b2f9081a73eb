// One record per surveyed drive: what scripts, monitoring and the sample
// log are given. Figures are exact byte counts from the filesystem.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/platform.h"

namespace vm {

struct DriveRecord {
    char letter = 0; // 'C', or 0 for a filesystem without a letter
    std::string host; // a fleet's host; empty for this machine's filesystems
    std::string mount, device, fstype;
    std::string label; // UTF-8, empty when none
    std::string uuid;  // empty where unknown
    bool readonly = false;
    Filesystem::Status status = Filesystem::Status::ok;
    std::string error; // the system's text when not ready
    // Meaningful only when ok.
    std::uint64_t size = 0, free = 0, avail = 0, files = 0, files_free = 0;
    // From the sample log: bytes per day, and days until full; empty when
    // there is not enough history (full_in_days also when not filling).
    std::optional<double> growth_per_day;
    std::optional<double> full_in_days;
    bool has_forecast = false; // whether the two fields above were worked out

    bool ok() const { return status == Filesystem::Status::ok; }
    std::string name() const { return host.empty() ? mount : host + ":" + mount; } // "host:/mount" in a fleet
    std::uint64_t used() const { return size - free; }         // as df's Used
    std::uint64_t reserved() const { return free - avail; }    // kept for root
    std::uint64_t in_use() const { return size - avail; }      // what users can no longer fill: what fills up
};

// The mount point's bytes in hex (lower case) when they are not valid
// UTF-8, the text fields then being lossy; empty otherwise.
std::string mount_hex(const std::string& mount);

// "ok", "not ready" or "timeout".
const char* status_text(Filesystem::Status s);

// The record of a surveyed filesystem.
DriveRecord record_of(const Filesystem& fs);
// A record of drive (1 = A:) from the last survey; false when the letter
// stands for nothing or the drive was not asked in this run.
bool describe_record(int drive, DriveRecord& out);
// Records of the drives from first to last that were asked in this run.
std::vector<DriveRecord> records_of_range(int first, int last);

// Milliseconds since 1970 as "2026-12-20T10:00:00Z".
std::string iso_utc(long long unix_ms);

} // namespace vm
