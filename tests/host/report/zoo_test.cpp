// Filesystems as Linux has them, in one private mount namespace: btrfs with
// subvolumes and over two devices, xfs, ext4 with and without a reserve, a
// bind of a subfolder at a shorter path, a hidden mount, one device mounted
// twice, tmpfs inside and outside /mnt, a squashfs image, another user's
// FUSE mount, thirty tmpfs past Z: and a FUSE mount that hangs. What the
// outputs say of each is held against df, findmnt and node_exporter, not
// against the program's own rules.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sys/mount.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>

#include "report_support.h"

using namespace vmtest;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr int kNobody = 65534;

// The whole zoo, made once for the tests of this file.
struct Zoo {
    TempDir images;
    FuseServers fuse;
    bool ready = false;
    std::string why;

    bool image(const std::string& name, const std::string& size) {
        return sh("truncate -s " + size + " " + images.path + "/" + name);
    }
    std::vector<std::string> loops; // attached here, detached at the end
    std::string loop(const std::string& name) {
        const Outcome o = run({"/usr/sbin/losetup", "-f", "--show", images.path + "/" + name});
        std::string dev = o.out;
        while (!dev.empty() && dev.back() == '\n') dev.pop_back();
        if (o.exit_code != 0) return {};
        loops.push_back(dev);
        return dev;
    }
    bool mount_image(const std::string& name, const std::string& dir, const std::string& options = "") {
        fs::create_directories(dir);
        return sh("mount -o loop" + (options.empty() ? "" : "," + options) + " " + images.path + "/" + name + " " + dir);
    }

    Zoo() {
        for (const char* tool : {"/usr/sbin/mkfs.btrfs", "/usr/sbin/mkfs.xfs", "/usr/bin/mksquashfs", "/usr/sbin/losetup"}) {
            if (!exists(tool)) {
                why = std::string(tool) + " is missing (btrfs-progs, xfsprogs, squashfs-tools)";
                return;
            }
        }
        const std::string z = "/mnt/zoo";
        // btrfs: the top level and two subvolumes mounted, one filesystem.
        bool ok = image("b.img", "256M") && sh("mkfs.btrfs -q -L ZOOBTRFS " + images.path + "/b.img") &&
                  mount_image("b.img", z + "/btrfs") && sh("btrfs -q subvolume create " + z + "/btrfs/sub1") &&
                  sh("btrfs -q subvolume create " + z + "/btrfs/sub2") && mount_image("b.img", z + "/bsub1", "subvol=sub1") &&
                  mount_image("b.img", z + "/bsub2", "subvol=sub2") &&
                  sh("head -c 3000000 /dev/urandom > " + z + "/bsub1/data && sync");
        // btrfs raid1 over two devices: df's size.
        std::string r1, r2;
        ok = ok && image("r1.img", "256M") && image("r2.img", "256M") && !(r1 = loop("r1.img")).empty() &&
             !(r2 = loop("r2.img")).empty() && sh("mkfs.btrfs -q -L ZOORAID -d raid1 -m raid1 " + r1 + " " + r2) &&
             sh("mkdir -p " + z + "/raid && mount -o device=" + r1 + ",device=" + r2 + " " + r1 + " " + z + "/raid");
        ok = ok && image("x.img", "320M") && sh("mkfs.xfs -q -L ZOOXFS " + images.path + "/x.img") &&
             mount_image("x.img", z + "/xfs");
        // ext4 with a 5 % reserve, and a bind of a subfolder of it at a shorter path.
        ok = ok && image("e5.img", "64M") && sh("mkfs.ext4 -q -F -m 5 -L ZOOR5 " + images.path + "/e5.img") &&
             mount_image("e5.img", z + "/ext4-r5") && sh("mkdir -p " + z + "/ext4-r5/sub /mnt/zb") &&
             sh("mount --bind " + z + "/ext4-r5/sub /mnt/zb");
        // ext4 without a reserve, its device mounted twice.
        std::string e0;
        ok = ok && image("e0.img", "64M") && sh("mkfs.ext4 -q -F -m 0 -L ZOOR0 " + images.path + "/e0.img") &&
             !(e0 = loop("e0.img")).empty() && sh("mkdir -p " + z + "/e0 " + z + "/e0-again") &&
             sh("mount " + e0 + " " + z + "/e0") && sh("mount " + e0 + " " + z + "/e0-again");
        // A mount hidden under a later one; tmpfs in and outside /mnt; a squashfs image.
        ok = ok && mount_tmpfs(z + "/hid", "2m") && mount_tmpfs(z + "/hid", "3m") && mount_tmpfs(z + "/ram", "4m") &&
             mount_tmpfs("/srv", "5m") && sh("mkdir -p " + images.path + "/sqsrc && echo hello > " + images.path + "/sqsrc/f") &&
             sh("mksquashfs " + images.path + "/sqsrc " + images.path + "/s.img -quiet -noappend >/dev/null") &&
             mount_image("s.img", z + "/sq");
        for (int i = 0; i < 30 && ok; ++i) {
            char name[64];
            std::snprintf(name, sizeof name, "%s/zmany/t%02d", z.c_str(), i);
            ok = mount_tmpfs(name, "1m");
        }
        // Another user's FUSE mount, without allow_other (the user reaches
        // /dev/fuse through a node of this namespace); one that hangs.
        ok = ok && sh("chmod 755 " + z + " && mknod -m 666 " + z + "/.fuse c 10 229 && mount --bind " + z + "/.fuse /dev/fuse") &&
             fuse.add(z + "/theirs", "ok", kNobody) && fuse.add(z + "/zz-hung", "hang");
        ready = ok;
        if (!ok) why = "the zoo could not be built (see the commands above)";
    }
    ~Zoo() {
        // The images' loop devices go with their last unmount; those
        // attached by hand are detached (only those: others may be in use).
        sh("umount -R /mnt/zoo /mnt/zb /srv 2>/dev/null; true");
        for (const std::string& dev : loops) sh("losetup -d " + dev + " 2>/dev/null; true");
    }
};

