#include "host/linux/drives/mounts.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <utility>

namespace vm::host {

int DriveMap::highest() const {
    for (int d = 26; d >= 1; --d) {
        if (slots[static_cast<std::size_t>(d)].assigned) return d;
    }
    return 0;
}

std::string unescape_mount_field(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        const char c = field[i];
        if (c == '\\' && i + 3 < field.size()) {
            const char a = field[i + 1], b = field[i + 2], e = field[i + 3];
            if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && e >= '0' && e <= '7') {
                out.push_back(static_cast<char>((a - '0') * 64 + (b - '0') * 8 + (e - '0')));
                i += 3;
                continue;
            }
        }
        out.push_back(c);
    }
    return out;
}

namespace {

// Into fields, whose room is kept from line to line.
void split_blanks(std::string_view line, std::vector<std::string_view>& fields) {
    fields.clear();
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i >= line.size()) break;
        std::size_t j = i;
        while (j < line.size() && line[j] != ' ' && line[j] != '\t') ++j;
        fields.push_back(line.substr(i, j - i));
        i = j;
    }
}

bool parse_unsigned(std::string_view s, unsigned& out) {
    if (s.empty()) return false;
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc{} && p == s.data() + s.size();
}

std::optional<MountEntry> parse_line(std::string_view line, std::vector<std::string_view>& f) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    split_blanks(line, f);
    // id parent major:minor root mount-point options [optional...] - type source super-options
    if (f.size() < 9) return std::nullopt;
    MountEntry e;
    if (!parse_unsigned(f[0], e.id) || !parse_unsigned(f[1], e.parent)) return std::nullopt;
    const auto colon = f[2].find(':');
    if (colon == std::string_view::npos || !parse_unsigned(f[2].substr(0, colon), e.major) ||
        !parse_unsigned(f[2].substr(colon + 1), e.minor)) {
        return std::nullopt;
    }
    std::size_t sep = 6;
    while (sep < f.size() && f[sep] != "-") ++sep;
    if (sep + 2 >= f.size()) return std::nullopt;
    e.root = unescape_mount_field(f[3]);
    e.mount_point = unescape_mount_field(f[4]);
    e.fstype = unescape_mount_field(f[sep + 1]);
    e.source = unescape_mount_field(f[sep + 2]);
    if (e.mount_point.empty() || e.mount_point[0] != '/') return std::nullopt;
    return e;
}

} // namespace

std::optional<MountEntry> parse_mountinfo_line(std::string_view line) {
    std::vector<std::string_view> fields;
    return parse_line(line, fields);
}

std::vector<MountEntry> parse_mountinfo(std::string_view text) {
    std::vector<MountEntry> out;
    out.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
    std::vector<std::string_view> fields;
    fields.reserve(16);
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t j = text.find('\n', i);
        if (j == std::string_view::npos) j = text.size();
        if (auto e = parse_line(text.substr(i, j - i), fields)) out.push_back(std::move(*e));
        i = j + 1;
    }
    return out;
}

bool path_is_under(std::string_view path, std::string_view base) {
    while (base.size() > 1 && base.back() == '/') base.remove_suffix(1); // "//" is the root too
    if (base == "/") return !path.empty() && path[0] == '/';
    if (path.substr(0, base.size()) != base) return false;
    return path.size() == base.size() || path[base.size()] == '/';
}

bool is_real_filesystem(std::string_view fstype, std::string_view mount_point) {
    // What df hides, or groups as special: kernel interfaces, memory and
    // image filesystems, and automounter points (querying one mounts it).
    static constexpr std::string_view pseudo[] = {
        "autofs",      "proc",      "sysfs",       "devtmpfs",   "devpts",      "cgroup",     "cgroup2",
        "overlay",     "squashfs",  "securityfs",  "pstore",     "efivarfs",    "bpf",        "debugfs",
        "tracefs",     "configfs",  "fusectl",     "hugetlbfs",  "mqueue",      "rpc_pipefs", "binfmt_misc",
        "nsfs",        "ramfs",     "selinuxfs",   "nfsd",       "sunrpc",      "devfs",      "kernfs",
        "ignore",      "none",      "rootfs",      "cpuset",     "smackfs",     "apparmorfs", "zonefs",
        "fuse.portal", "fuse.gvfsd-fuse", "fuse.lxcfs", "fuse.snapfuse", "fuse.squashfuse", "fuse.xdg-document-portal",
        "erofs",       "subfs",     "usbfs",       "openpromfs", "xenfs",
    };
    for (const auto p : pseudo) {
        if (fstype == p) return false;
    }
    if (fstype == "tmpfs") {
        return path_is_under(mount_point, "/mnt") || path_is_under(mount_point, "/media") ||
               path_is_under(mount_point, "/home");
    }
    return !fstype.empty();
}

