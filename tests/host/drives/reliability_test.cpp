// Hung and failing filesystems under the store, the configuration, the
// help file and the current directory, as root in a private mount
// namespace: every case ends within the deadline and a second and a half,
// a failed store is never written later (the lock released, the server
// left hanging), a working drive is never blamed, and after ten runs
// against a dead mount at most the one helper the kernel holds is left.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <thread>

#include "support.h"

using namespace vmtest;
namespace fs = std::filesystem;

namespace {

constexpr int kDeadlineMs = 400;
constexpr double kDeadline = kDeadlineMs / 1000.0;

// The size of a file, -1 when it is not there.
long long size_of(const std::string& path) {
    struct stat st{};
    return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

struct Unmount {
    std::string target;
    ~Unmount() {
        if (!target.empty()) umount2(target.c_str(), MNT_DETACH);
    }
};

// Helper processes of the program at exe still there (reparented or not):
// of this mount namespace only, as another test running meanwhile may run
// a program of the same path in its own.
int helpers_of(const std::string& exe) {
    std::error_code ec;
    const fs::path ours = fs::read_symlink("/proc/self/ns/mnt", ec);
    int n = 0;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        if (fs::read_symlink(e.path() / "exe", ec).string() == exe && fs::read_symlink(e.path() / "ns/mnt", ec) == ours) ++n;
    }
    return n;
}

} // namespace

