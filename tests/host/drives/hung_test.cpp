// Folders that never answer, as root in a private mount namespace: the
// configuration, the help file, the store and a PATH directory on a FUSE
// filesystem whose open, read or listing hangs. Interactively the prompt
// (or, for a PATH directory, the main screen) comes within the deadline
// and a second; unattended the screen is stored with exit code 3 (1 where
// the store itself is dead) within the deadline and a second and a half.
// And five retries on one dead mount leave one stuck helper, out of the
// terminal's process group; a dead drive among others holds up none of
// them.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <thread>

#include "host/linux/guard/process.h"
#include "support.h"
#include "tests/host/drives/test_host.h"

using namespace vmtest;
namespace fs = std::filesystem;

namespace {


constexpr int kDeadlineMs = 500;
constexpr double kDeadline = kDeadlineMs / 1000.0;

struct HungCase {
    const char* what;
    const char* mode;               // of the FUSE filesystem
    std::vector<std::string> files; // on it
    bool program_there;             // the program itself runs from the hung folder (its store lands there)
    const char* key;                // pressed once the screen is up, "" for none
    const char* screen;             // on the screen in time
    int batch_exit;
    const char* batch_err;          // in standard error under /A
};

// The program run from a hung folder: a bind mount of the real file over
// the folder's own, so that the store beside it lands in the hung folder.
struct BindMount {
    std::string target;
    ~BindMount() {
        if (!target.empty()) umount2(target.c_str(), MNT_DETACH);
    }
};

} // namespace

