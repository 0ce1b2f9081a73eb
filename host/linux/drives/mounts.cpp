/*
 * Reads mountinfo text into entries, finds out which mounts can be reached, and gives those that
 * count as drives their letters. parse_mountinfo makes the entries, and a MountIndex over them
 * drops hidden mounts and picks one naming mount per device. assign_drive_letters builds the
 * letters from that index, while parse_drives_setting builds them from a setting without looking
 * at the mounts. drive_holding then goes from a path back to a letter, using both a map and an
 * index. An index points into the vector it was made from, so that vector has to outlive it
 * unchanged.
 */
#include "host/linux/drives/mounts.h"

#include <libmount.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <utility>

namespace vm::host {

bool same_filesystem(const DriveSlot& a, const DriveSlot& b) {
    // The device alone would not do: one device can be mounted at several places, or with
    // different roots. The mount id is left out because it changes when the filesystem is mounted
    // again.
    return a.major == b.major && a.minor == b.minor && a.root == b.root && a.path == b.path;
}

int DriveMap::highest() const {
    // Counts down because letters may have gaps: with only C: and F: assigned the answer is 6, not
    // 2.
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
        // A backslash needs three octal digits after it, the first at most 3 so that the value
        // fits a byte: \040 gives 0*64 + 4*8 + 0 = 32, a space. A backslash followed by anything
        // else, or too near the end, is copied as it stands.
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

// Looks for the two ids that begin a mountinfo line, such as "36 25 ". It stops after the second
// number, so the caller can pass all the remaining text and not just one line.
bool starts_with_number_pair(std::string_view line) {
    std::size_t i = 0;
    const auto digits = [&] {
        const std::size_t from = i;
        while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
        return i > from;
    };
    if (!digits() || i >= line.size() || line[i] != ' ') return false;
    ++i;
    return digits();
}

// "ro" as the first of a comma-separated list (the kernel puts "ro" or
// "rw" first in both of its option fields).
bool read_only_options(const char* options) {
    // The character after "ro" is checked too, so that a longer option such as "rootcontext=" is
    // not taken for it.
    return options != nullptr && options[0] == 'r' && options[1] == 'o' && (options[2] == '\0' || options[2] == ',');
}

std::string text_of(const char* s) { return s != nullptr ? s : ""; }

} // namespace

std::vector<MountEntry> parse_mountinfo(std::string_view text) {
    std::vector<MountEntry> out;
    // libmount guesses the table's format from its first line: where that
    // is not a mountinfo line (never so in the kernel's), start after it.
    std::size_t from = 0;
    while (from < text.size() && !starts_with_number_pair(text.substr(from))) {
        const std::size_t nl = text.find('\n', from);
        from = nl == std::string_view::npos ? text.size() : nl + 1;
    }
    text.remove_prefix(from);
    // Nothing that looks like a mountinfo line is an empty table, not an error, and the stream is
    // never opened on an empty buffer.
    if (text.empty()) return out;
    std::string copy(text); // fmemopen wants room it may write to
    FILE* f = fmemopen(copy.data(), copy.size(), "r");
    if (f == nullptr) return out;
    libmnt_table* table = mnt_new_table();
    if (table == nullptr) {
        std::fclose(f);
        return out;
    }
    // The name is for libmount's messages; an absolute one of /proc keeps
    // it from resolving a name in the current directory.
    mnt_table_parse_stream(table, f, "/proc/self/mountinfo");
    std::fclose(f);
    out.reserve(static_cast<std::size_t>(mnt_table_get_nents(table)));
    libmnt_iter* it = mnt_new_iter(MNT_ITER_FORWARD);
    libmnt_fs* fs = nullptr;
    while (it != nullptr && mnt_table_next_fs(table, it, &fs) == 0) {
        MountEntry e;
        const int id = mnt_fs_get_id(fs), parent = mnt_fs_get_parent_id(fs);
        const char* target = mnt_fs_get_target(fs);
        const char* type = mnt_fs_get_fstype(fs);
        // Entries without a usable id, an absolute mount point or a type are passed over. The rest
        // of the code relies on this: ids are above 0, and mount points begin with a slash.
        if (id <= 0 || parent < 0 || target == nullptr || target[0] != '/' || type == nullptr) continue;
        e.id = static_cast<unsigned>(id);
        e.parent = static_cast<unsigned>(parent);
        const dev_t dev = mnt_fs_get_devno(fs);
        // major and minor are also macros of sys/sysmacros.h; they expand only before a
        // parenthesis, so the members of the same names are left alone.
        e.major = major(dev);
        e.minor = minor(dev);
        e.root = text_of(mnt_fs_get_root(fs));
        // The strings belong to libmount's table, so they are copied into the entry before the
        // table is released below.
        e.mount_point = target;
        e.fstype = type;
        e.source = text_of(mnt_fs_get_source(fs));
        e.super_options = text_of(mnt_fs_get_fs_options(fs));
        // Either list can make it read-only: the options of this mount, or those of the filesystem
        // itself.
        e.readonly = read_only_options(mnt_fs_get_vfs_options(fs)) || read_only_options(mnt_fs_get_fs_options(fs));
        out.push_back(std::move(e));
    }
    mnt_free_iter(it);
    mnt_unref_table(table);
    return out;
}

// Only the first line of the text counts; a line that gives no entry yields nullopt.
std::optional<MountEntry> parse_mountinfo_line(std::string_view line) {
    if (line.find('\n') != std::string_view::npos) line = line.substr(0, line.find('\n'));
    std::vector<MountEntry> one = parse_mountinfo(line);
    if (one.size() != 1) return std::nullopt;
    return std::move(one.front());
}

bool path_is_under(std::string_view path, std::string_view base) {
    while (base.size() > 1 && base.back() == '/') base.remove_suffix(1); // "//" is the root too
    // The root needs its own case, because the test at the end expects a separator right after
    // base: for "/home" that would be the "h".
    if (base == "/") return !path.empty() && path[0] == '/';
    if (path.substr(0, base.size()) != base) return false;
    // The match must end at a whole name: /home/x is under /home, /homes is not.
    return path.size() == base.size() || path[base.size()] == '/';
}

bool is_real_filesystem(std::string_view fstype, std::string_view mount_point) {
    if (fstype.empty()) return false;
    // Images and RAM disks where a user mounts one on purpose; elsewhere
    // (a snap's squashfs, /run, /tmp) they are the system's.
    if (fstype == "tmpfs" || fstype == "squashfs" || fstype == "erofs") {
        return path_is_under(mount_point, "/mnt") || path_is_under(mount_point, "/media") ||
               path_is_under(mount_point, "/home");
    }
    // Kernel interfaces newer than libmount's list, and the desktop's
    // document portal, which df hides too.
    static constexpr std::string_view also_pseudo[] = {"pidfs", "fuse.portal"};
    for (const auto p : also_pseudo) {
        if (fstype == p) return false;
    }
    const std::string type(fstype);
    // What is left is decided by libmount's own list of pseudo filesystems, which takes a C
    // string, hence the copy above.
    return mnt_fstype_is_pseudofs(type.c_str()) == 0;
}

// A FUSE mount is readable only by the user who mounted it unless allow_other is given. With
// "rw,user_id=1000" and uid 0 the answer is true, so root is kept out as well; adding allow_other
// makes it false. Without a readable user_id the mount counts as open.
bool closed_to(const MountEntry& m, unsigned uid) {
    if (m.fstype != "fuse" && m.fstype != "fuseblk" && !m.fstype.starts_with("fuse.")) return false;
    unsigned owner = 0;
    bool known = false, allow_other = false;
    std::string_view rest = m.super_options;
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        const std::string_view option = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
        if (option == "allow_other") allow_other = true;
        if (option.starts_with("user_id=")) {
            owner = 0;
            known = option.size() > 8;
            for (const char c : option.substr(8)) {
                if (c < '0' || c > '9') known = false;
                else owner = owner * 10 + static_cast<unsigned>(c - '0');
            }
        }
    }
    return known && !allow_other && owner != uid;
}