TEST(Reliability, EveryHungOrFailingCaseEndsInTimeAndNothingLandsAfterAFailure) {
    NEED_NAMESPACE();
    ASSERT_TRUE(mount_tmpfs("/mnt/rl", "64m"));
    ASSERT_TRUE(mount_tmpfs("/mnt/rl/ok", "4m"));
    const std::string app = "/mnt/rl/app";
    fs::create_directories(app);
    fs::copy_file(VMTEST_VOLMETER, app + "/volmeter");
    fs::copy_file(VMTEST_HELP_FILE, app + "/VOLMETER.HLP");
    const std::string help_source = std::string("VOLMETER.HLP=") + VMTEST_HELP_FILE;
    const std::string cfg = fs::temp_directory_path() / "vmrl-cfg";
    write_text(cfg, "1042=0\r\n");

    struct Case {
        const char* what;
        const char* mode;               // of the FUSE filesystem; "" for none
        std::vector<std::string> files; // on it
        bool program_there;             // the program (and so its store) in the FUSE folder
        bool cwd_there;                 // started in its folder "sub", which hangs once entered
        bool on_path;                   // the FUSE folder first on PATH
        bool hold_lock;                 // the store's lock held by another process
        std::vector<std::string> args;
        int exit_code;
        const char* said; // on standard error ("" for nothing)
        bool stored;      // the store file holds the screen afterwards
    };
    const Case cases[] = {
        {"held lock", "", {}, false, false, false, true, {"/A"}, 1,
         "/mnt/rl/app/VOLMETER.dat: not stored: locked by another process", false},
        {"hung open of the store", "open", {"volmeter"}, true, false, false, false, {"/A"}, 1,
         "VOLMETER.dat: not stored: no answer within 400 ms", false},
        {"hung write of the store", "write", {"volmeter"}, true, false, false, false, {"/A"}, 1,
         "VOLMETER.dat: not stored: no answer within 400 ms", false},
        {"hung fsync (the store does not sync)", "fsync", {"volmeter"}, true, false, false, false, {"/A"}, 0, "", true},
        {"sample log fails with EIO", "logeio", {"volmeter"}, true, false, false, false, {"/A"}, 1,
         "VOLMETER.jsonl: not stored: Input/output error", false},
        {"hung current directory, /A", "getattr", {}, false, true, false, false, {"/A"}, 3, "sub: no answer within 400 ms", true},
        {"hung current directory, --json", "getattr", {}, false, true, false, false, {"--json"}, 0, "", false},
        {"hung configuration", "open", {"VOLMETER.CFG=" + cfg}, false, false, true, false, {"/A"}, 3,
         "VOLMETER.CFG: no answer within 400 ms; left out", true},
        {"hung help file beside the program", "read", {"volmeter", help_source}, true, false, false, false, {"/A"}, 0, "",
         true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dir = "/mnt/rl/f" + std::to_string(++n);
        FuseServers fuse;
        if (*c.mode != '\0') {
            if (c.cwd_there) setenv("VMTEST_TRIGGER", (dir + ".hang").c_str(), 1);
            const int server = mount_fuse(dir, c.mode, c.files);
            unsetenv("VMTEST_TRIGGER");
            ASSERT_GT(server, 0);
            fuse.servers.emplace_back(server, dir);
        }
        Unmount bind;
        std::string exe = app + "/volmeter";
        if (c.program_there) {
            bind.target = dir + "/volmeter";
            ASSERT_TRUE(sh("mount --bind " + shell_quote(exe) + " " + shell_quote(bind.target)));
            exe = bind.target;
        }
        const std::string store = fs::path(exe).parent_path() / "VOLMETER.dat";
        const std::string log = fs::path(exe).parent_path() / "VOLMETER.jsonl";
        std::remove((app + "/VOLMETER.dat").c_str());
        std::remove((app + "/VOLMETER.jsonl").c_str());
        int lock = -1;
        if (c.hold_lock) {
            lock = open((app + "/VOLMETER.dat").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            ASSERT_EQ(flock(lock, LOCK_EX), 0);
        }
        TempDir runtime;
        const std::string path = (c.on_path ? dir + ":" : "") + app + ":/usr/bin:/bin";
        std::string command = (c.cwd_there ? "cd " + dir + "/sub && : > " + dir + ".hang && " : std::string()) + "exec " +
                              shell_quote(exe);
        for (const auto& a : c.args) command += " " + a;
        const Outcome o = run({"/bin/sh", "-c", command},
                              {{"VOLMETER_DRIVES", "C=/mnt/rl/ok"}, {"VOLMETER_TIMEOUT", std::to_string(kDeadlineMs)},
                               {"PATH", path}, {"XDG_RUNTIME_DIR", runtime.path}},
                              20);
        std::remove((dir + ".hang").c_str());
        std::printf("%-40s %.2f s, exit %d\n", c.what, o.seconds, o.exit_code);
        EXPECT_FALSE(o.timed_out);
        EXPECT_LT(o.seconds, kDeadline + 1.5);
        EXPECT_EQ(o.exit_code, c.exit_code) << o.err;
        if (*c.said != '\0') {
            EXPECT_NE(o.err.find(c.said), std::string::npos) << o.err;
        }
        // A working drive, and the folders that answer, are never blamed.
        EXPECT_EQ(o.err.find("C: /mnt/rl/ok"), std::string::npos) << o.err;
        EXPECT_EQ(o.err.find("folder /mnt/rl/app"), std::string::npos) << o.err;
        EXPECT_EQ(o.err.find("NOT READY"), std::string::npos) << o.err;
        if (c.args.front() == "--json") {
            EXPECT_NE(o.out.find("\"/mnt/rl/ok\""), std::string::npos) << o.out;
        }
        // Nothing lands later: with the lock given up, and a while after.
        if (lock >= 0) close(lock);
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        // (A file opened for creation holds its folder while it hangs: the
        // folder of the hung open is not looked at again.)
        if (std::string(c.mode) != "getattr" && std::string(c.mode) != "open" && c.args.front() == "/A") {
            const long long stored = size_of(store);
            if (c.stored) {
                EXPECT_EQ(stored, 24 * 81);
            } else {
                EXPECT_LE(stored, 0) << "a store reported as failed was written";
                EXPECT_LE(size_of(log), 0) << "a sample log line of a failed store was written";
            }
        }
    }
}

TEST(Reliability, TenRunsAgainstADeadMountLeaveAtMostTheHelperTheKernelHolds) {
    NEED_NAMESPACE();
    ASSERT_TRUE(mount_tmpfs("/mnt/rs", "64m"));
    ASSERT_TRUE(mount_tmpfs("/mnt/rs/ok", "4m"));
    FuseServers fuse;
    ASSERT_TRUE(fuse.add("/mnt/rs/dead", "hang")); // statfs: SIGKILL frees its helper
    const std::string cfg = fs::temp_directory_path() / "vmrs-cfg";
    write_text(cfg, "1042=0\r\n");
    const int held_server = mount_fuse("/mnt/rs/held", "open", {"VOLMETER.CFG=" + cfg}); // open: the kernel holds it
    ASSERT_GT(held_server, 0);
    fuse.servers.emplace_back(held_server, "/mnt/rs/held");
    const std::string app = "/mnt/rs/app";
    fs::create_directories(app);
    const std::string exe = app + "/volmeter";
    fs::copy_file(VMTEST_VOLMETER, exe);
    TempDir runtime;
    struct Round {
        const char* what;
        const char* drives;
        std::string path;
        int most_left; // helpers still there after the runs
    };
    const Round rounds[] = {
        {"dead mount outside the range", "C=/mnt/rs/ok", app, 0},
        {"dead mount inside the range", "C=/mnt/rs/ok;D=/mnt/rs/dead", app, 0},
        {"hung configuration the kernel holds", "C=/mnt/rs/ok", "/mnt/rs/held:" + app, 1},
    };
    const auto settled = [&](int expected) {
        // The last run's answering helper writes the listings after it, and
        // a helper killed at the end takes a while to go on a busy machine:
        // up to five seconds for the count to come down.
        int left = helpers_of(exe);
        for (int i = 0; i < 500 && left > expected; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            left = helpers_of(exe);
        }
        return left;
    };
    for (const auto& r : rounds) {
        SCOPED_TRACE(r.what);
        double first = 0, later = 0;
        for (int i = 1; i <= 10; ++i) {
            const Outcome o = run({exe, "/A"}, {{"VOLMETER_DRIVES", r.drives}, {"VOLMETER_TIMEOUT", "300"},
                                                {"PATH", r.path + ":/usr/bin:/bin"}, {"XDG_RUNTIME_DIR", runtime.path}},
                                  20);
            EXPECT_FALSE(o.timed_out);
            EXPECT_LT(o.seconds, 0.3 + 1.5);
            (i == 1 ? first : later) = std::max(i == 1 ? first : later, o.seconds);
            if (i == 5) std::printf("%s: helpers left after 5 runs: %d\n", r.what, settled(r.most_left));
        }
        const int left = settled(r.most_left);
        std::printf("%s: helpers left after 10 runs: %d (first run %.2f s, slowest later run %.2f s)\n", r.what, left,
                    first, later);
        EXPECT_LE(left, r.most_left);
    }
}
