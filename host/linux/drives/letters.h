// The drive letters of a session over a mount table that changes: read
// afresh at every survey, a drive keeps its letter for the whole session
// (by the filesystem's identity: device, root and mount point), a new
// filesystem takes the next free letter or goes without one, and a mount
// that has gone is absent (never the directory that its unmounting
// uncovered).
#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include "host/linux/drives/mounts.h"

namespace vm::host {

class DriveLetters {
public:
    // Letters from the mount table, or exactly those of VOLMETER_DRIVES
    // (setting_map; its paths are checked by the caller).
    // uid: the user, whose view decides what can be read (closed_to).
    void init(std::vector<MountEntry> mounts, unsigned uid);
    void init_from_setting(const DriveMap& setting_map, std::vector<MountEntry> mounts);
    // The mount table as it is now.
    void refresh(std::vector<MountEntry> mounts);

    // Whether the letter stands for a filesystem that is there now.
    bool present(int drive) const;
    const DriveSlot& slot(int drive) const { return map_.slots[static_cast<std::size_t>(drive)]; }
    const DriveMap& map() const { return map_; }
    // The drive holding an absolute path (see drive_holding).
    int drive_of(std::string_view path) const { return index_ ? drive_holding(map_, *index_, path) : 0; }
    // The mount point of the filesystem that holds path ("/" when unknown).
    std::string mount_of(const std::string& path) const;
    // Whether the letters are those VOLMETER_DRIVES names.
    bool from_setting() const { return from_setting_; }
    // The mount table as last read.
    const MountIndex& index() const { return *index_; }
    // The filesystem of the mount with this id, as a slot: a lettered
    // drive's (drive set), one without a letter, or one that does not
    // count as a drive (a tmpfs at /tmp); false for an unknown id.
    bool filesystem_of_mount(unsigned mount_id, const std::string& real_path, DriveSlot& out, int& drive) const;
    // The filesystem mounted at that mount point as "major:minor root mount
    // point" (escaped as the mount table does), "" when none is.
    std::string identity_of(const std::string& mount_point) const;

private:
    DriveMap map_;
    std::array<bool, 27> present_{};
    bool from_setting_ = false;
    unsigned uid_ = 0;
    void take_table(std::vector<MountEntry> mounts);
    std::vector<MountEntry> mounts_;
    std::optional<MountIndex> index_; // of mounts_
};

} // namespace vm::host
