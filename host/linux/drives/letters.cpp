#include "host/linux/drives/letters.h"

#include <algorithm>

namespace vm::host {

namespace {

bool same_device(const DriveSlot& s, const MountEntry& m) { return s.major == m.major && s.minor == m.minor; }

} // namespace

void DriveLetters::take_table(std::vector<MountEntry> mounts) {
    index_.reset(); // it points into the table it replaces
    mounts_ = std::move(mounts);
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
            present_[static_cast<std::size_t>(d)] = s.id == 0 || (m != nullptr && same_device(s, *m));
        }
        return;
    }
    const DriveMap fresh = assign_drive_letters(*index_);
    std::array<bool, 27> matched{}; // by letter of fresh
    present_.fill(false);
    // The drives of the session that are still there: the same mount, or
    // the same device mounted again at the same place.
    for (int d = 1; d <= 26; ++d) {
        DriveSlot& s = map_.slots[static_cast<std::size_t>(d)];
        if (!s.assigned) continue;
        for (int f = 1; f <= 26; ++f) {
            const DriveSlot& n = fresh.slots[static_cast<std::size_t>(f)];
            if (!n.assigned || matched[static_cast<std::size_t>(f)]) continue;
            const bool same_mount = s.id != 0 && n.id == s.id;
            const bool again = n.path == s.path && n.major == s.major && n.minor == s.minor;
            if (same_mount || again) {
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
        bool device_shown = false;
        for (int d = 1; d <= 26; ++d) {
            const DriveSlot& s = map_.slots[static_cast<std::size_t>(d)];
            device_shown = device_shown || (present_[static_cast<std::size_t>(d)] && s.major == n.major && s.minor == n.minor);
        }
        if (device_shown) continue; // one letter per device
        int letter = 0;
        for (int d = 1; d <= 26 && letter == 0; ++d) {
            const DriveSlot& s = map_.slots[static_cast<std::size_t>(d)];
            if (s.assigned && !present_[static_cast<std::size_t>(d)] && s.path == n.path) letter = d;
        }
        for (int d = 3; d <= 26 && letter == 0; ++d) {
            if (!map_.slots[static_cast<std::size_t>(d)].assigned) letter = d;
        }
        if (letter == 0) continue;
        map_.slots[static_cast<std::size_t>(letter)] = n;
        present_[static_cast<std::size_t>(letter)] = true;
    }
}

bool DriveLetters::present(int drive) const {
    return drive >= 1 && drive <= 26 && map_.slots[static_cast<std::size_t>(drive)].assigned &&
           present_[static_cast<std::size_t>(drive)];
}

void DriveLetters::expected_device(int drive, unsigned& major, unsigned& minor) const {
    const DriveSlot& s = slot(drive);
    major = s.id != 0 ? s.major : 0;
    minor = s.id != 0 ? s.minor : 0;
}

std::string DriveLetters::mount_of(const std::string& path) const {
    const MountEntry* m = index_ ? index_->holding(path) : nullptr;
    return m != nullptr ? m->mount_point : std::string("/");
}

std::string DriveLetters::identity_of(const std::string& mount_point) const {
    const MountEntry* m = index_ ? index_->holding(mount_point) : nullptr;
    if (m == nullptr || m->mount_point != mount_point) return {};
    const auto escaped = [](const std::string& t) {
        std::string out;
        for (const char c : t) {
            if (c == ' ' || c == '\t' || c == '\n' || c == '\\') {
                const auto u = static_cast<unsigned char>(c);
                out += '\\';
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
