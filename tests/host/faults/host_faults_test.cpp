// Faults on the real host. None may lose data or leave the terminal
// broken: the store file on a full and on a read-only filesystem, a drive
// that goes away between the survey and the detail panel, the help file
// removed or cut short while the program runs, a companion that crashes,
// cannot be started or is gone by the time it is started.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "support.h"

using namespace vmtest;
namespace fs = std::filesystem;

namespace {




// A copy of the program and its help file in a folder: the store file
// lands beside it.
struct Installed {
    explicit Installed(const std::string& in) : dir(in) {
        fs::create_directories(dir);
        exe = dir + "/volmeter";
        fs::copy_file(VMTEST_VOLMETER, exe, fs::copy_options::overwrite_existing);
        fs::copy_file(VMTEST_HELP_FILE, help(), fs::copy_options::overwrite_existing);
    }
    std::string dir, exe;
    std::string store() const { return dir + "/VOLMETER.dat"; }
    std::string help() const { return dir + "/VOLMETER.HLP"; }
    // The program headless, as a batch job runs it, without a home; named:
    // the state folder it is given.
    Outcome batch(const std::string& drives, const std::string& state_home = "", const std::string& named = "") const {
        return run({exe, "/A"},
                   {{"VOLMETER_DRIVES", drives}, {"PATH", dir + ":/usr/bin:/bin"}, {"HOME", ""},
                    {"XDG_STATE_HOME", state_home}, {"XDG_CONFIG_HOME", ""}, {"VOLMETER_STATE", named}},
                   30);
    }
    // The command line for a terminal; the shell records the terminal's
    // modes once the program has ended.
    std::string command(const std::string& drives, const std::string& modes_file, const std::string& args = "",
                        const std::string& path_before = "") const {
        const std::string program = "env -u HOME -u XDG_STATE_HOME -u XDG_CONFIG_HOME VOLMETER_DRIVES=" + shell_quote(drives) + " PATH=" +
                                    shell_quote(path_before + dir + ":/usr/bin:/bin") + " " + shell_quote(exe) + " " + args;
        return "sh -c " + shell_quote(program + "; stty -a > " + shell_quote(modes_file) + " 2>&1");
    }
};


// The terminal is back in its usual modes: lines edited and echoed.
void expect_terminal_restored(const std::string& modes_file) {
    std::string modes = " " + read_text(modes_file) + " ";
    for (char& c : modes) {
        if (c == '\n' || c == ';') c = ' ';
    }
    ASSERT_GT(modes.size(), 2u);
    for (const char* mode : {"icanon", "echo", "icrnl", "isig"}) {
        EXPECT_NE(modes.find(std::string(" ") + mode + " "), std::string::npos) << mode << " in\n" << modes;
    }
}

// Its title, and on row 24 the line that names the selected drive's mount.
bool is_main_screen(const std::string& screen) {
    const std::size_t bottom = screen.rfind("╘╡ ");
    return screen.find("VOLumes-METERing") != std::string::npos && bottom != std::string::npos &&
           screen.compare(bottom + std::string("╘╡ ").size() + 1, 3, ": /") == 0;
}

bool appends(const std::string& path, const std::string& bytes) {
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool ok = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    close(fd);
    return ok;
}

constexpr const char* kNotStored = "could NOT be stored";

// Two stores, so that a third one needs a page the filesystem no longer has.
void two_stores(const Installed& app, const std::string& drives) {
    for (int i = 0; i < 2; ++i) ASSERT_EQ(app.batch(drives).exit_code, 0);
    ASSERT_EQ(fs::file_size(app.store()), 2u * 24 * 81);
}

} // namespace

