// The whole program on real and dead filesystems: in a real terminal
// (tmux), and without one (volmeter /A with input closed).
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support.h"

using namespace vmtest;

namespace {


#define NEED_NAMESPACE()                                                                                   \
    do {                                                                                                   \
        std::string why;                                                                                   \
        if (!enter_mount_namespace(why)) GTEST_SKIP() << why;                                              \
    } while (0)

// Skips while a part the check needs is still a placeholder.
#define NEED_PARTS(...)                                                                                    \
    do {                                                                                                   \
        for (const char* part : {__VA_ARGS__}) {                                                           \
            if (pending(part)) GTEST_SKIP() << part << " has not landed yet";                              \
        }                                                                                                  \
    } while (0)

// A copy of the program with its help file in a folder of its own, so that
// its store file lands there.
struct Installed {
    TempDir dir;
    std::string exe;
    Installed() {
        exe = dir.path + "/volmeter";
        std::filesystem::copy_file(VMTEST_VOLMETER, exe);
        std::filesystem::copy_file(VMTEST_HELP_FILE, dir.path + "/VOLMETER.HLP");
    }
    std::string store() const { return dir.path + "/VOLMETER.dat"; }
};



// The help file is searched along PATH: the program's folder is on it.
std::string env_command(const std::string& drives, const std::string& timeout_ms, const Installed& app,
                        const std::string& path_before = "") {
    const std::string path = path_before + app.dir.path + ":/usr/bin:/bin";
    return "env VOLMETER_DRIVES=" + shell_quote(drives) + " VOLMETER_TIMEOUT=" + timeout_ms +
           " PATH=" + shell_quote(path) + " " + shell_quote(app.exe);
}

struct FuseServers {
    std::vector<std::pair<int, std::string>> servers;
    bool add(const std::string& dir, const std::string& mode) {
        const int pid = mount_fuse(dir, mode);
        if (pid > 0) servers.emplace_back(pid, dir);
        return pid > 0;
    }
    ~FuseServers() {
        for (const auto& [pid, dir] : servers) stop_fuse(pid, dir);
    }
};

int count_lines(const std::string& text) {
    int n = 0;
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] == '\r' && text[i + 1] == '\n') ++n;
    }
    return n;
}

} // namespace

TEST(WholeProgram, BatchStoreWithoutTerminalOrKeyboard) {
    NEED_PARTS("frame/main_loop", "host/terminal");
    Installed app;
    TempDir data;
    for (int round = 1; round <= 2; ++round) {
        const Outcome o = run({app.exe, "/A"}, {{"VOLMETER_DRIVES", "C=/;D=" + data.path}}, 20);
        EXPECT_FALSE(o.timed_out);
        EXPECT_EQ(o.exit_code, 0) << o.err;
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, "");
        EXPECT_EQ(count_lines(read_text(app.store())), 24 * round);
    }
}

TEST(WholeProgram, BatchStoreWithThreeHungMountsEndsWithinAboutOneDeadline) {
    NEED_NAMESPACE();
    NEED_PARTS("frame/main_loop", "frame/exit", "host/terminal");
    FuseServers fuse;
    ASSERT_TRUE(mount_tmpfs("/mnt/pa/ok", "4m"));
    for (const char* d : {"/mnt/pa/h1", "/mnt/pa/h2", "/mnt/pa/h3"}) ASSERT_TRUE(fuse.add(d, "hang"));
    Installed app;
    const Outcome o = run({app.exe, "/A"},
                          {{"VOLMETER_DRIVES", "C=/mnt/pa/ok;D=/mnt/pa/h1;E=/mnt/pa/h2;F=/mnt/pa/h3"},
                           {"VOLMETER_TIMEOUT", "1000"}},
                          20);
    // Both output streams reached their end too: no helper kept them open.
    // Nobody can answer the prompt: the program ends (0, or 1 when it was
    // aborted before the store), not killed and not hanging.
    EXPECT_FALSE(o.timed_out);
    EXPECT_GE(o.exit_code, 0) << o.err;
    EXPECT_LE(o.exit_code, 1) << o.err;
    EXPECT_LT(o.seconds, 2.5);
    EXPECT_EQ(o.out, "");
}

TEST(WholeProgram, DiskNotReadyPromptRetryAndAbortOnAHungMount) {
    NEED_NAMESPACE();
    NEED_PARTS("frame/main_loop", "frame/exit", "host/terminal", "interact/keyboard");
    FuseServers fuse;
    ASSERT_TRUE(mount_tmpfs("/mnt/pb/ok", "4m"));
    ASSERT_TRUE(fuse.add("/mnt/pb/hang", "hang"));
    Installed app;
    const auto t0 = Clock::now();
    Tmux t(env_command("C=/mnt/pb/ok;D=/mnt/pb/hang", "1000", app));
    // While the drive keeps the program waiting, the screen says so.
    ASSERT_TRUE(t.wait_for("Reading Drive D", 0.9)) << t.screen();
    ASSERT_TRUE(t.wait_for("DISK NOT READY", 2.5)) << t.screen();
    EXPECT_LT(since(t0), 2.5) << "the prompt comes within the deadline plus a second";
    const int pid = t.pid();
    ASSERT_GT(pid, 0);

    // R asks again: the prompt goes, and comes back after another deadline.
    t.keys("r");
    ASSERT_TRUE(t.wait_for("DISK NOT READY", 0.9, false)) << t.screen();
    const auto retried = Clock::now();
    ASSERT_TRUE(t.wait_for("DISK NOT READY", 2.5)) << t.screen();
    EXPECT_GT(since(retried), 0.7);

    // A ends the program at once, though the query is still stuck.
    t.keys("a");
    const auto aborted = Clock::now();
    // Ended: gone, or a zombie that only waits for tmux to collect it.
    const auto gone = [&] {
        const std::string status = read_text("/proc/" + std::to_string(pid) + "/status");
        return t.dead() && (status.empty() || status.find("State:\tZ") != std::string::npos);
    };
    while (!gone() && since(aborted) < 3) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(gone()) << "pane dead " << t.dead() << ", process " << (kill(pid, 0) == 0 ? "there" : "gone")
                        << "\n" << t.screen() << read_text("/proc/" + std::to_string(pid) + "/status");
    EXPECT_LT(since(aborted), 1.0) << "reaped within a second";
}

