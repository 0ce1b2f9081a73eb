// The whole program on real and dead filesystems: in a real terminal
// (tmux), and without one (volmeter /A with input closed).
#include <gtest/gtest.h>

#include <algorithm>

#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support.h"
#include "tests/host/drives/test_host.h"

using namespace vmtest;

namespace {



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

int count_lines(const std::string& text) {
    int n = 0;
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] == '\r' && text[i + 1] == '\n') ++n;
    }
    return n;
}

} // namespace

TEST(WholeProgram, BatchStoreWithoutTerminalOrKeyboard) {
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

TEST(WholeProgram, BatchStoreWithThreeHungMountsLeavesThemOutWithinAboutOneDeadline) {
    NEED_NAMESPACE();
    FuseServers fuse;
    ASSERT_TRUE(mount_tmpfs("/mnt/pa/ok", "4m"));
    for (const char* d : {"/mnt/pa/h1", "/mnt/pa/h2", "/mnt/pa/h3"}) ASSERT_TRUE(fuse.add(d, "hang"));
    Installed app;
    TempDir runtime; // stuck mounts remembered by this run only
    const Outcome o = run({app.exe, "/A"},
                          {{"VOLMETER_DRIVES", "C=/mnt/pa/ok;D=/mnt/pa/h1;E=/mnt/pa/h2;F=/mnt/pa/h3"},
                           {"VOLMETER_TIMEOUT", "1000"}, {"XDG_RUNTIME_DIR", runtime.path}},
                          20);
    // Both output streams reached their end too: no helper kept them open.
    // Nobody can answer a prompt: the dead drives are left out, the good
    // one is stored, and standard error says which were left out and why.
    EXPECT_FALSE(o.timed_out);
    EXPECT_EQ(o.exit_code, 3) << o.err;
    EXPECT_LT(o.seconds, 2.5);
    EXPECT_EQ(o.out, "");
    const std::string left_out = "volmeter: D: /mnt/pa/h1 left out: no answer within 1000 ms\n"
                                 "volmeter: E: /mnt/pa/h2 left out: no answer within 1000 ms\n"
                                 "volmeter: F: /mnt/pa/h3 left out: no answer within 1000 ms\n";
    EXPECT_EQ(o.err.substr(0, left_out.size()), left_out);
    // And, where the kernel holds the helper that asked them, one line more.
    const std::string rest = o.err.substr(std::min(o.err.size(), left_out.size()));
    EXPECT_TRUE(rest.empty() || rest.starts_with("volmeter: helper processes the kernel does not end, stuck on "
                                                 "/mnt/pa/h1, /mnt/pa/h2, /mnt/pa/h3 (pid "))
        << rest;
    const std::string stored = read_text(app.store());
    EXPECT_EQ(count_lines(stored), 24);
    EXPECT_NE(stored.find("DRIVE C"), std::string::npos);
}

TEST(WholeProgram, DiskNotReadyPromptRetryAndAbortOnAHungMount) {
    NEED_NAMESPACE();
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
    EXPECT_TRUE(t.wait_for("╘╡ E: /mnt/pe/e", 5)) << t.screen();
    t.keys("Escape");
}

TEST(WholeProgram, HelpAndConfigurationFoundAlongPathWhateverTheirCase) {
    NEED_NAMESPACE();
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

TEST(WholeProgram, AMountAddedAndOneRemovedWhileTheScreenIsOpen) {
    NEED_NAMESPACE();
    ASSERT_TRUE(mount_tmpfs("/mnt/pm/one", "4m"));
    // The letters as the program will give them, from the same mount table.
    vmtest::TestHost sys;
    std::string error;
    ASSERT_TRUE(sys.init_from(read_text("/proc/self/mountinfo"), nullptr, nullptr, error)) << error;
    int one = 0;
    for (int d = 3; d <= 26; ++d) {
        if (sys.drive_map().slots[static_cast<std::size_t>(d)].path == "/mnt/pm/one") one = d;
    }
    ASSERT_NE(one, 0);
    const int two = sys.drive_map().highest() + 1;
    ASSERT_LE(two, 26);
    const auto drive = [](int d) { return std::string("DRIVE ") + static_cast<char>('@' + d); };
    const auto letter = [](int d) { return std::string(1, static_cast<char>('a' + d - 1)); };

    Installed app;
    Tmux t("env -u VOLMETER_DRIVES PATH=" + shell_quote(app.dir.path + ":/usr/bin:/bin") + " " + shell_quote(app.exe));
    ASSERT_TRUE(t.wait_for("VOLumes-METERing", 5)) << t.screen();
    const auto survey_all = [&] {
        t.keys("F2");
        ASSERT_TRUE(t.wait_for("DRIVE RANGE", 3)) << t.screen();
        t.keys("C-End");
        t.keys("-l C-Z");
        t.keys("Enter");
        ASSERT_TRUE(t.wait_for("DRIVE RANGE", 3, false)) << t.screen();
    };
    t.keys(letter(one));
    ASSERT_TRUE(t.wait_for(drive(one), 3)) << t.screen();
    // The survey's helper was reaped as its answers ended: no zombie waits.
    const int program = program_in_pane(t.pid());
    ASSERT_NE(program, 0);
    EXPECT_EQ(zombie_children(program), 0);

    // A new mount: F5 alone shows it under the next free letter, and the
    // default range, which runs to the last drive, takes it in.
    const std::string range_before = "(C-" + std::string(1, static_cast<char>('@' + two - 1)) + ")";
    const std::string range_after = "(C-" + std::string(1, static_cast<char>('@' + two)) + ")";
    EXPECT_NE(t.screen().find(range_before), std::string::npos) << t.screen();
    ASSERT_TRUE(mount_tmpfs("/mnt/pm/two", "8m"));
    t.keys("F5");
    EXPECT_TRUE(t.wait_for(range_after, 3)) << t.screen();
    t.keys(letter(two));
    EXPECT_TRUE(t.wait_for(drive(two), 3)) << t.screen();
    std::printf("letters before the mount: C to %c %s; after it and F5: C to %c %s (/mnt/pm/two)\n", '@' + two - 1,
                range_before.c_str(), '@' + two, range_after.c_str());

    // A mount that goes: absent, so typing its letter selects nothing.
    ASSERT_EQ(umount2("/mnt/pm/one", 0), 0);
    survey_all();
    t.keys(letter(one));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(t.wait_for(drive(two), 1)) << t.screen();
    EXPECT_EQ(t.screen().find(drive(one)), std::string::npos) << t.screen();
    EXPECT_EQ(zombie_children(program), 0);
    t.keys("Escape");
    umount2("/mnt/pm/two", MNT_DETACH);
}

TEST(WholeProgram, AHangUpWhileTheCompanionRunsReachesItAndEndsTheProgram) {
    NEED_NAMESPACE();
    ASSERT_TRUE(mount_tmpfs("/mnt/ph/c", "4m"));
    Installed app;
    TempDir bin;
    const std::string out = bin.path + "/hup.txt";
    write_text(bin.path + "/vmhup",
               "#!/bin/sh\ntrap 'echo hup > " + shell_quote(out) + "; exit 0' HUP\necho up > " + shell_quote(out + ".up") +
                   "\nwhile :; do sleep 0.05; done\n",
               0755);
    write_text(bin.path + "/VOLMETER.CFG", "2001=vmhup\r\n");
    Tmux t(env_command("C=/mnt/ph/c", "2000", app, bin.path + ":"));
    ASSERT_TRUE(t.wait_for("VOLumes-METERing", 5)) << t.screen();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    t.keys("F4");
    for (int i = 0; i < 200 && !exists(out + ".up"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(exists(out + ".up")) << t.screen();
    const int program = program_in_pane(t.pid());
    ASSERT_GT(program, 0);
    ASSERT_EQ(kill(program, SIGHUP), 0);
    for (int i = 0; i < 150 && !exists(out); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(read_text(out), "hup\n");
    EXPECT_TRUE(t.wait_dead(3)) << "the program ended with the hang-up";
}
