// The system class on real filesystems, as root in a private mount
// namespace: tmpfs mounts of known sizes, loop-mounted ext4 images with
// labels, a bind mount, and FUSE filesystems whose statfs hangs or fails.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "host/system.h"
#include "support.h"

using vm::host::HostSystem;
using namespace vmtest;

namespace {


// The letter of a mount point in the map, 0 when it has none.
int letter_of(const HostSystem& sys, const std::string& path) {
    for (int d = 1; d <= 26; ++d) {
        const auto& s = sys.drive_map().slots[static_cast<std::size_t>(d)];
        if (s.assigned && s.path == path) return d;
    }
    return 0;
}

#define NEED_NAMESPACE()                                                                                   \
    do {                                                                                                   \
        std::string why;                                                                                   \
        if (!enter_mount_namespace(why)) GTEST_SKIP() << why;                                              \
    } while (0)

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

    HostSystem sys;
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
    for (int d = 3; d <= sys.drive_map().highest(); ++d) {
        const auto& s = sys.drive_map().slots[static_cast<std::size_t>(d)];
        vm::DiskGeometry g;
        const int r = sys.disk_free_space(d, g);
        if (!s.path.starts_with("/mnt/vt/")) continue;
        ASSERT_EQ(r, 0) << s.path;
        unsigned long long size = 0, avail = 0;
        ASSERT_TRUE(df_b1(s.path, size, avail)) << s.path;
        EXPECT_EQ(std::uint64_t{g.bytes_per_sector} * g.sectors_per_cluster * g.total_clusters, size) << s.path;
        EXPECT_EQ(std::uint64_t{g.bytes_per_sector} * g.sectors_per_cluster * g.available_clusters, avail) << s.path;
    }
    vm::DiskGeometry g;
    ASSERT_EQ(sys.disk_free_space(letter_of(sys, "/mnt/vt/a"), g), 0);
    EXPECT_EQ(std::uint64_t{g.bytes_per_sector} * g.total_clusters, 8u << 20);
    ASSERT_EQ(sys.disk_free_space(letter_of(sys, "/mnt/vt/b"), g), 0);
    EXPECT_EQ(std::uint64_t{g.bytes_per_sector} * g.total_clusters, 16u << 20);
    EXPECT_EQ(std::uint64_t{g.bytes_per_sector} * g.available_clusters, 13u << 20);

    // Volume labels in the 8.3 form of find-first, in code page 437.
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
        std::string pattern = "C:*.*";
        pattern[0] = static_cast<char>('@' + d);
        std::string found;
        const int r = sys.find_first(pattern, 0x08, found);
        if (c.label != nullptr) {
            EXPECT_EQ(r, 0) << c.path;
            EXPECT_EQ(found, c.label) << c.path;
        } else {
            EXPECT_NE(r, 0) << c.path << " gave " << found;
        }
    }
}

TEST(RealDrives, DrivesSettingMapsExactlyWhatItSays) {
    NEED_NAMESPACE();
    ASSERT_TRUE(mount_tmpfs("/mnt/vs/one", "4m"));
    ASSERT_TRUE(mount_tmpfs("/mnt/vs/two", "12m"));
    HostSystem sys;
    std::string error;
    ASSERT_TRUE(sys.init_from(read_text("/proc/self/mountinfo"), "D=/mnt/vs/one;G=/mnt/vs/two;H=/mnt/vs/none",
                              nullptr, error))
        << error;
    EXPECT_EQ(sys.select_drive(sys.current_drive()), 8);
    for (int d = 1; d <= 26; ++d) {
        vm::DiskGeometry g;
        const int r = sys.disk_free_space(d, g);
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
    HostSystem sys;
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
        for (int d = 3; d <= 8; ++d) {
            vm::DiskGeometry g;
            if (sys.disk_free_space(d, g) == 0) present.push_back(d);
        }
        const double took = since(t0);
        EXPECT_EQ(present, (std::vector<int>{3, 8}));
        EXPECT_EQ(handler_calls, c.calls);
        EXPECT_GE(took, c.at_least);
        EXPECT_LE(took, c.at_most);
    }

    // A filesystem that fails with EIO raises the prompt at once.
    handler_calls = 0;
    auto t0 = Clock::now();
    vm::DiskGeometry g;
    EXPECT_EQ(sys.disk_free_space(7, g), -1);
    EXPECT_EQ(handler_calls, 1);
    EXPECT_LT(since(t0), 0.3);

    // The label lookup and the change of drive are guarded the same way.
    handler_calls = 0;
    t0 = Clock::now();
    std::string found;
    EXPECT_NE(sys.find_first("D:*.*", 0x08, found), 0);
    EXPECT_EQ(handler_calls, 1);
    EXPECT_LT(since(t0), 0.9);

    // Without a handler (before start-up installs it) the drive is absent.
    sys.set_critical_error_handler(nullptr);
    t0 = Clock::now();
    EXPECT_EQ(sys.disk_free_space(4, g), -1);
    EXPECT_LT(since(t0), 0.9);
    EXPECT_EQ(sys.disk_free_space(8, g), 0);
    EXPECT_EQ(std::uint64_t{g.bytes_per_sector} * g.total_clusters, 4096u * 1000);
    EXPECT_EQ(std::uint64_t{g.bytes_per_sector} * g.available_clusters, 4096u * 500);
}
