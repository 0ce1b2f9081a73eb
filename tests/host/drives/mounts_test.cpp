// The mount table parser, the letter rules, VOLMETER_DRIVES and DOS name
// matching, by tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/linux/helper/labels.h"
#include "host/linux/drives/drive_service.h"
#include "host/linux/drives/letters.h"
#include "host/linux/drives/mounts.h"

using namespace vm::host;

namespace {

// Builds one line of the mount table, with its newline, so that calls can be added up into a whole
// table. The strings go in as they are: a space in a mount point has to be passed already escaped,
// as \\040. The root field stays "/" for a mount of the whole filesystem; another value makes the
// line a bind mount of a subfolder or a btrfs subvolume.
std::string line(int id, int parent, const char* dev, const char* mp, const char* type, const char* src,
                 const char* root = "/") {
    return std::to_string(id) + " " + std::to_string(parent) + " " + dev + " " + root + " " + mp +
           " rw,relatime shared:1 - " + type + " " + src + " rw\n";
}

// Letter -> mount point of a map, as "C=/ D=/home ...".
std::string letters(const DriveMap& m) {
    std::string out;
    // Slots are counted from 1 for A: to 26 for Z:, so slot 0 is not looked at. The character '@'
    // comes just before 'A', which turns slot 3 into 'C'.
    for (int d = 1; d <= 26; ++d) {
        const auto& s = m.slots[static_cast<std::size_t>(d)];
        if (!s.assigned) continue;
        if (!out.empty()) out += ' ';
        out += static_cast<char>('@' + d);
        out += '=';
        out += s.path;
    }
    return out;
}

} // namespace