namespace {

DriveSlot slot_of(const MountEntry& m) {
    DriveSlot s;
    s.assigned = true;
    s.id = m.id;
    s.path = m.mount_point;
    s.source = m.source;
    s.fstype = m.fstype;
    s.major = m.major;
    s.minor = m.minor;
    return s;
}

// A mount point as a key: without trailing separators, "/" kept.
std::string_view mount_key(std::string_view p) {
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    return p;
}

// path itself, then each directory above it up to "/"; false after "/".
bool next_shorter(std::string_view& p) {
    if (p.empty() || p == "/") return false;
    const auto cut = p.rfind('/');
    if (cut == std::string_view::npos) return false;
    p = cut == 0 ? std::string_view("/") : p.substr(0, cut);
    return true;
}

} // namespace

// A mount is hidden by any mount listed after it on the same or an
// enclosing mount point that is not one of its ancestors: only the topmost
// one answers at that path. The mounts on each point are looked up by the
// point, so the work grows with the table, not with its square.
MountIndex::MountIndex(const std::vector<MountEntry>& mounts) {
    std::unordered_map<unsigned, const MountEntry*> by_id;
    std::unordered_map<std::string_view, std::vector<std::size_t>> on_point;
    by_id.reserve(mounts.size());
    on_point.reserve(mounts.size());
    for (std::size_t i = 0; i < mounts.size(); ++i) {
        by_id[mounts[i].id] = &mounts[i];
        on_point[mount_key(mounts[i].mount_point)].push_back(i);
    }
    std::vector<unsigned> ancestors;
    for (std::size_t i = 0; i < mounts.size(); ++i) {
        const MountEntry& m = mounts[i];
        ancestors.clear();
        for (const MountEntry* cur = &m; ancestors.size() <= mounts.size();) {
            if (std::find(ancestors.begin(), ancestors.end(), cur->parent) != ancestors.end()) break; // a loop
            ancestors.push_back(cur->parent);
            const auto it = by_id.find(cur->parent);
            if (it == by_id.end() || it->second == cur) break;
            cur = it->second;
        }
        bool hidden = false;
        std::string_view p = mount_key(m.mount_point);
        do {
            const auto it = on_point.find(p);
            if (it == on_point.end()) continue;
            for (auto j = std::upper_bound(it->second.begin(), it->second.end(), i); j != it->second.end() && !hidden; ++j) {
                hidden = std::find(ancestors.begin(), ancestors.end(), mounts[*j].id) == ancestors.end();
            }
        } while (!hidden && next_shorter(p));
        if (hidden) continue;
        visible_.push_back(&m);
        by_point_[mount_key(m.mount_point)] = &m; // the latest on a point
    }
}

const MountEntry* MountIndex::holding(std::string_view path) const {
    std::string_view p = path;
    do {
        if (const auto it = by_point_.find(p); it != by_point_.end()) return it->second;
    } while (next_shorter(p));
    return nullptr;
}

const MountEntry* mount_holding(const std::vector<MountEntry>& mounts, std::string_view path) {
    return MountIndex(mounts).holding(path);
}

DriveMap assign_drive_letters(const std::vector<MountEntry>& mounts) { return assign_drive_letters(MountIndex(mounts)); }