DriveSlot slot_of(const MountEntry& m) {
    DriveSlot s;
    s.assigned = true;
    s.id = m.id;
    s.path = m.mount_point;
    s.source = m.source;
    s.fstype = m.fstype;
    s.root = m.root;
    s.major = m.major;
    s.minor = m.minor;
    s.readonly = m.readonly;
    return s;
}

namespace {

// The major number fills the upper 32 bits, so 8:1 and 1:8 give different keys.
unsigned long long device_key(const MountEntry& m) { return (static_cast<unsigned long long>(m.major) << 32) | m.minor; }

// Which of two mounts of one filesystem names it: the one of its root,
// then the shorter mount point, then the first in the table.
bool names_better(const MountEntry& a, const MountEntry& b) {
    const bool a_root = a.root == "/", b_root = b.root == "/";
    if (a_root != b_root) return a_root;
    // Strictly shorter: on equal lengths the answer is false and the constructor keeps the mount
    // it met first.
    return a.mount_point.size() < b.mount_point.size();
}

// A mount point as a key: without trailing separators, "/" kept.
std::string_view mount_key(std::string_view p) {
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    return p;
}

// path itself, then each directory above it up to "/"; false after "/".
bool next_shorter(std::string_view& p) {
    // Starting from /home/x the steps are /home, then /, then false. A relative path ends at its
    // first name, without reaching the root.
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
        // Climbs from parent to parent and collects their ids. It ends at a parent that is not in
        // the table, at a mount that is its own parent, or at an id already seen, so a malformed
        // table cannot keep it going.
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
            // In a do-while loop, continue jumps to the condition, so the walk still moves on to
            // the next directory up.
            if (it == on_point.end()) continue;
            // The positions on a point were added in rising order, so upper_bound finds the first
            // mount listed after this one. If /mnt/a is mounted and then something else on /mnt,
            // the later mount is no ancestor of /mnt/a and hides it.
            for (auto j = std::upper_bound(it->second.begin(), it->second.end(), i); j != it->second.end() && !hidden; ++j) {
                hidden = std::find(ancestors.begin(), ancestors.end(), mounts[*j].id) == ancestors.end();
            }
        } while (!hidden && next_shorter(p));
        // A hidden mount can still be found by its id, but it neither holds a path nor names a
        // filesystem.
        if (hidden) continue;
        visible_.push_back(&m);
        by_point_[mount_key(m.mount_point)] = &m; // the latest on a point
        auto [it, fresh] = naming_.try_emplace(device_key(m), &m);
        if (!fresh && names_better(m, *it->second)) it->second = &m;
    }
    by_id_ = std::move(by_id);
}