// The optional fields before the lone dash vary from none to two in the accepted lines, and the
// type and source come after that dash. Escapes are three octal digits: \\040 is a space, \\134 a
// backslash and \\011 a tab. They are undone in the source as well as in the mount point.
TEST(MountTable, ParsesLinesAndUndoesEscapes) {
    struct Case {
        std::string text;
        bool ok;
        std::string mount_point, fstype, source;
        unsigned major, minor;
    };
    const std::vector<Case> cases = {
        {"36 35 98:0 /mnt1 /mnt/parent rw,noatime master:1 - ext3 /dev/root rw,errors=continue", true, "/mnt/parent",
         "ext3", "/dev/root", 98, 0},
        {"28 1 254:0 / / rw,relatime - ext4 /dev/vda rw,discard", true, "/", "ext4", "/dev/vda", 254, 0},
        {"40 28 0:45 / /media/My\\040Disk rw shared:3 master:4 - vfat /dev/sdb1 rw", true, "/media/My Disk", "vfat",
         "/dev/sdb1", 0, 45},
        {"41 28 0:46 / /mnt/a\\134b\\011c rw - tmpfs my\\040tmp rw", true, "/mnt/a\\b\tc", "tmpfs", "my tmp", 0, 46},
        {"41 28 0:46 / /mnt/x\\04 rw - tmpfs t rw", true, "/mnt/x\\04", "tmpfs", "t", 0, 46}, // cut escape kept
        {"", false, "", "", "", 0, 0},
        {"garbage", false, "", "", "", 0, 0},
        {"36 35 98-0 / /mnt rw - ext4 /dev/sda rw", false, "", "", "", 0, 0},     // device number
        {"36 35 98:0 / /mnt rw shared:1 ext4 /dev/sda rw", false, "", "", "", 0, 0}, // no separator
        {"36 35 98:0 / /mnt rw - ext4", false, "", "", "", 0, 0},                  // no source
        {"36 35 98:0 / relative rw - ext4 /dev/sda rw", false, "", "", "", 0, 0},
        {"x 35 98:0 / /mnt rw - ext4 /dev/sda rw", false, "", "", "", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto e = parse_mountinfo_line(c.text);
        ASSERT_EQ(e.has_value(), c.ok);
        // A refused line has no entry, so reading the fields below would be reading an empty
        // optional.
        if (!c.ok) continue;
        EXPECT_EQ(e->mount_point, c.mount_point);
        EXPECT_EQ(e->fstype, c.fstype);
        EXPECT_EQ(e->source, c.source);
        EXPECT_EQ(e->major, c.major);
        EXPECT_EQ(e->minor, c.minor);
    }
}

// The type alone does not settle every case. A tmpfs counts when it lies below /mnt, /media or
// /home and not at /run or /tmp, and the prefix has to end at a slash: /mnt/ram counts, /mntx and
// /homes/a do not. Squashfs and erofs images also depend on where they are mounted.
TEST(MountTable, RealFilesystemRules) {
    struct Case {
        const char* type;
        const char* mount_point;
        bool real;
    };
    const Case cases[] = {
        {"ext4", "/", true},           {"btrfs", "/home", true},           {"nfs4", "/srv/share", true},
        {"fuse.sshfs", "/mnt/s", true}, {"vfat", "/boot/efi", true},        {"proc", "/proc", false},
        {"sysfs", "/sys", false},       {"devtmpfs", "/dev", false},        {"cgroup2", "/sys/fs/cgroup", false},
        {"overlay", "/var/lib/x", false}, {"squashfs", "/snap/core/1", false}, {"autofs", "/net", false},
        {"tmpfs", "/run", false},       {"tmpfs", "/dev/shm", false},       {"tmpfs", "/tmp", false},
        {"tmpfs", "/mnt/ram", true},    {"tmpfs", "/media/x", true},        {"tmpfs", "/home/u/ram", true},
        {"tmpfs", "/mntx", false},      {"tmpfs", "/homes/a", false},       {"fuse.portal", "/run/user/1/doc", false},
        {"", "/x", false},
        // libmount's pseudo filesystems, and images where a user mounts one.
        {"resctrl", "/sys/fs/resctrl", false}, {"binder", "/dev/binderfs", false}, {"fuse", "/run/x", false},
        {"fuse.vmware-vmblock", "/run/vmblock-fuse", false}, {"pidfs", "/p", false},
        {"squashfs", "/mnt/img", true},  {"erofs", "/media/e", true},       {"erofs", "/usr/lib/x", false},
        {"fuse.vmtest", "/mnt/f", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_real_filesystem(c.type, c.mount_point), c.real) << c.type << " on " << c.mount_point;
    }
}

TEST(MountTable, LettersOnePerDeviceInMountPointOrder) {
    std::string t;
    t += line(22, 28, "0:21", "/proc", "proc", "proc");
    t += line(28, 1, "254:0", "/", "ext4", "/dev/vda");
    t += line(30, 28, "8:17", "/srv", "xfs", "/dev/sdb1");
    t += line(31, 28, "8:1", "/home", "ext4", "/dev/sda1");
    t += line(32, 28, "0:50", "/mnt/ram", "tmpfs", "tmpfs");
    t += line(33, 28, "0:51", "/run/user/1000", "tmpfs", "tmpfs");
    t += line(34, 31, "8:1", "/home/u/bind", "ext4", "/dev/sda1", "/u/data"); // bind: no letter
    t += line(35, 28, "8:1", "/x", "ext4", "/dev/sda1");                      // shorter mount point wins
    t += line(36, 28, "254:0", "/var/bindroot", "ext4", "/dev/vda");          // second mount of the root
    t += line(37, 28, "0:52", "/net", "autofs", "-hosts");
    t += line(38, 28, "7:0", "/media/My\\040Stick", "vfat", "/dev/loop0");
    t += line(39, 28, "0:53", "/snap/core/1", "squashfs", "/dev/loop1");
    // Device 8:1 appears three times. The bind mount drops out because its root is /u/data, and /x
    // beats /home for being shorter, so the filesystem is listed as /x and /home is not seen.
    // After the root at C: the rest follow by mount point: /media/My Stick, /mnt/ram, /srv, /x.
    // That makes five drives, C: to G:, and a highest slot of 7.
    const auto map = assign_drive_letters(parse_mountinfo(t));
    EXPECT_EQ(letters(map), "C=/ D=/media/My Stick E=/mnt/ram F=/srv G=/x");
    EXPECT_EQ(map.highest(), 7);
    EXPECT_EQ(map.slots[3].source, "/dev/vda");
}

TEST(MountTable, AFilesystemIsNamedByItsRootsMountThenTheShortest) {
    std::string t;
    t += line(28, 1, "254:0", "/", "ext4", "/dev/vda");
    // A bind of a subfolder at a shorter path does not name the filesystem.
    t += line(40, 28, "8:1", "/srv/data", "ext4", "/dev/sdb1");
    t += line(41, 28, "8:1", "/b", "ext4", "/dev/sdb1", "/sub");
    // btrfs: every subvolume's mount lists the filesystem's one device.
    t += line(50, 28, "0:60", "/mnt/top", "btrfs", "/dev/sdc", "/");
    t += line(51, 28, "0:60", "/h", "btrfs", "/dev/sdc", "/@home");
    t += line(52, 28, "0:60", "/mnt/snap", "btrfs", "/dev/sdc", "/@snap");
    // Only subvolumes mounted: the shortest mount point.
    t += line(60, 28, "0:61", "/var/lib/x", "btrfs", "/dev/sdd", "/@x");
    t += line(61, 28, "0:61", "/opt", "btrfs", "/dev/sdd", "/@opt");
    // The mount whose root is "/" goes first, even when it has the longer path: /srv/data beats /b
    // for 8:1, and /mnt/top beats /h for 0:60. Device 0:61 has no such mount, so length decides
    // and /opt beats /var/lib/x. Letters are given after this choice, in the order of the chosen
    // paths.
    const auto map = assign_drive_letters(parse_mountinfo(t));
    EXPECT_EQ(letters(map), "C=/ D=/mnt/top E=/opt F=/srv/data");
    EXPECT_EQ(map.slots[4].root, "/");
    // Mounts that lost to another mount of the same filesystem are not counted as left without a
    // letter.
    EXPECT_TRUE(map.unlettered.empty());
}

TEST(MountTable, AnotherUsersFuseMountIsClosedUnlessAllowOther) {
    // The owner stands in the options after the source, which is where these cases put user_id and
    // allow_other.
    const auto fuse = [](const char* options) {
        return "70 28 0:70 / /mnt/f rw,nosuid,nodev - fuse.sshfs u@h:/ " + std::string(options) + "\n";
    };
    struct Case {
        const char* options;
        unsigned uid;
        bool closed;
    } cases[] = {
        {"rw,user_id=1000,group_id=1000", 1000, false},
        {"rw,user_id=1000,group_id=1000", 0, true}, // root too: the kernel answers EACCES
        {"rw,user_id=1000,group_id=1000,allow_other", 0, false},
        {"rw,user_id=1000", 65534, true},
        {"rw", 0, false}, // no owner said
    };
    for (const auto& c : cases) {
        const auto m = parse_mountinfo(fuse(c.options));
        // Has to stop the test on failure, since m[0] below needs an entry.
        ASSERT_EQ(m.size(), 1u);
        EXPECT_EQ(closed_to(m[0], c.uid), c.closed) << c.options << " for " << c.uid;
    }
    std::string t = line(28, 1, "254:0", "/", "ext4", "/dev/vda") + fuse("rw,user_id=1000,group_id=1000");
    // The same table gives a different map for each user: the mount is closed to uid 0 and gets no
    // letter, while its owner, uid 1000, sees it as D:.
    EXPECT_EQ(letters(assign_drive_letters(parse_mountinfo(t), 0)), "C=/");
    EXPECT_EQ(letters(assign_drive_letters(parse_mountinfo(t), 1000)), "C=/ D=/mnt/f");
}

TEST(MountTable, ReadOnlyFromEitherOptionField) {
    // A line that does not parse gives false too, so m[0] is not touched when there is no entry.
    // The line has no newline at its end, which the parser has to accept for the last line of a
    // table.
    const auto ro = [](const char* mount_options, const char* super_options) {
        const auto m = parse_mountinfo("30 1 8:1 / /mnt/r " + std::string(mount_options) + " - ext4 /dev/sda1 " + super_options);
        return !m.empty() && m[0].readonly;
    };
    EXPECT_FALSE(ro("rw,relatime", "rw"));
    EXPECT_TRUE(ro("ro,relatime", "rw"));
    EXPECT_TRUE(ro("rw", "ro,errors=remount-ro"));
    // Options are compared whole: rootcontext=x begins with "ro" and errors=remount-ro ends with
    // it, yet neither makes the mount read-only.
    EXPECT_FALSE(ro("rw,rootcontext=x", "rw,errors=remount-ro"));
}

// The order of the lines matters here, because a later mount covers what was mounted earlier at or
// below its path. Mount 41 on /mnt hides both 29 and 40. Mount 42 then sits on top of 41, so it is
// visible and /mnt/x means /dev/sda2, not /dev/sda1.
TEST(MountTable, MountsCoveredByLaterOnesTakeNoLetter) {
    std::string t;
    t += line(28, 1, "254:0", "/", "ext4", "/dev/vda");
    t += line(29, 28, "0:26", "/mnt/sub/deep", "tmpfs", "tmpfs"); // hidden by the /mnt mount below
    t += line(40, 28, "8:1", "/mnt/x", "ext4", "/dev/sda1");     // covered by the second /mnt/x
    t += line(41, 28, "0:60", "/mnt", "tmpfs", "tmpfs");
    t += line(42, 41, "8:2", "/mnt/x", "ext4", "/dev/sda2");
    const auto map = assign_drive_letters(parse_mountinfo(t));
    EXPECT_EQ(letters(map), "C=/ D=/mnt E=/mnt/x");
    EXPECT_EQ(map.slots[5].source, "/dev/sda2");
}

TEST(MountTable, WithoutARootMountLettersStillStartAtC) {
    const auto map = assign_drive_letters(parse_mountinfo(line(30, 1, "8:1", "/data", "ext4", "/dev/sda1")));
    EXPECT_EQ(letters(map), "C=/data");
}

TEST(MountTable, AtMostZ) {
    std::string t = line(28, 1, "254:0", "/", "ext4", "/dev/vda");
    // Each mount has its own minor number, so none is merged with another as the same filesystem.
    // The two-digit names make the order of the paths the same as the order of the numbers.
    for (int i = 0; i < 30; ++i) {
        char mp[32], dev[16];
        std::snprintf(mp, sizeof mp, "/srv/d%02d", i);
        std::snprintf(dev, sizeof dev, "8:%d", i + 1);
        t += line(100 + i, 28, dev, mp, "ext4", "/dev/x");
    }
    const auto map = assign_drive_letters(parse_mountinfo(t));
    EXPECT_EQ(map.highest(), 26);
    // With C: taken by the root, d00 to d22 fill the 23 letters D: to Z:. Of the 30 mounts this
    // leaves 7, d23 to d29.
    EXPECT_EQ(map.slots[26].path, "/srv/d22"); // C: is the root, D: to Z: 23 more
    // The rest go without a letter, in the order of their mount points.
    ASSERT_EQ(map.unlettered.size(), 7u);
    EXPECT_EQ(map.unlettered.front().path, "/srv/d23");
    EXPECT_EQ(map.unlettered.back().path, "/srv/d29");
}

TEST(Letters, KeptByTheFilesystemsIdentityNotByItsMountId) {
    const std::string root = line(28, 1, "254:0", "/", "ext4", "/dev/vda");
    DriveLetters l;
    l.init(parse_mountinfo(root + line(40, 28, "8:1", "/mnt/a", "ext4", "/dev/sda1") +
                           line(41, 28, "8:2", "/mnt/b", "ext4", "/dev/sdb1")),
           0);
    ASSERT_EQ(letters(l.map()), "C=/ D=/mnt/a E=/mnt/b");
    // /mnt/a gone and its mount id given to another filesystem at another
    // place: D: is not that one, and it takes the next free letter.
    l.refresh(parse_mountinfo(root + line(40, 28, "8:3", "/mnt/c", "ext4", "/dev/sdc1") +
                              line(41, 28, "8:2", "/mnt/b", "ext4", "/dev/sdb1")));
    EXPECT_FALSE(l.present(4));
    EXPECT_TRUE(l.present(5));
    EXPECT_TRUE(l.present(6));
    EXPECT_EQ(l.slot(6).path, "/mnt/c");
    // The same filesystem back at its place: its letter again, whatever its new id.
    l.refresh(parse_mountinfo(root + line(77, 28, "8:1", "/mnt/a", "ext4", "/dev/sda1") +
                              line(41, 28, "8:2", "/mnt/b", "ext4", "/dev/sdb1")));
    EXPECT_TRUE(l.present(4));
    EXPECT_EQ(l.slot(4).path, "/mnt/a");
    // The slot takes over the new mount id along with the returned filesystem, so later checks by
    // id compare with the current mount.
    EXPECT_EQ(l.slot(4).id, 77u);
}

TEST(DrivesSetting, Table) {
    struct Case {
        const char* value;
        bool ok;
        const char* mapped; // letters() on success, the named entry on failure
    };
    // Small letters work as capitals, and a trailing slash is dropped unless the path is just "/":
    // c=/;e=/mnt/usb/ gives C=/ E=/mnt/usb. An entry is split at its first equals sign, so D=/x=y
    // has the path /x=y. An empty entry after the last semicolon is passed over, but a setting
    // with nothing else in it is refused.
    const Case cases[] = {
        {"C=/;D=/home;E=/mnt/usb", true, "C=/ D=/home E=/mnt/usb"},
        {"c=/;e=/mnt/usb/", true, "C=/ E=/mnt/usb"},
        {"D=/home;", true, "D=/home"},
        {"A=/mnt/floppy", true, "A=/mnt/floppy"},
        {"C=/a b;D=/x=y", true, "C=/a b D=/x=y"},
        {"C=/;D/home", false, "\"D/home\""},
        {"C=/;DD=/home", false, "\"DD=/home\""},
        {"C=/;1=/x", false, "\"1=/x\""},
        {"C=", false, "\"C=\""},
        {"C=home", false, "\"C=home\""},
        {"C=/;C=/home", false, "\"C=/home\""},
        {";", false, "no drives"},
        {"=/", false, "\"=/\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        DriveMap m;
        std::string error;
        ASSERT_EQ(parse_drives_setting(c.value, m, error), c.ok) << error;
        if (c.ok) {
            EXPECT_EQ(letters(m), c.mapped);
        } else {
            EXPECT_NE(error.find(c.mapped), std::string::npos) << error;
            EXPECT_EQ(error.rfind("VOLMETER_DRIVES", 0), 0u) << error;
            // A failure leaves the map empty, even when good entries came before the bad one:
            // C=/;D/home does not leave C: behind.
            EXPECT_EQ(m.highest(), 0);
        }
    }
}

TEST(DrivesSetting, TimeoutTable) {
    struct Case {
        const char* value;
        bool ok;
        int ms;
    };
    const Case cases[] = {{nullptr, true, 2000}, {"", true, 2000},     {"500", true, 500},   {"100", true, 100},
                          {"99", false, 0},      {"1", false, 0},      {"0", false, 0},       {"-5", false, 0},     {"2s", false, 0},     {"3600001", false, 0},
                          {"99999999999999999999", false, 0}};
    for (const auto& c : cases) {
        // Starts at the default, so an unset or empty setting has to succeed and end with 2000
        // here. The smallest value accepted in the table is 100, with 99 refused. A number too
        // large for an int is refused rather than wrapped.
        int ms = 2000;
        std::string error;
        EXPECT_EQ(vm::parse_timeout_setting(c.value, ms, error), c.ok) << (c.value ? c.value : "(unset)");
        if (c.ok) EXPECT_EQ(ms, c.ms);
        else EXPECT_NE(error.find("VOLMETER_TIMEOUT"), std::string::npos);
    }
}

TEST(CurrentDrive, IsTheDriveHoldingThePath) {
    std::string t;
    t += line(28, 1, "254:0", "/", "ext4", "/dev/vda");
    t += line(31, 28, "8:1", "/home", "ext4", "/dev/sda1");
    // This bind mount has no letter of its own, but it shares device 8:1 with /home. A path below
    // it therefore belongs to D:, found through the mount table and not by comparing it with D:'s
    // path.
    t += line(34, 31, "8:1", "/srv/bind", "ext4", "/dev/sda1", "/u");
    const auto mounts = parse_mountinfo(t);
    const auto map = assign_drive_letters(mounts);
    EXPECT_EQ(drive_holding(map, mounts, "/home/u/work"), 4);
    EXPECT_EQ(drive_holding(map, mounts, "/srv/bind/x"), 4); // through the bind mount
    // A match has to end at a slash: /homes is not inside /home, so it falls to the root's drive.
    EXPECT_EQ(drive_holding(map, mounts, "/homes"), 3);
    EXPECT_EQ(drive_holding(map, mounts, "/"), 3);

    // VOLMETER_DRIVES paths need not be mount points: the longest one wins.
    vm::host::HostGuard guard;
    vm::host::DriveService sys(guard);
    std::string error;
    // Here /var is a plain folder on the root filesystem, so C: and E: both lie on 254:0. For
    // /var/log the longer path decides and gives E:, slot 5, while /usr is only below C:.
    ASSERT_TRUE(sys.init_from(t, "C=/;D=/home;E=/var", nullptr, error)) << error;
    EXPECT_EQ(drive_holding(sys.drive_map(), mounts, "/home/u/work"), 4);
    EXPECT_EQ(drive_holding(sys.drive_map(), mounts, "/home/v"), 4); // D:'s filesystem holds it
    EXPECT_EQ(drive_holding(sys.drive_map(), mounts, "/usr"), 3);
    EXPECT_EQ(drive_holding(sys.drive_map(), mounts, "/var/log"), 5);
    // The setting gives just a path, and the source is filled in from the mount that holds it.
    EXPECT_EQ(sys.drive_map().slots[4].source, "/dev/sda1");
}

TEST(Labels, UdevNamesUnescaped) {
    // The escapes are a backslash, an x and two hex digits: \\x20 is a space and \\x2f a slash.
    // One cut short, as in the next case, stays as it was written.
    EXPECT_EQ(unescape_udev_name("My\\x20Disk\\x2f1"), "My Disk/1");
    EXPECT_EQ(unescape_udev_name("odd\\x2"), "odd\\x2");
}
