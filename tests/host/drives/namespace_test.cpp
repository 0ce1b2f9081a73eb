// The system class on real filesystems, as root in a private mount
// namespace: tmpfs mounts of known sizes, loop-mounted ext4 images with
// labels, a bind mount, and FUSE filesystems whose statfs hangs or fails.
#include <gtest/gtest.h>

#include <sys/mount.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/dos_match.h"
#include "host/linux/helper/statfs.h"
#include "support.h"
#include "tests/host/drives/test_host.h"

using namespace vmtest;

namespace {


// The letter of a mount point in the map, 0 when it has none.
int letter_of(const TestHost& sys, const std::string& path) {
    for (int d = 1; d <= 26; ++d) {
        const auto& s = sys.drive_map().slots[static_cast<std::size_t>(d)];
        if (s.assigned && s.path == path) return d;
    }
    return 0;
}


// The critical-error handler of these tests: answers from a script (1 is
// a retry), 0 when the script is used up, and counts its calls.
std::vector<int> handler_answers;
int handler_calls = 0;
int scripted_handler(int device_info) {
    EXPECT_EQ(device_info, 0x00);
    ++handler_calls;
    if (handler_answers.empty()) return 0;
    const int a = handler_answers.front();
    handler_answers.erase(handler_answers.begin());
    return a;
}

} // namespace

TEST(RealDrives, LettersSizesAndLabelsOfTmpfsAndExt4) {
    NEED_NAMESPACE();
    TempDir images;
    ASSERT_TRUE(mount_tmpfs("/mnt/vt/a", "8m"));
    ASSERT_TRUE(mount_tmpfs("/mnt/vt/b", "16m"));
    ASSERT_TRUE(mount_tmpfs("/mnt/vt/with space", "4m"));
    ASSERT_TRUE(mount_ext4(images.path + "/e1.img", "/mnt/vt/e1", 24, "DISKLABELXY"));
    ASSERT_TRUE(mount_ext4(images.path + "/e2.img", "/mnt/vt/e2", 16, "Größe€"));
    ASSERT_TRUE(mount_ext4(images.path + "/e3.img", "/mnt/vt/e3", 16, ""));
    ASSERT_TRUE(sh("mkdir -p /mnt/vt/zbind && mount --bind /mnt/vt/a /mnt/vt/zbind"));
    ASSERT_TRUE(sh("mkdir -p /tmp && dd if=/dev/zero of=/mnt/vt/b/fill bs=1M count=3"));

    TestHost sys;
    std::string error;
    ASSERT_TRUE(sys.init_from(read_text("/proc/self/mountinfo"), nullptr, nullptr, error)) << error;
    EXPECT_EQ(sys.drive_map().slots[3].path, "/");
    const std::vector<std::string> ours = {"/mnt/vt/a", "/mnt/vt/b", "/mnt/vt/e1", "/mnt/vt/e2", "/mnt/vt/e3",
                                           "/mnt/vt/with space"};
    int last = 0;
    for (const auto& p : ours) {
        const int d = letter_of(sys, p);
        EXPECT_GT(d, last) << p << ": letters follow the order of the mount points";
        last = d;
    }
    EXPECT_EQ(letter_of(sys, "/mnt/vt/zbind"), 0) << "a bind mount takes no second letter";
    EXPECT_EQ(sys.select_drive(sys.current_drive()), sys.drive_map().highest());

    // The survey: every drive in order, capacity and free as df -B1 shows them.
    sys.survey(3, sys.drive_map().highest());
    for (int d = 3; d <= sys.drive_map().highest(); ++d) {
        const auto& s = sys.drive_map().slots[static_cast<std::size_t>(d)];
        vmtest::Geometry g;
        const int r = sys.free_space(d, g);
        if (!s.path.starts_with("/mnt/vt/")) continue;
        ASSERT_EQ(r, 0) << s.path;
        unsigned long long size = 0, avail = 0;
        ASSERT_TRUE(df_b1(s.path, size, avail)) << s.path;
        EXPECT_EQ(std::uint64_t{g.bytes_per_sector} * g.sectors_per_cluster * g.total_clusters, size) << s.path;
        EXPECT_EQ(std::uint64_t{g.bytes_per_sector} * g.sectors_per_cluster * g.available_clusters, avail) << s.path;
    }
    vmtest::Geometry g;
    ASSERT_EQ(sys.free_space(letter_of(sys, "/mnt/vt/a"), g), 0);
    EXPECT_EQ(std::uint64_t{g.bytes_per_sector} * g.total_clusters, 8u << 20);
    ASSERT_EQ(sys.free_space(letter_of(sys, "/mnt/vt/b"), g), 0);
    EXPECT_EQ(std::uint64_t{g.bytes_per_sector} * g.total_clusters, 16u << 20);
    EXPECT_EQ(std::uint64_t{g.bytes_per_sector} * g.available_clusters, 13u << 20);

    // Volume labels, in the 8.3 form of find-first and code page 437 as the
    // detail panel takes them.
    struct Case {
        std::string path;
        const char* label; // nullptr: none
    };
    const Case cases[] = {{"/mnt/vt/e1", "DISKLABE.LXY"},
                          {"/mnt/vt/e2", "Gr\x94\xE1" "e?"}, // ö ß, and € has no CP437 form
                          {"/mnt/vt/e3", nullptr},
                          {"/mnt/vt/a", nullptr}};
    for (const auto& c : cases) {
        const int d = letter_of(sys, c.path);
        ASSERT_NE(d, 0) << c.path;
        const vm::Filesystem* fs = sys.record(d);
        ASSERT_NE(fs, nullptr) << c.path;
        if (c.label != nullptr) {
            EXPECT_EQ(vm::dos_volume_label(fs->label), c.label) << c.path;
        } else {
            EXPECT_EQ(fs->label, "") << c.path;
        }
    }
}