Zoo& zoo() {
    static Zoo z;
    return z;
}

#define NEED_ZOO()                                   \
    do {                                             \
        NEED_NAMESPACE();                            \
        if (!zoo().ready) GTEST_SKIP() << zoo().why; \
    } while (0)

// The records of a --json run by mount point.
std::map<std::string, json> records(const Outcome& o) {
    std::map<std::string, json> out;
    const json doc = json::parse(o.out, nullptr, false);
    if (!doc.is_object() || !doc.contains("drives")) return out;
    for (const json& r : doc["drives"]) out[r["mount"].get<std::string>()] = r;
    return out;
}

// findmnt's view of a mount point: SOURCE FSTYPE FSROOT.
std::string findmnt(const std::string& mount) {
    const Outcome o = run({"/usr/bin/findmnt", "-n", "-r", "-o", "SOURCE,FSTYPE,FSROOT", "--mountpoint", mount});
    std::string s = o.out;
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

unsigned long long number(const json& j, const char* field) { return j.value(field, 0ULL); }

} // namespace

TEST(Zoo, EveryFilesystemAsDfFindmntAndNodeExporterSeeIt) {
    NEED_ZOO();
    Installed app;
    const Outcome o = app.run({"--json"}, "", 300);
    ASSERT_EQ(o.exit_code, 0) << o.err;
    const auto r = records(o);
    ASSERT_FALSE(r.empty()) << o.out;

    // What each mount point must be: a filesystem with a letter, one
    // without, or none of the outputs' (another's mount point names it, or
    // df leaves it out).
    enum Want { lettered, unlettered, absent };
    struct Case {
        std::string mount;
        Want want;
        const char* fstype;
        const char* label;
    };
    const std::vector<Case> cases = {
        {"/", lettered, "ext4", nullptr},
        {"/mnt/zoo/btrfs", lettered, "btrfs", "ZOOBTRFS"},
        {"/mnt/zoo/bsub1", absent, nullptr, nullptr}, // the top level's subvolumes: one filesystem
        {"/mnt/zoo/bsub2", absent, nullptr, nullptr},
        {"/mnt/zoo/raid", lettered, "btrfs", "ZOORAID"},
        {"/mnt/zoo/xfs", lettered, "xfs", "ZOOXFS"},
        {"/mnt/zoo/ext4-r5", lettered, "ext4", "ZOOR5"},
        {"/mnt/zb", absent, nullptr, nullptr}, // a bind of its subfolder, shorter or not
        {"/mnt/zoo/e0", lettered, "ext4", "ZOOR0"},
        {"/mnt/zoo/e0-again", absent, nullptr, nullptr},
        {"/mnt/zoo/hid", lettered, "tmpfs", ""}, // the mount on top, 3 MiB
        {"/mnt/zoo/ram", lettered, "tmpfs", ""},
        {"/mnt/zoo/sq", lettered, "squashfs", ""},
        {"/srv", absent, nullptr, nullptr},          // tmpfs outside /mnt, /media and /home
        {"/mnt/zoo/theirs", absent, nullptr, nullptr}, // another user's, as df leaves it out
    };
    std::printf("%-20s %-6s %-9s %12s %12s %12s %-9s  %s\n", "mount", "letter", "fstype", "size", "used", "avail",
                "label", "verdict (df, findmnt, node_exporter)");
    // Every mount but the hung one (it would hold up every scrape) and the
    // one node_exporter may not read either.
    NodeExporter exporter({"--collector.filesystem", "--collector.filesystem.mount-points-exclude=^/mnt/zoo/(zz-hung|theirs)$",
                           "--collector.filesystem.fs-types-exclude=^$"},
                          true);
    const std::string page = exporter.metrics();
    ASSERT_FALSE(page.empty()) << "node_exporter did not answer";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mount);
        const auto it = r.find(c.mount);
        if (c.want == absent) {
            EXPECT_EQ(it, r.end());
            std::printf("%-20s %-6s %-9s %38s %-9s  not listed (findmnt: %s)\n", c.mount.c_str(), "-", "-", "", "",
                        findmnt(c.mount).c_str());
            continue;
        }
        ASSERT_NE(it, r.end()) << o.out;
        const json& rec = it->second;
        EXPECT_EQ(rec["status"], "ok") << rec.dump();
        EXPECT_EQ(rec["letter"].is_string(), c.want == lettered) << rec.dump();
        if (c.fstype != nullptr) {
            EXPECT_EQ(rec["fstype"], c.fstype);
        }
        if (c.label != nullptr) {
            EXPECT_EQ(rec["label"], c.label);
        }
        DfFigures df;
        ASSERT_TRUE(df_figures(c.mount, df));
        // The machine's own root changes under the tests that run beside
        // this one: its size is the figure that holds still.
        const bool live = c.mount == "/";
        const bool df_agrees = number(rec, "size") == df.size &&
                               (live || (number(rec, "used") == df.used && number(rec, "avail") == df.avail));
        EXPECT_TRUE(df_agrees) << rec.dump() << " df: " << df.size << " " << df.used << " " << df.avail;
        // findmnt: the mount point the record names is a mount of that source and type.
        const std::string fm = findmnt(c.mount);
        const bool findmnt_agrees = fm.starts_with(rec["device"].get<std::string>() + " " + rec["fstype"].get<std::string>());
        EXPECT_TRUE(findmnt_agrees) << fm << " / " << rec.dump();
        double size = -1, avail = -1;
        const std::string labels = "{device=\"" + rec["device"].get<std::string>() + "\",fstype=\"" +
                                   rec["fstype"].get<std::string>() + "\",mountpoint=\"" + c.mount + "\"}";
        const bool exported = series_value(page, "node_filesystem_size_bytes" + labels, size) &&
                              series_value(page, "node_filesystem_avail_bytes" + labels, avail);
        const bool ne_agrees = exported && size == static_cast<double>(number(rec, "size")) &&
                               (live || avail == static_cast<double>(number(rec, "avail")));
        EXPECT_TRUE(ne_agrees) << labels << " " << size << " " << avail;
        std::printf("%-20s %-6s %-9s %12llu %12llu %12llu %-9s  %s %s %s\n", c.mount.c_str(),
                    rec["letter"].is_string() ? rec["letter"].get<std::string>().c_str() : "null",
                    rec["fstype"].get<std::string>().c_str(), number(rec, "size"), number(rec, "used"), number(rec, "avail"),
                    rec["label"].get<std::string>().c_str(), df_agrees ? "df=" : "df!", findmnt_agrees ? "findmnt=" : "findmnt!",
                    ne_agrees ? "node_exporter=" : "node_exporter!");
    }
    // The hidden tmpfs answers with the one on top.
    EXPECT_EQ(number(r.at("/mnt/zoo/hid"), "size"), 3u << 20);
    // The reserve: df's Used is size - free, and the record keeps it apart
    // (ext4 keeps 2 % back even with -m 0).
    const json& r5 = r.at("/mnt/zoo/ext4-r5");
    const json& r0 = r.at("/mnt/zoo/e0");
    EXPECT_GT(number(r5, "reserved"), number(r5, "size") / 20);
    EXPECT_LE(number(r0, "reserved"), number(r0, "size") / 40);

    // Past Z: every filesystem is there, without a letter; 24 have one.
    int with_letter = 0, without = 0;
    for (const auto& [mount, rec] : r) (rec["letter"].is_string() ? with_letter : without) += 1;
    EXPECT_EQ(with_letter, 24);
    // C: to Z: are /, /mnt, the zoo's nine and fourteen of the thirty; the
    // other sixteen and the hung mount have none.
    EXPECT_EQ(without, 17);
    for (int i = 0; i < 30; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "/mnt/zoo/zmany/t%02d", i);
        EXPECT_EQ(r.count(name), 1u) << name;
    }
    // The hung mount: a record that says so, within the deadline.
    ASSERT_EQ(r.count("/mnt/zoo/zz-hung"), 1u);
    EXPECT_EQ(r.at("/mnt/zoo/zz-hung")["status"], "timeout");

    // The screen's store says once how many have no letter; it surveys
    // only those with one (the hung mount has none).
    const Outcome a = app.run({"/A"}, "", 300);
    EXPECT_EQ(a.exit_code, 0) << a.err;
    EXPECT_EQ(a.err, "volmeter: 17 filesystems have no drive letter (C: to Z: are taken); volmeter --json lists every filesystem\n");
}