TEST(WholeProgram, EioRaisesThePromptAtOnce) {
    NEED_NAMESPACE();
    NEED_PARTS("frame/main_loop", "frame/exit", "host/terminal", "interact/keyboard");
    FuseServers fuse;
    ASSERT_TRUE(mount_tmpfs("/mnt/pc/ok", "4m"));
    ASSERT_TRUE(fuse.add("/mnt/pc/eio", "eio"));
    Installed app;
    const auto t0 = Clock::now();
    Tmux t(env_command("C=/mnt/pc/ok;D=/mnt/pc/eio", "5000", app));
    ASSERT_TRUE(t.wait_for("DISK NOT READY", 2.0)) << t.screen();
    EXPECT_LT(since(t0), 2.0);
    t.keys("a");
    const auto aborted = Clock::now();
    while (!t.dead() && since(aborted) < 3) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(t.dead());
}

TEST(WholeProgram, LabelsShowInTheDetailPanel) {
    NEED_NAMESPACE();
    NEED_PARTS("frame/main_loop", "host/terminal", "interact/keyboard", "display/drive_list");
    TempDir images;
    ASSERT_TRUE(mount_tmpfs("/mnt/pd/ok", "4m"));
    ASSERT_TRUE(mount_ext4(images.path + "/l.img", "/mnt/pd/lab", 16, "DISKLABELXY"));
    Installed app;
    Tmux t(env_command("C=/mnt/pd/ok;D=/mnt/pd/lab", "2000", app));
    ASSERT_TRUE(t.wait_for("DRIVE C", 5)) << t.screen();
    t.keys("d");
    ASSERT_TRUE(t.wait_for("DRIVE D", 3)) << t.screen();
    EXPECT_TRUE(t.wait_for("DISKLABELXY", 3)) << t.screen();
    t.keys("c");
    EXPECT_TRUE(t.wait_for("DISKLABELXY", 3, false)) << t.screen();
    t.keys("Escape");
}

TEST(WholeProgram, CompanionRunsInTheSelectedDrivesMountPoint) {
    NEED_NAMESPACE();
    NEED_PARTS("frame/main_loop", "frame/launch", "frame/config", "host/terminal", "interact/keyboard");
    ASSERT_TRUE(mount_tmpfs("/mnt/pe/c", "4m"));
    ASSERT_TRUE(mount_tmpfs("/mnt/pe/e", "8m"));
    Installed app;
    TempDir bin;
    const std::string out = bin.path + "/pwd.txt";
    write_text(bin.path + "/vmpwd", "#!/bin/sh\npwd > " + shell_quote(out) + "\n", 0755);
    write_text(bin.path + "/VOLMETER.CFG", "2001=vmpwd\r\n");
    Tmux t(env_command("C=/mnt/pe/c;E=/mnt/pe/e", "2000", app, bin.path + ":"));
    ASSERT_TRUE(t.wait_for("VOLumes-METERing", 5)) << t.screen();
    t.keys("e");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    t.keys("F4");
    for (int i = 0; i < 200 && !exists(out); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(read_text(out), "/mnt/pe/e\n");
    // The screen comes back whole.
    EXPECT_TRUE(t.wait_for("VOLumes-METERing", 5)) << t.screen();
    EXPECT_TRUE(t.wait_for("VOLMETER Version", 5)) << t.screen();
    t.keys("Escape");
}

TEST(WholeProgram, HelpAndConfigurationFoundAlongPathWhateverTheirCase) {
    NEED_NAMESPACE();
    NEED_PARTS("frame/main_loop", "frame/config", "host/terminal", "interact/keyboard", "interact/help_file");
    ASSERT_TRUE(mount_tmpfs("/mnt/pf/c", "4m"));
    Installed app;
    std::filesystem::remove(app.dir.path + "/VOLMETER.HLP"); // only the copy on PATH
    TempDir bin;
    std::filesystem::copy_file(VMTEST_HELP_FILE, bin.path + "/volmeter.hlp");
    write_text(bin.path + "/volmeter.cfg", "1042=0\r\n"); // no detail panel
    Tmux t(env_command("C=/mnt/pf/c", "2000", app, bin.path + ":"));
    ASSERT_TRUE(t.wait_for("VOLumes-METERing", 5)) << t.screen();
    EXPECT_TRUE(t.wait_for("F1►Help", 3)) << t.screen();
    EXPECT_EQ(t.screen().find("Unable to locate"), std::string::npos) << t.screen();
    EXPECT_EQ(t.screen().find("DRIVE C"), std::string::npos) << t.screen();
    t.keys("Escape");
}