TEST(StoreFaults, AFullFilesystemKeepsTheEarlierFileAndSaysSo) {
    NEED_NAMESPACE();
    const std::string dir = "/mnt/full";
    const auto room = fs::file_size(VMTEST_VOLMETER) + fs::file_size(VMTEST_HELP_FILE) + 256 * 1024;
    ASSERT_TRUE(mount_tmpfs(dir, std::to_string(room)));
    Installed app(dir + "/app");
    const std::string drives = "C=" + dir;
    two_stores(app, drives);
    const std::string earlier = read_text(app.store());
    // Fill every page that is left.
    sh("dd if=/dev/zero of=" + dir + "/filler bs=4096 || true");
    sh("while printf x >> " + dir + "/filler2; do :; done 2>/dev/null || true");
    ASSERT_FALSE(appends(dir + "/probe", "x")) << "the filesystem is not full";

    const Outcome o = app.batch(drives);
    EXPECT_FALSE(o.timed_out);
    EXPECT_EQ(o.exit_code, 1) << "a batch store that stored nothing says so in its exit code";
    EXPECT_EQ(read_text(app.store()), earlier) << "a torn store stayed in the file";

    TempDir t;
    {
        // Unattended: no message box waits, standard error says it.
        Tmux term(app.command(drives, t.path + "/modes", "/A"));
        EXPECT_TRUE(term.wait_dead(10)) << "the program ends at once";
        EXPECT_NE(term.screen().find("could not be stored in"), std::string::npos) << term.screen();
    }
    EXPECT_EQ(read_text(app.store()), earlier);
    expect_terminal_restored(t.path + "/modes");

    // Room again: the next store appends as usual.
    fs::remove(dir + "/filler");
    EXPECT_EQ(app.batch(drives).exit_code, 0);
    EXPECT_EQ(fs::file_size(app.store()), 3u * 24 * 81);
    EXPECT_EQ(read_text(app.store()).substr(0, earlier.size()), earlier);
}

TEST(StoreFaults, AReadOnlyDirectoryKeepsTheEarlierFileAndSaysSo) {
    NEED_NAMESPACE();
    const std::string dir = "/mnt/ro";
    ASSERT_TRUE(mount_tmpfs(dir, "64m"));
    Installed app(dir + "/app");
    const std::string drives = "C=" + dir;
    two_stores(app, drives);
    const std::string earlier = read_text(app.store());
    // Read-only for root too: the filesystem itself refuses writes. The
    // last store's helper may still be closing the history when the
    // program has ended.
    int remounted = -1;
    for (int i = 0; i < 100 && remounted != 0; ++i) {
        remounted = mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr);
        if (remounted != 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(remounted, 0) << std::strerror(errno);

    // Named as the state folder, it has nowhere else to go.
    const Outcome o = app.batch(drives, "", app.dir);
    EXPECT_FALSE(o.timed_out);
    EXPECT_EQ(o.exit_code, 1) << "a batch store that stored nothing says so in its exit code";
    EXPECT_NE(o.err.find("could not be stored in " + app.store() + ": Read-only file system"), std::string::npos) << o.err;
    EXPECT_EQ(read_text(app.store()), earlier);

    TempDir t;
    // Else the user's state folder takes it: the program's folder cannot
    // be written.
    EXPECT_EQ(app.batch(drives, t.path + "/state").exit_code, 0);
    EXPECT_EQ(fs::file_size(t.path + "/state/volmeter/VOLMETER.dat"), 24u * 81u);
    EXPECT_EQ(read_text(app.store()), earlier);

    {
        Tmux term(app.command(drives, t.path + "/modes", "--state " + shell_quote(app.dir)));
        ASSERT_TRUE(term.wait_for("VOLumes-METERing", 10)) << term.screen();
        term.keys("F3");
        EXPECT_TRUE(term.wait_for(kNotStored, 5)) << term.screen();
        EXPECT_TRUE(term.wait_for(kNotStored, 8, false)) << term.screen();
        EXPECT_TRUE(is_main_screen(term.screen())) << term.screen();
        term.keys("Escape");
        EXPECT_TRUE(term.wait_dead(5));
    }
    EXPECT_EQ(read_text(app.store()), earlier);
    expect_terminal_restored(t.path + "/modes");
}

TEST(StoreFaults, TwoStoresAtOnceOnAFullFilesystemLandWholeOrFailWhole) {
    NEED_NAMESPACE();
    const std::string dir = "/mnt/race";
    const auto room = fs::file_size(VMTEST_VOLMETER) + fs::file_size(VMTEST_HELP_FILE) + 256 * 1024;
    ASSERT_TRUE(mount_tmpfs(dir, std::to_string(room)));
    Installed app(dir + "/app");
    const std::string drives = "C=" + dir;
    TempDir results; // off the full filesystem
    const std::string both = "cd " + shell_quote(results.path) + " && VOLMETER_DRIVES=" + shell_quote(drives) + " PATH=" +
                             shell_quote(app.dir + ":/usr/bin:/bin") + " sh -c '(" + app.exe + " /A; echo $? > r1) & (" +
                             app.exe + " /A; echo $? > r2) & wait'";
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        fs::remove(app.store());
        fs::remove(dir + "/filler");
        fs::remove(dir + "/filler2");
        // One store: its page has room for exactly one more, the disk for nothing else.
        ASSERT_EQ(app.batch(drives).exit_code, 0);
        // Its history taken, and its helper gone, before the disk is filled.
        run({app.exe, "--history"}, {{"VOLMETER_DRIVES", drives}}, 20);
        const std::string earlier = read_text(app.store());
        sh("dd if=/dev/zero of=" + dir + "/filler bs=4096 || true");
        sh("while printf x >> " + dir + "/filler2; do :; done 2>/dev/null || true");
        ASSERT_FALSE(appends(dir + "/probe", std::string(4096, 'x'))) << "the filesystem is not full";

        ASSERT_TRUE(sh(both));
        const int r1 = std::atoi(read_text(results.path + "/r1").c_str());
        const int r2 = std::atoi(read_text(results.path + "/r2").c_str());
        const std::string now = read_text(app.store());
        // Whatever the order: the earlier store kept, whole stores added,
        // and the exit codes say which ones. One fits the page; the other
        // fits only when the history beside them has just given back a
        // page of its own (its index is made afresh at each first open).
        ASSERT_EQ(now.size() % (24 * 81), 0u);
        EXPECT_EQ(now.substr(0, earlier.size()), earlier);
        const int added = static_cast<int>(now.size() / (24 * 81)) - 1;
        EXPECT_GE(added, 1);
        EXPECT_EQ(added, (r1 == 0) + (r2 == 0)) << r1 << " " << r2;
        EXPECT_EQ((r1 == 0 || r1 == 1) && (r2 == 0 || r2 == 1), true) << r1 << " " << r2;
    }
}