const MountEntry* MountIndex::by_id(unsigned id) const {
    const auto it = by_id_.find(id);
    return it != by_id_.end() ? it->second : nullptr;
}

const MountEntry& MountIndex::naming(const MountEntry& m) const {
    const auto it = naming_.find(device_key(m));
    // A device whose mounts are all hidden has no naming mount, so the argument itself comes back;
    // the reference is then only good as long as the argument is.
    return it != naming_.end() ? *it->second : m;
}

// Tries the path and then each directory above it, so the deepest mount point wins and the cost
// depends on the depth of the path. A trailing slash costs one more step: /home/ is not found,
// /home is. The text is taken as it stands, with no links followed; nullptr means that no visible
// mount holds it.
const MountEntry* MountIndex::holding(std::string_view path) const {
    std::string_view p = path;
    do {
        if (const auto it = by_point_.find(p); it != by_point_.end()) return it->second;
    } while (next_shorter(p));
    return nullptr;
}

const MountEntry* mount_holding(const std::vector<MountEntry>& mounts, std::string_view path) {
    // The index is gone on return, but the result points into the caller's vector and stays good.
    return MountIndex(mounts).holding(path);
}

DriveMap assign_drive_letters(const std::vector<MountEntry>& mounts, unsigned uid) {
    return assign_drive_letters(MountIndex(mounts), uid);
}