DriveMap assign_drive_letters(const MountIndex& index) {
    DriveMap map;
    const auto& visible = index.visible();
    const MountEntry* root = nullptr;
    for (const auto* m : visible) {
        if (m->mount_point == "/") root = m;
    }
    // One mount per device: the shortest mount point, the first on a tie.
    std::map<std::pair<unsigned, unsigned>, const MountEntry*> by_device;
    for (const auto* m : visible) {
        if (!is_real_filesystem(m->fstype, m->mount_point)) continue;
        const auto key = std::make_pair(m->major, m->minor);
        auto it = by_device.find(key);
        if (it == by_device.end()) {
            by_device.emplace(key, m);
        } else if (m->mount_point.size() < it->second->mount_point.size()) {
            it->second = m;
        }
    }
    std::vector<const MountEntry*> others;
    for (const auto& [key, m] : by_device) {
        if (root != nullptr && key == std::make_pair(root->major, root->minor)) continue;
        others.push_back(m);
    }
    std::sort(others.begin(), others.end(),
              [](const MountEntry* a, const MountEntry* b) { return a->mount_point < b->mount_point; });
    int d = 3;
    if (root != nullptr) map.slots[static_cast<std::size_t>(d++)] = slot_of(*root);
    for (const auto* m : others) {
        if (d > 26) break;
        map.slots[static_cast<std::size_t>(d++)] = slot_of(*m);
    }
    return map;
}

bool parse_drives_setting(std::string_view value, DriveMap& map, std::string& error) {
    map = DriveMap{};
    std::size_t i = 0;
    bool any = false;
    while (i <= value.size()) {
        std::size_t j = value.find(';', i);
        if (j == std::string_view::npos) j = value.size();
        const std::string_view entry = value.substr(i, j - i);
        i = j + 1;
        if (entry.empty()) {
            if (j >= value.size()) break;
            continue; // "C=/;;D=/home" and a trailing ";" are harmless
        }
        const auto fail = [&](std::string_view why) {
            error = "VOLMETER_DRIVES: malformed entry \"" + std::string(entry) + "\": " + std::string(why) +
                    " (expected LETTER=PATH entries separated by ';', e.g. C=/;D=/home)";
            map = DriveMap{};
            return false;
        };
        if (entry.size() < 3 || entry[1] != '=') return fail("not LETTER=PATH");
        const char letter = entry[0];
        int d = 0;
        if (letter >= 'A' && letter <= 'Z') d = letter - 'A' + 1;
        else if (letter >= 'a' && letter <= 'z') d = letter - 'a' + 1;
        else return fail("the drive is not a letter A to Z");
        const std::string_view path = entry.substr(2);
        if (path[0] != '/') return fail("the path is not absolute");
        DriveSlot& s = map.slots[static_cast<std::size_t>(d)];
        if (s.assigned) return fail("the letter is given twice");
        s.assigned = true;
        s.path = std::string(path);
        while (s.path.size() > 1 && s.path.back() == '/') s.path.pop_back();
        any = true;
        if (j >= value.size()) break;
    }
    if (!any) {
        error = "VOLMETER_DRIVES: no drives given (expected LETTER=PATH entries separated by ';', e.g. C=/;D=/home)";
        return false;
    }
    return true;
}

int drive_holding(const DriveMap& map, const std::vector<MountEntry>& mounts, std::string_view path) {
    return drive_holding(map, MountIndex(mounts), path);
}

int drive_holding(const DriveMap& map, const MountIndex& index, std::string_view path) {
    const MountEntry* holder = index.holding(path);
    int best = 0, best_any = 0, first_same = 0;
    for (int d = 1; d <= 26; ++d) {
        const DriveSlot& s = map.slots[static_cast<std::size_t>(d)];
        if (!s.assigned) continue;
        const bool same = holder != nullptr && s.major == holder->major && s.minor == holder->minor;
        if (same && first_same == 0) first_same = d;
        if (!path_is_under(path, s.path)) continue;
        const auto longer = [&](int cur) {
            return cur == 0 || s.path.size() > map.slots[static_cast<std::size_t>(cur)].path.size();
        };
        if (longer(best_any)) best_any = d;
        if (same && longer(best)) best = d;
    }
    if (best != 0) return best;
    if (first_same != 0) return first_same;
    return best_any;
}

} // namespace vm::host
