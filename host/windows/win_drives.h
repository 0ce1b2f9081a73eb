// Drive letters as Windows has them: which letters stand for a drive, and
// what one drive answers (type, figures, label, filesystem, UNC path).
#pragma once

#include <cstdint>
#include <string>

#include "base/platform.h"

namespace vm::win {

// Bit d set (1 = A: ... 26 = Z:) for each letter the system maps now.
std::uint32_t logical_drives();
// The highest letter mapped (the design's number of logical drives).
int highest_drive(std::uint32_t drives);

// What a drive answered. Every call in it may block on a drive that is not
// there (an empty reader, a share whose server has gone): it runs on the
// drive's worker.
struct DriveAnswer {
    unsigned type = 0;       // GetDriveTypeW's answer
    std::uint32_t error = 0; // of the free-space query; 0 when it answered
    std::uint64_t size = 0, free = 0, avail = 0;
    std::string fstype, label, device; // UTF-8
    bool readonly = false;
};
DriveAnswer query_drive(int letter);
// Only the type (is A: a diskette drive, or mapped on purpose?).
unsigned drive_type(int letter);

// Whether an error of the free-space query means a drive that is there
// but not ready (the critical error), rather than no drive at all.
bool means_not_ready(std::uint32_t error);

// The record of a drive from its answer; "D:\" as its mount point.
Filesystem filesystem_of(int letter, const DriveAnswer& a);
std::string drive_root(int letter);

} // namespace vm::win
