/*
 * Reconciles the letters already given with each new reading of the mount table. init or
 * init_from_setting comes first and fills map_ and present_; later refresh calls swap the table in
 * through take_table and match the old slots against it. A filesystem that has gone keeps its slot
 * in map_ and only loses its present_ flag, which lets its letter be given back when it returns.
 * The lookups at the end answer from the same map_, present_ and index_.
 */
#include "host/linux/drives/letters.h"

#include <algorithm>
#include <string>

namespace vm::host {

void DriveLetters::take_table(std::vector<MountEntry> mounts) {
    index_.reset(); // it points into the table it replaces
    mounts_ = std::move(mounts);
    // The index keeps pointers to the entries of mounts_, so it is built after the move, and
    // mounts_ must not change while it stands.
    index_.emplace(mounts_);
}

void DriveLetters::init(std::vector<MountEntry> mounts, unsigned uid) {
    take_table(std::move(mounts));
    from_setting_ = false;
    uid_ = uid;
    map_ = assign_drive_letters(*index_, uid_);
    for (int d = 1; d <= 26; ++d) present_[static_cast<std::size_t>(d)] = map_.slots[static_cast<std::size_t>(d)].assigned;
}

void DriveLetters::init_from_setting(const DriveMap& setting_map, std::vector<MountEntry> mounts) {
    take_table(std::move(mounts));
    from_setting_ = true;
    map_ = setting_map;
    // What the mount table knows about the filesystem behind each path.
    for (auto& s : map_.slots) {
        if (!s.assigned) continue;
        // The slot keeps the path of the setting even where the mount lies above it: /home/x on a
        // mount at /home stays /home/x, with the id and device of /home. refresh compares that
        // device later.
        if (const MountEntry* m = index_->holding(s.path)) {
            s.id = m->id;
            s.source = m->source;
            s.fstype = m->fstype;
            s.root = m->root;
            s.major = m->major;
            s.minor = m->minor;
            s.readonly = m->readonly;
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
            DriveSlot& s = map_.slots[static_cast<std::size_t>(d)];
            if (!s.assigned) continue;
            const MountEntry* m = index_->holding(s.path);
            const bool same = m != nullptr && m->major == s.major && m->minor == s.minor;
            // parse_mountinfo drops entries with id 0, so a slot with that id has no mount to
            // compare with and counts as present. Otherwise the device decides and not the id,
            // since mounting again brings a new id.
            present_[static_cast<std::size_t>(d)] = s.id == 0 || same;
            if (same) s.id = m->id;
        }
        return;
    }
    // Only the list of filesystems is taken from fresh, not its letters. Say the session has C: /,
    // D: /data and E: /mnt/usb, then the last goes and /backup comes: fresh has /backup at D: and
    // /data at E:, but /data is matched back to D:, E: turns absent and /backup gets F:.
    const DriveMap fresh = assign_drive_letters(*index_, uid_);
    std::vector<const DriveSlot*> found; // every filesystem of the table, in letter order
    for (int f = 1; f <= 26; ++f) {
        if (fresh.slots[static_cast<std::size_t>(f)].assigned) found.push_back(&fresh.slots[static_cast<std::size_t>(f)]);
    }
    for (const DriveSlot& n : fresh.unlettered) found.push_back(&n);
    std::vector<bool> placed(found.size(), false);
    present_.fill(false);
    // The drives of the session that are still there keep their letters:
    // the same filesystem at the same place.
    for (int d = 1; d <= 26; ++d) {
        DriveSlot& s = map_.slots[static_cast<std::size_t>(d)];
        if (!s.assigned) continue;
        for (std::size_t k = 0; k < found.size(); ++k) {
            if (placed[k] || !same_filesystem(s, *found[k])) continue;
            s = *found[k];
            placed[k] = true;
            present_[static_cast<std::size_t>(d)] = true;
            break;
        }
    }
    // New ones: back under the letter their mount point had, else the next
    // letter never given in this session, else one whose drive has gone;
    // without a letter when none is left.
    map_.unlettered.clear();
    for (std::size_t k = 0; k < found.size(); ++k) {
        if (placed[k]) continue;
        const DriveSlot& n = *found[k];
        int letter = 0;
        for (int d = 1; d <= 26 && letter == 0; ++d) {
            const DriveSlot& s = map_.slots[static_cast<std::size_t>(d)];
            if (s.assigned && !present_[static_cast<std::size_t>(d)] && s.path == n.path) letter = d;
        }
        // From 3 on, as in assign_drive_letters, so A: and B: are not handed out here.
        for (int d = 3; d <= 26 && letter == 0; ++d) {
            if (!map_.slots[static_cast<std::size_t>(d)].assigned) letter = d;
        }
        for (int d = 3; d <= 26 && letter == 0; ++d) {
            if (!present_[static_cast<std::size_t>(d)]) letter = d;
        }
        if (letter == 0) {
            map_.unlettered.push_back(n);
            continue;
        }
        map_.slots[static_cast<std::size_t>(letter)] = n;
        // Marked at once, so that the next new filesystem cannot be given the same letter.
        present_[static_cast<std::size_t>(letter)] = true;
    }
    std::sort(map_.unlettered.begin(), map_.unlettered.end(),
              [](const DriveSlot& a, const DriveSlot& b) { return a.path < b.path; });
}

bool DriveLetters::present(int drive) const {
    return drive >= 1 && drive <= 26 && map_.slots[static_cast<std::size_t>(drive)].assigned &&
           present_[static_cast<std::size_t>(drive)];
}

bool DriveLetters::filesystem_of_mount(unsigned mount_id, const std::string& real_path, DriveSlot& out, int& drive) const {
    drive = 0;
    const MountEntry* m = index_ ? index_->by_id(mount_id) : nullptr;
    if (m == nullptr) return false;
    if (from_setting_) {
        // The folders named are the drives: the longest that holds the path.
        drive = drive_holding(map_, *index_, real_path);
        if (drive != 0 && present(drive)) {
            out = slot(drive);
            return true;
        }
        // drive_holding looks at assigned slots without asking present_, so it may have found a
        // letter that is absent now; the caller gets 0 instead.
        drive = 0;
        out = slot_of(index_->naming(*m));
        return true;
    }
    const MountEntry& named = index_->naming(*m);
    for (int d = 1; d <= 26; ++d) {
        const DriveSlot& s = slot(d);
        // The device alone is compared, so a path reached through a second mount of a filesystem
        // still finds the drive of the first.
        if (present(d) && s.major == named.major && s.minor == named.minor) {
            drive = d;
            out = s;
            return true;
        }
    }
    for (const DriveSlot& s : map_.unlettered) {
        if (s.major == named.major && s.minor == named.minor) {
            out = s;
            return true;
        }
    }
    out = slot_of(named);
    return true;
}

std::string DriveLetters::mount_of(const std::string& path) const {
    const MountEntry* m = index_ ? index_->holding(path) : nullptr;
    return m != nullptr ? m->mount_point : std::string("/");
}

std::string DriveLetters::identity_of(const std::string& mount_point) const {
    const MountEntry* m = index_ ? index_->holding(mount_point) : nullptr;
    // holding falls back to the directories above, so for a plain directory it gives the enclosing
    // mount; only an exact match is a filesystem mounted here.
    if (m == nullptr || m->mount_point != mount_point) return {};
    const auto escaped = [](const std::string& t) {
        std::string out;
        for (const char c : t) {
            if (c == ' ' || c == '\t' || c == '\n' || c == '\\') {
                const auto u = static_cast<unsigned char>(c);
                out += '\\';
                // Three octal digits from the top bits down: a space, 32, becomes \040, and a
                // backslash, 92, becomes \134.
                out += static_cast<char>('0' + (u >> 6));
                out += static_cast<char>('0' + ((u >> 3) & 7));
                out += static_cast<char>('0' + (u & 7));
            } else {
                out += c;
            }
        }
        return out;
    };
    return std::to_string(m->major) + ":" + std::to_string(m->minor) + " " + escaped(m->root) + " " + escaped(m->mount_point);
}

} // namespace vm::host