TEST(DriveFaults, ADriveThatGoesAwayAfterTheSurvey) {
    NEED_NAMESPACE();
    TempDir images;
    ASSERT_TRUE(mount_tmpfs("/mnt/dv/c", "4m"));
    ASSERT_TRUE(mount_ext4(images.path + "/d.img", "/mnt/dv/d", 16, "GOINGAWAY"));
    Installed app(images.path + "/app");
    TempDir t;
    Tmux term(app.command("C=/mnt/dv/c;D=/mnt/dv/d", t.path + "/modes"));
    ASSERT_TRUE(term.wait_for("DRIVE C", 10)) << term.screen();
    term.keys("d");
    ASSERT_TRUE(term.wait_for("GOINGAWAY", 5)) << term.screen();
    term.keys("c");
    ASSERT_TRUE(term.wait_for("GOINGAWAY", 5, false)) << term.screen();

    // The filesystem goes, and its mount point with it.
    ASSERT_TRUE(sh("umount -l /mnt/dv/d && rmdir /mnt/dv/d"));
    term.keys("d");
    // The panel shows what the survey found, label and figures, until the
    // next survey.
    ASSERT_TRUE(term.wait_for("DRIVE D", 5)) << term.screen();
    EXPECT_NE(term.screen().find("GOINGAWAY"), std::string::npos) << term.screen();
    EXPECT_FALSE(term.dead());

    // A new survey of the range: D: is gone from it, C: still there.
    term.keys("F2");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    term.keys("Enter");
    ASSERT_TRUE(term.wait_for("DRIVE C", 5)) << term.screen();
    EXPECT_TRUE(is_main_screen(term.screen())) << term.screen();
    EXPECT_EQ(term.screen().find("DRIVE D"), std::string::npos) << term.screen();
    term.keys("Escape");
    EXPECT_TRUE(term.wait_dead(5));
    expect_terminal_restored(t.path + "/modes");
}