TEST(HungFolders, PromptInTimeInteractivelyAndLeftOutUnattended) {
    NEED_NAMESPACE();
    ASSERT_TRUE(mount_tmpfs("/mnt/hg/ok", "4m"));
    TempDir app;
    fs::copy_file(VMTEST_VOLMETER, app.path + "/volmeter");
    fs::copy_file(VMTEST_HELP_FILE, app.path + "/VOLMETER.HLP");
    const std::string help_source = std::string("VOLMETER.HLP=") + VMTEST_HELP_FILE;
    const HungCase cases[] = {
        {"configuration", "open", {"VOLMETER.CFG"}, false, "", "VOLMETER.CFG: no answer within", 3,
         "VOLMETER.CFG: no answer within 500 ms; left out"},
        // A batch store does not read the help file at all.
        {"help file", "read", {help_source}, false, "", "DISK NOT READY", 0, ""},
        {"store", "open", {"volmeter"}, true, "F3", "DISK NOT READY", 1, "the screen could not be stored in /mnt/hg/"},
        {"PATH directory", "list", {}, false, "", "skipped", 3, "folder /mnt/hg/list: no answer within 500 ms; skipped"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dir = std::string("/mnt/hg/") + c.mode + (c.program_there ? "-store" : "");
        const int server = mount_fuse(dir, c.mode, c.files);
        ASSERT_GT(server, 0);
        BindMount bind;
        std::string exe = app.path + "/volmeter";
        if (c.program_there) {
            bind.target = dir + "/volmeter";
            ASSERT_TRUE(sh("mount --bind " + shell_quote(exe) + " " + shell_quote(bind.target)));
            exe = bind.target;
        }
        const std::string path = (c.program_there ? "" : dir + ":") + app.path + ":/usr/bin:/bin";
        // Each run alone: a helper stuck for good would be remembered by the next.
        TempDir runtime_a, runtime_i;
        std::map<std::string, std::string> env = {{"VOLMETER_DRIVES", "C=/mnt/hg/ok"},
                                                  {"VOLMETER_TIMEOUT", std::to_string(kDeadlineMs)},
                                                  {"PATH", path},
                                                  {"XDG_RUNTIME_DIR", runtime_a.path}};

        // Unattended.
        const Outcome o = run({exe, "/A"}, env, 20);
        EXPECT_FALSE(o.timed_out);
        EXPECT_EQ(o.exit_code, c.batch_exit) << o.err;
        EXPECT_NE(o.err.find(c.batch_err), std::string::npos) << o.err;
        EXPECT_LT(o.seconds, kDeadline + 1.5);

        // Interactively.
        env["XDG_RUNTIME_DIR"] = runtime_i.path;
        std::string command = "env";
        for (const auto& [k, v] : env) command += " " + k + "=" + shell_quote(v);
        command += " " + shell_quote(exe);
        auto t0 = Clock::now();
        {
            Tmux t(command);
            if (*c.key != '\0') {
                ASSERT_TRUE(t.wait_for("VOLumes-METERing", 5)) << t.screen();
                std::this_thread::sleep_for(std::chrono::milliseconds(200)); // the first key wait
                t0 = Clock::now();
                t.keys(c.key);
            }
            EXPECT_TRUE(t.wait_for(c.screen, kDeadline + 1)) << t.screen();
            const double took = since(t0);
            EXPECT_LT(took, kDeadline + 1);
            if (std::string(c.mode) == "list") {
                EXPECT_EQ(t.screen().find("NOT READY"), std::string::npos) << t.screen();
            }
            std::printf("hung %-15s interactive %.2f s to \"%s\", unattended %.2f s to exit %d\n", c.what, took,
                        c.screen, o.seconds, o.exit_code);
        }
        if (!bind.target.empty()) umount2(bind.target.c_str(), MNT_DETACH);
        bind.target.clear();
        stop_fuse(server, dir);
    }
}

TEST(HungFolders, FiveRetriesOnADeadMountLeaveOneStuckHelperOutOfTheTerminalsGroup) {
    NEED_NAMESPACE();
    ASSERT_TRUE(mount_tmpfs("/mnt/hr/ok", "4m"));
    const int server = mount_fuse("/mnt/hr/dead", "hang");
    ASSERT_GT(server, 0);
    TempDir app;
    fs::copy_file(VMTEST_VOLMETER, app.path + "/volmeter");
    fs::copy_file(VMTEST_HELP_FILE, app.path + "/VOLMETER.HLP");
    {
        Tmux t("env VOLMETER_DRIVES='C=/mnt/hr/ok;D=/mnt/hr/dead' VOLMETER_TIMEOUT=300 PATH=" +
               shell_quote(app.path + ":/usr/bin:/bin") + " " + shell_quote(app.path + "/volmeter"));
        ASSERT_TRUE(t.wait_for("DISK NOT READY", 3)) << t.screen();
        for (int retry = 0; retry < 5; ++retry) {
            t.keys("r");
            ASSERT_TRUE(t.wait_for("DISK NOT READY", 1, false)) << t.screen();
            ASSERT_TRUE(t.wait_for("DISK NOT READY", 2)) << t.screen();
        }
        const int program = program_in_pane(t.pid());
        ASSERT_NE(program, 0);
        int stuck = 0;
        for (const int child : children_of(program)) {
            stuck += waits_for_fuse(child) ? 1 : 0;
            // Ctrl+C in the terminal is for the program, not for its helpers.
            EXPECT_NE(process_group(child), process_group(program)) << "helper " << child;
        }
        std::printf("helper processes waiting for the dead mount after five retries: %d\n", stuck);
        EXPECT_EQ(stuck, 1);
        EXPECT_LE(children_of(program).size(), 2u) << "the stuck helper and the one for file calls";
        t.keys("a");
        EXPECT_TRUE(t.wait_dead(3));
    }
    stop_fuse(server, "/mnt/hr/dead");
}

namespace {
int leave_out(int) { return 3; }
} // namespace

TEST(HungDrives, ADeadDriveAmongOthersCostsOneDeadlineAndOneStuckHelper) {
    NEED_NAMESPACE();
    ASSERT_TRUE(mount_tmpfs("/mnt/hd/a", "4m"));
    ASSERT_TRUE(mount_tmpfs("/mnt/hd/c", "8m"));
    FuseServers fuse;
    ASSERT_TRUE(fuse.add("/mnt/hd/b", "hang"));
    TestHost sys;
    std::string error;
    ASSERT_TRUE(sys.init_from(read_text("/proc/self/mountinfo"), "C=/mnt/hd/a;D=/mnt/hd/b;E=/mnt/hd/c", "300", error))
        << error;
    sys.set_critical_error_handler(&leave_out);
    const int before = vm::host::live_helper_count();
    for (int survey = 0; survey < 2; ++survey) {
        SCOPED_TRACE(survey);
        const auto t0 = Clock::now();
        sys.survey(3, 5);
        vmtest::Geometry g;
        EXPECT_EQ(sys.free_space(3, g), 0);
        EXPECT_EQ(sys.free_space(4, g), -1);
        // The drive after the dead one is not held up behind it.
        ASSERT_EQ(sys.free_space(5, g), 0);
        EXPECT_EQ(std::uint64_t{g.bytes_per_sector} * g.total_clusters, 8u << 20);
        EXPECT_LT(since(t0), 0.3 + 1.0);
        vm::Filesystem info;
        ASSERT_TRUE(sys.describe_drive(4, info));
        EXPECT_EQ(info.status, vm::Filesystem::Status::timeout);
        int waiting = 0;
        for (const int child : children_of(getpid())) {
            if (child != fuse.servers.front().first) waiting += waits_for_fuse(child) ? 1 : 0;
        }
        EXPECT_EQ(waiting, 1) << "one helper stays stuck on the dead mount, however often it is surveyed";
    }
    EXPECT_LE(vm::host::live_helper_count(), before + 3) << "the stuck one, the one that answers, a batch at most";
}
