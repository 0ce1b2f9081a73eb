/*
 * Keeps the letters of a session steady while the mount table under them is replaced, and bounds
 * the figures of a statvfs answer. One of the two init calls fills map_ and present_ and settles
 * in from_setting_ whether refresh may give out letters later. Each refresh takes a newer table
 * and works out present_ again, while map_ keeps the slots of drives that have gone, so that their
 * letters stay taken. Path lookups go through index_, which is valid only for the table now in
 * mounts_.
 */
#include "host/drive_map.h"

#include <algorithm>
#include <limits>

namespace vm::host {

namespace {

bool same_device(const DriveSlot& s, const MountEntry& m) { return s.major == m.major && s.minor == m.minor; }

} // namespace

void DriveLetters::take_table(std::vector<MountEntry> mounts) {
    index_.reset(); // it points into the table it replaces
    mounts_ = std::move(mounts);
    // Built over the member, since the entries it points to must live as long as the index.
    index_.emplace(mounts_);
}

void DriveLetters::init(std::vector<MountEntry> mounts) {
    take_table(std::move(mounts));
    from_setting_ = false;
    map_ = assign_drive_letters(*index_);
    for (int d = 1; d <= 26; ++d) present_[static_cast<std::size_t>(d)] = map_.slots[static_cast<std::size_t>(d)].assigned;
}

void DriveLetters::init_from_setting(const DriveMap& setting_map, std::vector<MountEntry> mounts) {
    take_table(std::move(mounts));
    from_setting_ = true;
    map_ = setting_map;
    // What the mount table knows about the filesystem behind each path.
    for (auto& s : map_.slots) {
        if (!s.assigned) continue;
        // A path that no mount holds keeps the id it came with; with id 0, refresh has nothing to
        // compare and counts the drive as present.
        if (const MountEntry* m = index_->holding(s.path)) {
            s.id = m->id;
            s.source = m->source;
            s.fstype = m->fstype;
            s.major = m->major;
            s.minor = m->minor;
        }
    }
    for (int d = 1; d <= 26; ++d) present_[static_cast<std::size_t>(d)] = map_.slots[static_cast<std::size_t>(d)].assigned;
}

void DriveLetters::refresh(std::vector<MountEntry> mounts) {
    take_table(std::move(mounts));
    if (from_setting_) {
        // A named directory stays the drive while the filesystem that held
        // it at the start still holds it.
        for (int d = 1; d <= 26; ++d) {
            const DriveSlot& s = map_.slots[static_cast<std::size_t>(d)];
            if (!s.assigned) continue;
            const MountEntry* m = index_->holding(s.path);
            // Compared by device, not by mount id: the same device mounted again still counts,
            // while another filesystem now holding the path makes the drive absent.
            present_[static_cast<std::size_t>(d)] = s.id == 0 || (m != nullptr && same_device(s, *m));
        }
        return;
    }
    const DriveMap fresh = assign_drive_letters(*index_);
    std::array<bool, 27> matched{}; // by letter of fresh
    // Every letter starts as gone; only a match below or a newly placed mount brings it back.
    present_.fill(false);
    // The drives of the session that are still there: the same mount, or
    // the same device mounted again at the same place.
    for (int d = 1; d <= 26; ++d) {
        DriveSlot& s = map_.slots[static_cast<std::size_t>(d)];
        if (!s.assigned) continue;
        for (int f = 1; f <= 26; ++f) {
            const DriveSlot& n = fresh.slots[static_cast<std::size_t>(f)];
            // A fresh mount answers for one session letter at most.
            if (!n.assigned || matched[static_cast<std::size_t>(f)]) continue;
            const bool same_mount = s.id != 0 && n.id == s.id;
            const bool again = n.path == s.path && n.major == s.major && n.minor == s.minor;
            if (same_mount || again) {
                // The whole slot is taken over, so a mount with the same id at a new path is
                // followed there, and one mounted again brings its new id.
                s = n;
                matched[static_cast<std::size_t>(f)] = true;
                present_[static_cast<std::size_t>(d)] = true;
                break;
            }
        }
    }
    // New mounts: back under the letter their mount point had, else the
    // next letter never given in this session.
    for (int f = 1; f <= 26; ++f) {
        const DriveSlot& n = fresh.slots[static_cast<std::size_t>(f)];
        if (!n.assigned || matched[static_cast<std::size_t>(f)]) continue;
        // Asked anew for each mount, as present_ grows within this loop: a device placed a moment
        // ago counts as shown too.
        bool device_shown = false;
        for (int d = 1; d <= 26; ++d) {
            const DriveSlot& s = map_.slots[static_cast<std::size_t>(d)];
            device_shown = device_shown || (present_[static_cast<std::size_t>(d)] && s.major == n.major && s.minor == n.minor);
        }
        if (device_shown) continue; // one letter per device
        int letter = 0;
        // An absent drive's letter goes back to its own mount point, whatever device is there now.
        // If D: was /mnt/a and has gone, a new /mnt/b takes E: (when free), and a later mount at
        // /mnt/a gets D: again.
        for (int d = 1; d <= 26 && letter == 0; ++d) {
            const DriveSlot& s = map_.slots[static_cast<std::size_t>(d)];
            if (s.assigned && !present_[static_cast<std::size_t>(d)] && s.path == n.path) letter = d;
        }
        // Starts at 3, so A: and B: are never given to a new mount. Absent drives are still
        // assigned and are passed over.
        for (int d = 3; d <= 26 && letter == 0; ++d) {
            if (!map_.slots[static_cast<std::size_t>(d)].assigned) letter = d;
        }
        // No letter left: the mount gets no drive, and the later ones are still tried, since one
        // may return to its old letter.
        if (letter == 0) continue;
        map_.slots[static_cast<std::size_t>(letter)] = n;
        present_[static_cast<std::size_t>(letter)] = true;
    }
}

bool DriveLetters::present(int drive) const {
    // The range is tested first, as it guards both array lookups.
    return drive >= 1 && drive <= 26 && map_.slots[static_cast<std::size_t>(drive)].assigned &&
           present_[static_cast<std::size_t>(drive)];
}

DriveQuery DriveLetters::query(int drive) const {
    // slot() does not check the range, so drive must be a valid index here.
    const DriveSlot& s = slot(drive);
    DriveQuery q;
    q.drive = drive;
    q.path = s.path;
    // Without a mount id the device numbers are not known, and the query keeps its defaults for
    // them.
    if (s.id != 0) {
        q.major = s.major;
        q.minor = s.minor;
    }
    return q;
}

std::string DriveLetters::mount_of(const std::string& path) const {
    const MountEntry* m = index_ ? index_->holding(path) : nullptr;
    return m != nullptr ? m->mount_point : std::string("/");
}

std::uint64_t saturating_product(std::uint64_t a, std::uint64_t b) {
    std::uint64_t r = 0;
    return __builtin_mul_overflow(a, b, &r) ? std::numeric_limits<std::uint64_t>::max() : r;
}

CheckedFigures check_figures(const StatfsAnswer& a) {
    CheckedFigures c;
    c.blocks = a.blocks;
    // Clamped in this order, so avail <= free <= size holds: blocks 100, bfree 120 and bavail 110
    // all become 100.
    c.bfree = std::min(a.bfree, a.blocks);
    c.bavail = std::min(a.bavail, c.bfree);
    // Multiplied after the clamping; saturation keeps the order. 2^52 blocks of 4096 bytes would
    // be 2^64, one too many, and give the largest value.
    c.size = saturating_product(c.blocks, a.frsize);
    c.free = saturating_product(c.bfree, a.frsize);
    c.avail = saturating_product(c.bavail, a.frsize);
    return c;
}

} // namespace vm::host