TEST(HelpFaults, TheHelpFileRemovedOrCutShortWhileTheProgramRuns) {
    TempDir base;
    for (const char* how : {"removed", "cut short"}) {
        SCOPED_TRACE(how);
        Installed app(base.path + "/" + how);
        const std::string modes = base.path + "/" + how + ".modes";
        Tmux term(app.command("C=" + base.path, modes));
        ASSERT_TRUE(term.wait_for("VOLumes-METERing", 10)) << term.screen();
        ASSERT_TRUE(term.wait_for("F1", 5)) << term.screen();
        if (std::string(how) == "removed") {
            fs::remove(app.help());
        } else {
            fs::resize_file(app.help(), 100);
        }
        const std::string before = term.screen();
        term.keys("F1");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        if (std::string(how) == "removed") {
            // The open file still reads: help works as before.
            EXPECT_TRUE(term.wait_for("Help Page 3", 5)) << term.screen();
            EXPECT_TRUE(term.wait_for("The main screen", 5)) << term.screen();
        }
        term.keys("PageDown");
        term.keys("2");
        term.keys("Escape");
        EXPECT_TRUE(term.wait_for("Help Page", 5, false)) << term.screen();
        EXPECT_TRUE(is_main_screen(term.screen())) << term.screen();
        EXPECT_FALSE(term.dead());
        term.keys("Escape");
        EXPECT_TRUE(term.wait_dead(5));
        expect_terminal_restored(modes);
    }
}

TEST(CompanionFaults, CrashingUnstartableAndVanishedCompanions) {
    TempDir base;
    struct Case {
        const char* name;
        std::function<void(const std::string& bin)> make;
        bool found; // by the search
    } cases[] = {
        {"crashes", [](const std::string& bin) { write_text(bin + "/vmcomp", "#!/bin/sh\nkill -SEGV $$\n", 0755); }, true},
        {"cannot be started", [](const std::string& bin) { write_text(bin + "/vmcomp", "#!/nonexistent/interpreter\n", 0755); }, true},
        {"not executable", [](const std::string& bin) { write_text(bin + "/vmcomp", "#!/bin/sh\nexit 0\n", 0644); }, true},
        // The name is there, the file behind it is gone: the search already
        // sees that (the moment between search and start is the simulated
        // PC's to show).
        {"gone", [](const std::string& bin) { fs::create_symlink(bin + "/nothing-here", bin + "/vmcomp"); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bin = base.path + "/" + c.name + "/bin";
        fs::create_directories(bin);
        c.make(bin);
        write_text(bin + "/VOLMETER.CFG", "2001=vmcomp\r\n");
        Installed app(base.path + "/" + c.name + "/app");
        const std::string modes = base.path + "/" + c.name + ".modes";
        Tmux term(app.command("C=" + base.path, modes, "", bin + ":"));
        ASSERT_TRUE(term.wait_for("VOLumes-METERing", 10)) << term.screen();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        term.keys("F4");
        if (!c.found) {
            EXPECT_TRUE(term.wait_for("vmcomp not present", 5)) << term.screen();
            term.keys("Space");
            EXPECT_TRUE(term.wait_for("not present", 5, false)) << term.screen();
        }
        // The main screen comes back whole, and answers keys.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_TRUE(term.wait_for(": /", 5)) << term.screen();
        EXPECT_TRUE(is_main_screen(term.screen())) << term.screen();
        EXPECT_EQ(term.screen().find("not present"), std::string::npos) << term.screen();
        term.keys("F2");
        EXPECT_TRUE(term.wait_for("DRIVE RANGE", 5)) << term.screen();
        term.keys("Escape");
        EXPECT_TRUE(term.wait_for("DRIVE RANGE", 5, false)) << term.screen();
        term.keys("Escape");
        EXPECT_TRUE(term.wait_dead(5)) << term.screen();
        expect_terminal_restored(modes);
    }
}
