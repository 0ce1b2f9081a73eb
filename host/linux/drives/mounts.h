// The mounted filesystems and their drive letters: the mount table (read by
// libmount), one filesystem per superblock named by the mount df would name
// it by, the rules that pick the real ones, and the VOLMETER_DRIVES
// setting. Pure functions over text, so that they can be tested by tables
// and fuzzed.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vm::host {

// One line of /proc/self/mountinfo.
struct MountEntry {
    unsigned id = 0;
    unsigned parent = 0;
    unsigned major = 0; // the superblock's device number: one per filesystem
    unsigned minor = 0;
    std::string root;        // the part of the filesystem seen at the mount point
    std::string mount_point; // escapes undone
    std::string fstype;
    std::string source; // device or server, escapes undone
    std::string super_options; // the filesystem's own options (FUSE: user_id=, allow_other)
    bool readonly = false;     // the mount or its superblock is read-only
};

// One filesystem: a drive letter's, or one without a letter.
struct DriveSlot {
    bool assigned = false;
    unsigned id = 0;    // the mount's id in the mount table, 0 when unknown
    std::string path;   // the mount point (or the path VOLMETER_DRIVES names)
    std::string source; // the device behind it, when known
    std::string fstype;
    std::string root; // mountinfo's root of the mount
    unsigned major = 0;
    unsigned minor = 0;
    bool readonly = false;
};

// Whether two slots stand for the same filesystem at the same place: the
// identity a letter is kept by (a kernel's mount id is reused).
bool same_filesystem(const DriveSlot& a, const DriveSlot& b);

// Indexed by drive number, 1 = A: ... 26 = Z:; entry 0 unused.
struct DriveMap {
    std::array<DriveSlot, 27> slots{};
    // The real filesystems past Z:, in the order of their mount points.
    std::vector<DriveSlot> unlettered;
    // Highest drive number assigned, 0 when none.
    int highest() const;
};

// Undoes the octal escapes of the mount table (\040 blank, \011 tab,
// \012 newline, \134 backslash).
std::string unescape_mount_field(std::string_view field);

// Undoes the octal escapes of the mount table (\040 blank, \011 tab,
// \012 newline, \134 backslash).
std::string unescape_mount_field(std::string_view field);

// nullopt when the line is not a well-formed mountinfo line.
std::optional<MountEntry> parse_mountinfo_line(std::string_view line);
std::vector<MountEntry> parse_mountinfo(std::string_view text);

// Whether a filesystem of this type mounted here counts as a drive of its
// own: none that libmount takes for a pseudo filesystem (kernel interfaces,
// memory, automounter points), except tmpfs, squashfs and erofs under
// /mnt, /media or /home, where a user puts a RAM disk or an image on
// purpose.
bool is_real_filesystem(std::string_view fstype, std::string_view mount_point);
// Whether the user uid cannot read it (df leaves such a filesystem out):
// another user's FUSE mount without allow_other, which answers even root
// with EACCES.
bool closed_to(const MountEntry& m, unsigned uid);

// The mounts of a table that answer at their mount points (nothing mounted
// later covers them), and the lookup of the one holding a path. Built once
// per table, in time that grows with the table; it points into the table,
// which must outlive it unchanged.
class MountIndex {
public:
    explicit MountIndex(const std::vector<MountEntry>& mounts);
    // In the order of the table.
    const std::vector<const MountEntry*>& visible() const { return visible_; }
    // The mount that holds path (longest mount point that is a prefix of
    // it, the latest such mount when several share it); nullptr when none.
    const MountEntry* holding(std::string_view path) const;
    // The mount of a mount id (statx's STATX_MNT_ID); nullptr when none.
    const MountEntry* by_id(unsigned id) const;
    // The mount that names the filesystem of m, as df names it: among the
    // visible mounts of its superblock the one of the filesystem's root
    // ("/"), else the shortest mount point; m itself when none is visible.
    const MountEntry& naming(const MountEntry& m) const;

private:
    std::vector<const MountEntry*> visible_;
    std::unordered_map<std::string_view, const MountEntry*> by_point_;
    std::unordered_map<unsigned, const MountEntry*> by_id_;
    std::unordered_map<unsigned long long, const MountEntry*> naming_; // by device number
};

// The slot of a filesystem named by its mount.
DriveSlot slot_of(const MountEntry& m);

// C: for the filesystem holding /, then D:, E:, ... for the other real
// filesystems that the user uid may read, one per superblock, in the order
// of the mount points that name them; those past Z: go without a letter.
DriveMap assign_drive_letters(const std::vector<MountEntry>& mounts, unsigned uid = 0);
DriveMap assign_drive_letters(const MountIndex& index, unsigned uid = 0);

// Parses "C=/;D=/home;E=/mnt/usb". false with a message naming the entry
// when an entry is malformed.
bool parse_drives_setting(std::string_view value, DriveMap& map, std::string& error);

// MountIndex(mounts).holding(path).
const MountEntry* mount_holding(const std::vector<MountEntry>& mounts, std::string_view path);

// Drive number (1 = A:) whose filesystem holds the absolute path; 0 when
// no drive does.
int drive_holding(const DriveMap& map, const std::vector<MountEntry>& mounts, std::string_view path);
int drive_holding(const DriveMap& map, const MountIndex& index, std::string_view path);

// Whether base is path itself or one of its ancestors ("/" holds all).
bool path_is_under(std::string_view path, std::string_view base);

} // namespace vm::host