TEST(RealDrives, DrivesSettingMapsExactlyWhatItSays) {
    NEED_NAMESPACE();
    ASSERT_TRUE(mount_tmpfs("/mnt/vs/one", "4m"));
    ASSERT_TRUE(mount_tmpfs("/mnt/vs/two", "12m"));
    TestHost sys;
    std::string error;
    ASSERT_TRUE(sys.init_from(read_text("/proc/self/mountinfo"), "D=/mnt/vs/one;G=/mnt/vs/two", nullptr, error))
        << error;
    EXPECT_EQ(sys.select_drive(sys.current_drive()), 7);
    sys.survey(1, 26);
    for (int d = 1; d <= 26; ++d) {
        vmtest::Geometry g;
        const int r = sys.free_space(d, g);
        const std::uint64_t cap = std::uint64_t{g.bytes_per_sector} * g.total_clusters;
        if (d == 4) {
            EXPECT_EQ(r, 0);
            EXPECT_EQ(cap, 4u << 20);
        } else if (d == 7) {
            EXPECT_EQ(r, 0);
            EXPECT_EQ(cap, 12u << 20);
        } else {
            EXPECT_EQ(r, -1) << "drive " << d;
        }
    }
}

TEST(DeadMounts, SeveralHungMountsCostOneDeadline) {
    NEED_NAMESPACE();
    FuseServers fuse;
    ASSERT_TRUE(mount_tmpfs("/mnt/vd/ok", "4m"));
    ASSERT_TRUE(fuse.add("/mnt/vd/h1", "hang"));
    ASSERT_TRUE(fuse.add("/mnt/vd/h2", "hang"));
    ASSERT_TRUE(fuse.add("/mnt/vd/h3", "hang"));
    ASSERT_TRUE(fuse.add("/mnt/vd/eio", "eio"));
    ASSERT_TRUE(fuse.add("/mnt/vd/fine", "ok"));
    TestHost sys;
    std::string error;
    ASSERT_TRUE(sys.init_from(read_text("/proc/self/mountinfo"),
                              "C=/mnt/vd/ok;D=/mnt/vd/h1;E=/mnt/vd/h2;F=/mnt/vd/h3;G=/mnt/vd/eio;H=/mnt/vd/fine",
                              "400", error))
        << error;
    sys.set_critical_error_handler(&scripted_handler);

    struct Case {
        const char* what;
        std::vector<int> answers;
        int calls;
        double at_least, at_most; // seconds for the survey C: to H:
    };
    const Case cases[] = {
        {"every prompt answered with fail", {}, 4, 0.35, 0.9},
        {"one retry of D: costs one more deadline", {1}, 5, 0.75, 1.4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        handler_answers = c.answers;
        handler_calls = 0;
        std::vector<int> present;
        const auto t0 = Clock::now();
        sys.survey(3, 8);
        const double took = since(t0);
        for (int d = 3; d <= 8; ++d) {
            vmtest::Geometry g;
            if (sys.free_space(d, g) == 0) present.push_back(d);
        }
        EXPECT_EQ(present, (std::vector<int>{3, 8}));
        EXPECT_EQ(handler_calls, c.calls);
        EXPECT_GE(took, c.at_least);
        EXPECT_LE(took, c.at_most);
    }

    // A filesystem that fails with EIO raises the prompt at once.
    handler_calls = 0;
    auto t0 = Clock::now();
    vmtest::Geometry g;
    sys.survey(7, 7);
    EXPECT_EQ(sys.free_space(7, g), -1);
    EXPECT_EQ(handler_calls, 1);
    EXPECT_LT(since(t0), 0.3);

    // The change of drive is guarded the same way, and a mount whose query
    // is still out is not asked again.
    handler_calls = 0;
    t0 = Clock::now();
    const int current = sys.current_drive();
    sys.select_drive(3);
    EXPECT_EQ(sys.current_drive(), current);
    EXPECT_EQ(handler_calls, 1);
    EXPECT_LT(since(t0), 0.9);

    // Without a handler (before start-up installs it) the drive is absent.
    sys.set_critical_error_handler(nullptr);
    t0 = Clock::now();
    sys.survey(4, 8);
    EXPECT_EQ(sys.free_space(4, g), -1);
    EXPECT_LT(since(t0), 0.9);
    EXPECT_EQ(sys.free_space(8, g), 0);
    EXPECT_EQ(std::uint64_t{g.bytes_per_sector} * g.total_clusters, 4096u * 1000);
    EXPECT_EQ(std::uint64_t{g.bytes_per_sector} * g.available_clusters, 4096u * 500);
}

TEST(RealDrives, MatchesOfEqualRankGoByNameWhateverTheListingOrder) {
    NEED_NAMESPACE();
    // tmpfs lists in the order of creation: each order once.
    for (const bool a_first : {true, false}) {
        const std::string dir = std::string("/mnt/vo/") + (a_first ? "ab" : "ba");
        ASSERT_TRUE(mount_tmpfs(dir, "1m"));
        for (const char* name : a_first ? std::vector<const char*>{"tie.a", "tie.b"} : std::vector<const char*>{"tie.b", "tie.a"}) {
            write_text(dir + "/" + name, "");
        }
        TestHost sys;
        std::string error;
        ASSERT_TRUE(sys.init_from(read_text("/proc/self/mountinfo"), ("C=" + dir).c_str(), nullptr, error)) << error;
        const vm::Located found = sys.locate(dir, "TIE.*");
        EXPECT_EQ(found.folder, 0);
        EXPECT_EQ(found.name, "tie.a") << "created " << (a_first ? "a, b" : "b, a");
    }
}

TEST(DeadMounts, StatfsAnswersAreCheckedAndEnteringIsGuarded) {
    NEED_NAMESPACE();
    FuseServers fuse;
    ASSERT_TRUE(fuse.add("/mnt/vl/lies", "lies"));
    ASSERT_TRUE(fuse.add("/mnt/vl/huge", "huge"));
    ASSERT_TRUE(fuse.add("/mnt/vl/nochdir", "chdir"));
    TestHost sys;
    std::string error;
    ASSERT_TRUE(sys.init_from(read_text("/proc/self/mountinfo"), "C=/mnt/vl/lies;D=/mnt/vl/huge;E=/mnt/vl/nochdir",
                              "300", error))
        << error;
    sys.set_critical_error_handler(&scripted_handler);
    sys.survey(3, 5);
    struct Case {
        int drive;
        std::uint64_t size, free_at_most;
    };
    const Case cases[] = {
        {3, 4096u * 1000, 4096u * 1000}, // more free than total: no more than total
        {4, UINT64_MAX, UINT64_MAX},     // 2^72 bytes: saturated, not absent
    };
    for (const auto& c : cases) {
        vmtest::Geometry g;
        ASSERT_EQ(sys.free_space(c.drive, g), 0) << c.drive;
        EXPECT_LE(g.available_clusters, g.total_clusters) << c.drive;
        vm::Filesystem info;
        ASSERT_TRUE(sys.describe_drive(c.drive, info));
        EXPECT_EQ(info.status, vm::Filesystem::Status::ok);
        EXPECT_EQ(info.size, c.size) << c.drive;
        EXPECT_LE(info.free, c.free_at_most) << c.drive;
        EXPECT_LE(info.avail, info.free) << c.drive;
    }

    // A drive whose directory cannot be entered: the change is given up at
    // the deadline, and the current drive says that it did not happen.
    handler_answers = {};
    handler_calls = 0;
    const int before = sys.current_drive();
    const auto t0 = Clock::now();
    sys.select_drive(4);
    EXPECT_LT(since(t0), 0.9);
    EXPECT_EQ(handler_calls, 1);
    EXPECT_EQ(sys.current_drive(), before);
    EXPECT_NE(sys.current_drive(), 4);
}

TEST(RealDrives, TheMountTableIsReadAfreshAtEverySurvey) {
    NEED_NAMESPACE();
    ASSERT_TRUE(mount_tmpfs("/mnt/va/one", "4m"));
    TestHost sys;
    std::string error;
    ASSERT_TRUE(sys.init_from(read_text("/proc/self/mountinfo"), nullptr, "500", error)) << error;
    const int one = letter_of(sys, "/mnt/va/one");
    ASSERT_NE(one, 0);
    const int highest = sys.drive_map().highest();
    const auto capacity = [&](int d) -> long long {
        vmtest::Geometry g;
        if (sys.free_space(d, g) != 0) return -1;
        return static_cast<long long>(g.bytes_per_sector * g.total_clusters);
    };

    // A new mount takes the next free letter.
    ASSERT_TRUE(mount_tmpfs("/mnt/va/two", "8m"));
    sys.survey(3, 26);
    const int two = letter_of(sys, "/mnt/va/two");
    EXPECT_EQ(two, highest + 1);
    EXPECT_EQ(capacity(two), 8 << 20);
    // A mount that is gone is absent: never the folder it uncovered.
    ASSERT_EQ(umount2("/mnt/va/one", 0), 0);
    sys.survey(3, 26);
    EXPECT_EQ(capacity(one), -1);
    vm::Filesystem info;
    EXPECT_FALSE(sys.describe_drive(one, info));
    EXPECT_EQ(capacity(two), 8 << 20) << "the other drives keep their letters";
    // Back again: it takes its letter back.
    ASSERT_TRUE(mount_tmpfs("/mnt/va/one", "2m"));
    sys.survey(3, 26);
    EXPECT_EQ(letter_of(sys, "/mnt/va/one"), one);
    EXPECT_EQ(capacity(one), 2 << 20);
    // Gone between the table and the query: the mount found at the path
    // decides, not the path.
    vm::host::StatfsAnswer a;
    EXPECT_EQ(vm::host::ask_statfs("/mnt/va/one", 999999, a), vm::host::kMountGone);
}

TEST(RealDrives, ALabelComesFromTheMountsOwnDeviceNotItsSourceText) {
    NEED_NAMESPACE();
    TempDir images;
    ASSERT_TRUE(mount_ext4(images.path + "/l.img", "/mnt/vb/real", 16, "REALLABEL"));
    const auto mounts = vm::host::parse_mountinfo(read_text("/proc/self/mountinfo"));
    const vm::host::MountEntry* real = vm::host::mount_holding(mounts, "/mnt/vb/real");
    ASSERT_NE(real, nullptr);
    // A FUSE filesystem may call itself by any name, a device's too.
    setenv("VMTEST_FSNAME", real->source.c_str(), 1);
    FuseServers fuse;
    const bool mounted = fuse.add("/mnt/vb/fuse", "ok");
    unsetenv("VMTEST_FSNAME");
    ASSERT_TRUE(mounted);
    TestHost sys;
    std::string error;
    ASSERT_TRUE(sys.init_from(read_text("/proc/self/mountinfo"), "C=/mnt/vb/real;D=/mnt/vb/fuse", nullptr, error)) << error;
    EXPECT_EQ(sys.drive_map().slots[4].source, real->source);
    sys.survey(3, 4);
    ASSERT_NE(sys.record(3), nullptr);
    EXPECT_EQ(sys.record(3)->label, "REALLABEL");
    ASSERT_NE(sys.record(4), nullptr);
    EXPECT_EQ(sys.record(4)->label, "") << "the label of the device the FUSE mount named";
}