DriveMap assign_drive_letters(const MountIndex& index, unsigned uid) {
    DriveMap map;
    // C: is the filesystem that answers at "/", whatever its type.
    const MountEntry* root = index.holding("/");
    if (root != nullptr && root->mount_point != "/") root = nullptr;
    // Taken through naming because the loop below passes only naming mounts; m == root then
    // matches, and the root filesystem does not get a second letter.
    if (root != nullptr) root = &index.naming(*root);
    std::vector<const MountEntry*> others;
    for (const auto* m : index.visible()) {
        const MountEntry& named = index.naming(*m);
        if (&named != m || m == root) continue; // one per filesystem
        if (!is_real_filesystem(m->fstype, m->mount_point) || closed_to(*m, uid)) continue;
        others.push_back(m);
    }
    // Sorted by mount point, so the letters do not depend on the order of mounting: /, /home and
    // /data give C: /, D: /data and E: /home.
    std::sort(others.begin(), others.end(),
              [](const MountEntry* a, const MountEntry* b) { return a->mount_point < b->mount_point; });
    // 3 is C:. Without a root filesystem the first of the others takes it; what comes after Z:
    // goes to unlettered.
    int d = 3;
    if (root != nullptr) map.slots[static_cast<std::size_t>(d++)] = slot_of(*root);
    for (const auto* m : others) {
        if (d <= 26) map.slots[static_cast<std::size_t>(d++)] = slot_of(*m);
        else map.unlettered.push_back(slot_of(*m));
    }
    return map;
}

bool parse_drives_setting(std::string_view value, DriveMap& map, std::string& error) {
    map = DriveMap{};
    std::size_t i = 0;
    bool any = false;
    // For "C=/;D=/home" the first entry ends at j = 3 and the next starts at i = 4, where no
    // further separator makes j = 11, the length, and ends the loop.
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
            // A failure leaves an empty map, so entries read before the bad one are not used.
            map = DriveMap{};
            return false;
        };
        // At least three characters, so path[0] below exists; "C=" alone is refused here.
        if (entry.size() < 3 || entry[1] != '=') return fail("not LETTER=PATH");
        const char letter = entry[0];
        int d = 0;
        if (letter >= 'A' && letter <= 'Z') d = letter - 'A' + 1;
        else if (letter >= 'a' && letter <= 'z') d = letter - 'a' + 1;
        else return fail("the drive is not a letter A to Z");
        const std::string_view path = entry.substr(2);
        if (path[0] != '/') return fail("the path is not absolute");
        DriveSlot& s = map.slots[static_cast<std::size_t>(d)];
        // Both cases of a letter share one slot, so "c=/a;C=/b" is refused too.
        if (s.assigned) return fail("the letter is given twice");
        s.assigned = true;
        s.path = std::string(path);
        while (s.path.size() > 1 && s.path.back() == '/') s.path.pop_back();
        any = true;
        if (j >= value.size()) break;
    }
    // Reached with nothing but separators, such as ";;", or with an empty value.
    if (!any) {
        error = "VOLMETER_DRIVES: no drives given (expected LETTER=PATH entries separated by ';', e.g. C=/;D=/home)";
        return false;
    }
    return true;
}

int drive_holding(const DriveMap& map, const std::vector<MountEntry>& mounts, std::string_view path) {
    return drive_holding(map, MountIndex(mounts), path);
}

// Three choices in falling order: the longest drive path above this path on the same device, the
// first drive on that device wherever it is, then the longest drive path above it on any device.
// With C: / and D: /home, a path in a bind mount of D:'s filesystem at /srv gives D: by the
// second, and one in a tmpfs at /tmp gives C: by the third. 0 means that none applies.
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
            // Strictly longer, so of two drives with paths of equal length the earlier letter
            // stays.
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
