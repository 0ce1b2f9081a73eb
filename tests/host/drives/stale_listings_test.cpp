// Kept listings that could go stale, as root in a private mount namespace:
// a configuration added to a PATH folder in the same second as the last
// listing on an ext4 with 1-second times (128-byte inodes), and one added
// to a lower layer of an overlay while it was not mounted, are both found
// by the next run.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <time.h>

#include <filesystem>
#include <thread>

#include "support.h"

using namespace vmtest;
namespace fs = std::filesystem;

namespace {

// A store whose detail panel is there: the configuration (1042=0 switches
// it off) was not read.
bool detail_shown(const std::string& store, int run) {
    const std::string text = read_text(store);
    const std::size_t screen = 24 * 81;
    if (text.size() < screen * static_cast<std::size_t>(run)) return false;
    return text.substr(screen * static_cast<std::size_t>(run - 1), screen).find("DRIVE C") != std::string::npos;
}

Outcome batch(const std::string& exe, const std::string& path, const std::string& home) {
    return run({exe, "/A"}, {{"VOLMETER_DRIVES", "C=/mnt/sl"}, {"PATH", path}, {"HOME", home}, {"XDG_CACHE_HOME", ""}}, 20);
}

} // namespace

TEST(StaleListings, AFileTheFolderTimesCannotShowIsFoundByTheNextRun) {
    NEED_NAMESPACE();
    ASSERT_TRUE(mount_tmpfs("/mnt/sl", "64m"));
    fs::create_directories("/mnt/sl/app");
    const std::string exe = "/mnt/sl/app/volmeter";
    fs::copy_file(VMTEST_VOLMETER, exe);

    // ext4 with 128-byte inodes keeps whole seconds only.
    fs::create_directories("/mnt/sl/e4");
    ASSERT_TRUE(sh("truncate -s 16M /mnt/sl/e4.img && mkfs.ext4 -q -F -I 128 /mnt/sl/e4.img && "
                   "mount -o loop /mnt/sl/e4.img /mnt/sl/e4 && mkdir /mnt/sl/e4/bin"));
    {
        TempDir home;
        // Early in a second: the folder changed, listed a moment later,
        // the file added within the same second.
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        std::this_thread::sleep_for(std::chrono::nanoseconds(1'000'000'000 - now.tv_nsec + 20'000'000));
        write_text("/mnt/sl/e4/bin/other", "");
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        const Outcome first = batch(exe, "/mnt/sl/e4/bin:/mnt/sl/app", home.path);
        write_text("/mnt/sl/e4/bin/VOLMETER.CFG", "1042=0\r\n");
        clock_gettime(CLOCK_REALTIME, &now);
        std::printf("ext4, 1-second times: configuration added %ld ms into the second of the listing\n",
                    now.tv_nsec / 1'000'000);
        const Outcome second = batch(exe, "/mnt/sl/e4/bin:/mnt/sl/app", home.path);
        EXPECT_EQ(first.exit_code, 0) << first.err;
        EXPECT_EQ(second.exit_code, 0) << second.err;
        EXPECT_TRUE(detail_shown("/mnt/sl/app/VOLMETER.dat", 1));
        EXPECT_FALSE(detail_shown("/mnt/sl/app/VOLMETER.dat", 2)) << "the configuration added was not seen";
    }
    fs::remove("/mnt/sl/app/VOLMETER.dat");
    fs::remove("/mnt/sl/app/VOLMETER.jsonl");

    // An overlay whose folder is in both layers shows the upper one's times.
    for (const char* d : {"/mnt/sl/lower/bin", "/mnt/sl/upper/bin", "/mnt/sl/work", "/mnt/sl/ov"}) fs::create_directories(d);
    ASSERT_TRUE(sh("touch -d '2001-01-01' /mnt/sl/lower/bin /mnt/sl/upper/bin"));
    const std::string overlay = "mount -t overlay overlay -o lowerdir=/mnt/sl/lower,upperdir=/mnt/sl/upper,workdir=/mnt/sl/work /mnt/sl/ov";
    if (!sh(overlay)) GTEST_SKIP() << "overlayfs cannot be mounted here";
    TempDir home;
    const Outcome first = batch(exe, "/mnt/sl/ov/bin:/mnt/sl/app", home.path);
    ASSERT_EQ(umount2("/mnt/sl/ov", 0), 0);
    write_text("/mnt/sl/lower/bin/VOLMETER.CFG", "1042=0\r\n");
    ASSERT_TRUE(sh(overlay));
    const Outcome second = batch(exe, "/mnt/sl/ov/bin:/mnt/sl/app", home.path);
    EXPECT_EQ(first.exit_code, 0) << first.err;
    EXPECT_EQ(second.exit_code, 0) << second.err;
    EXPECT_TRUE(detail_shown("/mnt/sl/app/VOLMETER.dat", 1));
    EXPECT_FALSE(detail_shown("/mnt/sl/app/VOLMETER.dat", 2)) << "the file added to the lower layer was not seen";
    umount2("/mnt/sl/ov", MNT_DETACH);
    umount2("/mnt/sl/e4", MNT_DETACH);
}
