// The drive letters of a session over a mount table that changes: read
// afresh at every survey, a drive keeps its letter for the whole session,
// a new mount takes the next free letter, and a mount that has gone is
// absent (never the directory that its unmounting uncovered). Also the
// sanity of what statvfs answers.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include "host/mounts.h"
#include "host/survey_batch.h"

namespace vm::host {

class DriveLetters {
public:
    // Letters from the mount table, or exactly those of VOLMETER_DRIVES
    // (setting_map; its paths are checked by the caller).
    void init(std::vector<MountEntry> mounts);
    void init_from_setting(const DriveMap& setting_map, std::vector<MountEntry> mounts);
    // The mount table as it is now.
    void refresh(std::vector<MountEntry> mounts);

    // Whether the letter stands for a filesystem that is there now.
    bool present(int drive) const;
    const DriveSlot& slot(int drive) const { return map_.slots[static_cast<std::size_t>(drive)]; }
    const DriveMap& map() const { return map_; }
    const std::vector<MountEntry>& mounts() const { return mounts_; }
    // The drive holding an absolute path (see drive_holding).
    int drive_of(std::string_view path) const { return index_ ? drive_holding(map_, *index_, path) : 0; }
    // The query of a present drive.
    DriveQuery query(int drive) const;
    // The mount point of the filesystem that holds path ("/" when unknown).
    std::string mount_of(const std::string& path) const;

private:
    DriveMap map_;
    std::array<bool, 27> present_{};
    bool from_setting_ = false;
    void take_table(std::vector<MountEntry> mounts);
    std::vector<MountEntry> mounts_;
    std::optional<MountIndex> index_; // of mounts_
};

// The figures of a statvfs answer that can be believed: free and available
// never above the total, byte counts saturated instead of wrapped.
struct CheckedFigures {
    std::uint64_t size = 0, free = 0, avail = 0;
    std::uint64_t blocks = 0, bfree = 0, bavail = 0; // clamped counts
};
CheckedFigures check_figures(const StatfsAnswer& a);

// a * b, or the largest value where that does not fit.
std::uint64_t saturating_product(std::uint64_t a, std::uint64_t b);

} // namespace vm::host
