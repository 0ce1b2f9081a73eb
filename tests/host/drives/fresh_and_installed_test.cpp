// Figures that follow the disk, and the program as cmake --install lays it
// out: in a real terminal (tmux) on tmpfs mounts of a private namespace.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support.h"

using namespace vmtest;
namespace fs = std::filesystem;

namespace {

constexpr const char* kMiB20 = "dd if=/dev/zero bs=1M count=20 status=none of=";

// The program and its help in a folder of its own, the drive a tmpfs of
// 64 MiB; a companion may wait on PATH.
struct Drive64 {
    TempDir app, bin;
    std::string drive;
    explicit Drive64(const std::string& mount) : drive(mount) {
        fs::copy_file(VMTEST_VOLMETER, app.path + "/volmeter");
        fs::copy_file(VMTEST_HELP_FILE, app.path + "/VOLMETER.HLP");
    }
    std::string command() const {
        return "env -u HOME VOLMETER_DRIVES=C=" + shell_quote(drive) + " PATH=" +
               shell_quote(bin.path + ":" + app.path + ":/usr/bin:/bin") + " " + shell_quote(app.path + "/volmeter");
    }
};

// The drive list's entry of C: on a 64 MiB tmpfs with nothing in use, and
// with 20 MiB in use: 31.25 %, 32 as df rounds it.
constexpr const char* kEmpty = "C 67M   0.0k  0  67.1M";
constexpr const char* kFilled = "C 67M  21.0M 32  46.1M";

TEST(FreshFigures, F5ShowsAFileWrittenBehindTheProgramsBack) {
    NEED_NAMESPACE();
    ASSERT_TRUE(mount_tmpfs("/mnt/f5/c", "64m"));
    Drive64 s("/mnt/f5/c");
    Tmux t(s.command());
    ASSERT_TRUE(t.wait_for(kEmpty, 5)) << t.screen();
    ASSERT_TRUE(sh(std::string(kMiB20) + "/mnt/f5/c/big"));
    // Nothing tells the program: the figures stay until F5.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_NE(t.screen().find(kEmpty), std::string::npos) << t.screen();
    t.keys("F5");
    EXPECT_TRUE(t.wait_for(kFilled, 5)) << t.screen();
    EXPECT_NE(t.screen().find("╘╡ C: /mnt/f5/c  tmpfs  tmpfs"), std::string::npos) << t.screen();
    t.keys("Escape");
    EXPECT_TRUE(t.wait_dead(5));
}

TEST(FreshFigures, TheCompanionDeletesAFileAndTheScreenShowsItAtOnce) {
    NEED_NAMESPACE();
    ASSERT_TRUE(mount_tmpfs("/mnt/f4/c", "64m"));
    Drive64 s("/mnt/f4/c");
    ASSERT_TRUE(sh(std::string(kMiB20) + "/mnt/f4/c/big"));
    // A command with arguments: the companion removes the file it is given,
    // in the drive's mount point, its current directory.
    write_text(s.bin.path + "/vmrm", "#!/bin/sh\nrm -f -- \"$1\" && echo \"$(pwd) $#\" > \"$2\"\n", 0755);
    write_text(s.bin.path + "/VOLMETER.CFG", "2001=vmrm big \"" + s.bin.path + "/ran\"\n");
    Tmux t(s.command());
    ASSERT_TRUE(t.wait_for(kFilled, 5)) << t.screen();
    EXPECT_TRUE(t.wait_for("F4►vmrm│", 3)) << t.screen(); // the name as written
    t.keys("F4");
    EXPECT_TRUE(t.wait_for(kEmpty, 5)) << t.screen();
    EXPECT_FALSE(exists("/mnt/f4/c/big"));
    EXPECT_EQ(read_text(s.bin.path + "/ran"), "/mnt/f4/c 2\n");
    t.keys("Escape");
    EXPECT_TRUE(t.wait_dead(5));
}

// cmake --install into a prefix that only root may write, run by an
// ordinary user: the help comes from share/volmeter, the store goes to the
// user's state folder and its message names the file.
TEST(InstalledCopy, AnOrdinaryUserFindsTheHelpAndStoresInTheStateFolder) {
    NEED_NAMESPACE();
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the copy as another user";
    if (!sh("command -v setpriv >/dev/null")) GTEST_SKIP() << "setpriv is not installed (util-linux)";
    ASSERT_TRUE(mount_tmpfs("/mnt/inst", "256m")); // volmeter-fleet is installed too: a sanitizer build of both is 110 MB
    const std::string prefix = "/mnt/inst/usr";
    ASSERT_TRUE(sh(shell_quote(VMTEST_CMAKE) + " --install " + shell_quote(VMTEST_BUILD_DIR) + " --prefix " + prefix +
                   " >/dev/null"));
    for (const char* f : {"/bin/volmeter", "/share/volmeter/VOLMETER.HLP", "/share/volmeter/VOLMETER.CFG.sample",
                          "/share/man/man1/volmeter.1"}) {
        EXPECT_TRUE(exists(prefix + f)) << f;
    }
    ASSERT_TRUE(sh("chmod -R go-w " + prefix + " && chmod 755 /mnt/inst"));
    ASSERT_TRUE(mount_tmpfs("/mnt/inst/c", "16m"));
    const std::string home = "/mnt/inst/home";
    fs::create_directories(home);
    ASSERT_EQ(chown(home.c_str(), 65534, 65534), 0);

    const std::string user = "setpriv --reuid=65534 --regid=65534 --clear-groups env -u XDG_STATE_HOME "
                             "-u XDG_CONFIG_HOME HOME=" + home + " PATH=/usr/bin:/bin VOLMETER_DRIVES=C=/mnt/inst/c ";
    // A batch store first, then the screen with F1 and F3.
    ASSERT_TRUE(sh(user + prefix + "/bin/volmeter /A </dev/null >/dev/null"));
    const std::string store = home + "/.local/state/volmeter/VOLMETER.dat";
    EXPECT_EQ(fs::file_size(store), 24u * 81u);
    EXPECT_FALSE(exists(prefix + "/bin/VOLMETER.dat"));
    struct stat st{};
    ASSERT_EQ(stat(store.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);

    Tmux t("sh -c " + shell_quote(user + prefix + "/bin/volmeter"));
    ASSERT_TRUE(t.wait_for("VOLumes-METERing", 5)) << t.screen();
    EXPECT_TRUE(t.wait_for("F1►Help", 3)) << "the help file was found\n" << t.screen();
    t.keys("F1");
    EXPECT_TRUE(t.wait_for("Help Page 3", 3)) << t.screen();
    t.keys("Escape");
    EXPECT_TRUE(t.wait_for("Help Page", 3, false)) << t.screen();
    t.keys("F3");
    EXPECT_TRUE(t.wait_for("Screen data appended to", 3)) << t.screen();
    EXPECT_NE(t.screen().find(store), std::string::npos) << t.screen();
    t.keys("Escape");
    t.keys("Escape");
    EXPECT_TRUE(t.wait_dead(5));
    EXPECT_EQ(fs::file_size(store), 2u * 24u * 81u);
}

} // namespace