TEST(Zoo, PathsNameTheirFilesystemLetteredOrNot) {
    NEED_ZOO();
    Installed app;
    struct Case {
        std::string path;
        int exit_code;
        std::string mount; // the record's, "" for none
        bool lettered;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"/srv", 0, "/srv", false, ""},                           // tmpfs outside /mnt: no letter, still answered
        {"/mnt/zb", 0, "/mnt/zoo/ext4-r5", true, ""},             // through a bind: the filesystem's own mount
        {"/mnt/zoo/bsub1", 0, "/mnt/zoo/btrfs", true, ""},        // a subvolume: its filesystem
        {"/mnt/zoo/zmany/t29", 0, "/mnt/zoo/zmany/t29", false, ""}, // past Z:
        {"/mnt/zoo/nonexistent", 2, "", false, "volmeter: /mnt/zoo/nonexistent: No such file or directory\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const Outcome o = app.run({"--json", c.path}, "", 300);
        EXPECT_EQ(o.exit_code, c.exit_code) << o.err;
        EXPECT_EQ(o.err, c.err);
        if (c.mount.empty()) continue;
        const auto r = records(o);
        ASSERT_EQ(r.size(), 1u) << o.out;
        ASSERT_EQ(r.begin()->first, c.mount);
        EXPECT_EQ(r.begin()->second["letter"].is_string(), c.lettered);
        DfFigures df;
        ASSERT_TRUE(df_figures(c.path, df));
        EXPECT_EQ(number(r.begin()->second, "avail"), df.avail);
    }
    // --check: a path that is not there is UNKNOWN, as check_disk has it.
    const Outcome k = app.run({"--check", "/mnt/zoo/nonexistent"}, "", 300);
    EXPECT_EQ(k.exit_code, 3) << k.out << k.err;
    EXPECT_TRUE(k.out.starts_with("VOLMETER UNKNOWN - /mnt/zoo/nonexistent: No such file or directory")) << k.out;
    // Another user's FUSE mount: left out of a whole survey without a word.
    const Outcome all = app.run({"--check", "--warn", "100", "--crit", "100"}, "", 300);
    EXPECT_EQ(all.out.find("theirs"), std::string::npos) << all.out;
}

TEST(Zoo, ARunTouchesOnlyWhatItSurveys) {
    NEED_ZOO();
    Installed app;
    const auto helpers = [&] {
        int n = 0;
        for (const auto& e : fs::directory_iterator("/proc")) {
            std::error_code ec;
            if (fs::read_symlink(e.path() / "exe", ec).string() == app.exe) ++n;
        }
        return n;
    };
    // The hung mount lies outside C-D and beside no path asked.
    // A long deadline: a run that touched the hung mount would wait it out.
    for (int i = 0; i < 10; ++i) {
        const Outcome o = app.run({"--json", i % 2 == 0 ? "C-D" : "/mnt/zoo/ram"}, "", 5000);
        EXPECT_EQ(o.exit_code, 0) << o.err;
        EXPECT_LT(o.seconds, 5.0) << "nothing waited for the hung mount";
    }
    const int left = helpers();
    std::printf("helpers stuck after 10 runs with the hung mount outside the range: %d\n", left);
    EXPECT_EQ(left, 0);
}
