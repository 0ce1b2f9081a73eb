// Files planted by another user, as root in a private mount namespace:
// each planted by an unprivileged user (setpriv) where that user can
// write. Nothing planted is run, read or written through, nothing hangs,
// and what was passed over is said; the same files of the user's own in a
// private folder still work.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <thread>

#include "support.h"

using namespace vmtest;
namespace fs = std::filesystem;

namespace {

// As root in a namespace of its own, with setpriv to plant as another user.
#define NEED_NAMESPACE_AND_SETPRIV()                                                                       \
    do {                                                                                                   \
        NEED_NAMESPACE();                                                                                  \
        if (!exists("/usr/bin/setpriv")) GTEST_SKIP() << "setpriv is missing";                            \
    } while (0)

constexpr const char* kBase = "/mnt/pl";
constexpr const char* kNobody = "65534";

// A shell command run as the unprivileged user.
bool as_nobody(const std::string& command) {
    return sh(std::string("/usr/bin/setpriv --reuid=") + kNobody + " --regid=" + kNobody + " --clear-groups sh -c " +
              shell_quote(command));
}

std::string dir_of(const char* name) { return std::string(kBase) + "/" + name; }

void make_dir(const std::string& dir, int mode) {
    fs::create_directories(dir);
    chmod(dir.c_str(), static_cast<mode_t>(mode));
}

// Root's home for the runs: a program folder it may not use sends the
// store to the state folder there.
const std::string kRootHome = std::string(kBase) + "/roothome";
const std::string kRootState = kRootHome + "/.local/state/volmeter";

// The program, run unattended from cwd with the given program file.
Outcome batch(const std::string& exe, const std::string& cwd, const std::string& path,
              const std::string& state = {}) {
    return run({"/bin/sh", "-c", "cd " + shell_quote(cwd) + " && exec " + shell_quote(exe) + " /A"},
               {{"VOLMETER_DRIVES", std::string("C=") + kBase}, {"VOLMETER_TIMEOUT", "500"}, {"PATH", path},
                {"HOME", kRootHome}, {"XDG_STATE_HOME", ""}, {"VOLMETER_STATE", state}},
               20);
}

// The same on the screen, which alone reads the help file: what the
// start-up's notices said, at the first key wait.
Outcome on_screen(const std::string& exe, const std::string& cwd, const std::string& path, const std::string& wanted) {
    Outcome o;
    const auto t0 = std::chrono::steady_clock::now();
    Tmux t("cd " + shell_quote(cwd) + " && env -u XDG_STATE_HOME HOME=" + shell_quote(kRootHome) +
           " VOLMETER_DRIVES=" + shell_quote(std::string("C=") + kBase) + " VOLMETER_TIMEOUT=500 PATH=" + shell_quote(path) +
           " " + shell_quote(exe));
    // The notices come after the start-up's own message that there is no
    // help file, once that is answered.
    o.timed_out = true;
    for (int i = 0; i < 100 && o.timed_out; ++i) {
        const std::string screen = t.screen();
        if (screen.find(wanted) != std::string::npos) o.timed_out = false;
        else if (screen.find("Unable to locate") != std::string::npos) t.keys("Enter");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    o.err = t.screen();
    t.keys("Escape");
    t.keys("Escape");
    o.exit_code = t.wait_dead(5) ? 0 : -1;
    o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return o;
}

std::string first_line_with(const std::string& text, const std::string& what) {
    const auto at = text.find(what);
    if (at == std::string::npos) return "(nothing said)";
    const auto start = text.rfind('\n', at);
    const auto end = text.find('\n', at);
    return text.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1));
}

} // namespace

TEST(PlantedFiles, ConfigurationHelpFileAndStoreOfOthersAreNeverUsed) {
    NEED_NAMESPACE_AND_SETPRIV();
    ASSERT_TRUE(mount_tmpfs(kBase, "256m")); // room for copies of a sanitizer build
    // The program's own folder, root's and closed to others.
    const std::string app = dir_of("app");
    make_dir(app, 0755);
    fs::copy_file(VMTEST_VOLMETER, app + "/volmeter");
    fs::copy_file(VMTEST_HELP_FILE, app + "/VOLMETER.HLP");
    // A folder everyone can write in, where the program runs from too.
    const std::string pub = dir_of("pub");
    make_dir(pub, 01777);
    fs::copy_file(VMTEST_VOLMETER, pub + "/volmeter");
    const std::string precious = dir_of("precious");
    write_text(precious, "root's own\n");
    const std::string elsewhere = dir_of("elsewhere");
    // A folder of root's with files that are no regular files.
    const std::string odd = dir_of("odd");
    make_dir(odd, 0755);
    ASSERT_TRUE(sh("mkfifo " + odd + "/VOLMETER.CFG && ln -s /dev/zero " + odd + "/VOLMETER.HLP"));

    struct Case {
        std::string what;
        std::string setup;      // run as the other user, in dir
        bool setup_as_root;     // for what the other user cannot make (a device)
        std::string dir;        // the current directory
        std::string exe;        // the program run
        std::string path;       // PATH
        int exit_code;
        std::string said;       // on standard error
        std::string store_has;  // in the store file after the run ("" for no check)
        bool screen = false;    // said on the screen (the help file is read there only)
    };
    const std::string dat = pub + "/VOLMETER.dat";
    const std::vector<Case> cases = {
        {"configuration in a 1777 folder", "printf '1042=0\\r\\n' > VOLMETER.CFG", false, dir_of("c1777"), app + "/volmeter",
         app, 0, "VOLMETER.CFG: passed over: its folder is writable by others", "DRIVE C"},
        {"configuration in a 0777 folder", "printf '1042=0\\r\\n' > VOLMETER.CFG", false, dir_of("c0777"), app + "/volmeter",
         app, 0, "VOLMETER.CFG: passed over: its folder is writable by others", "DRIVE C"},
        {"help file in a 1777 folder", "cp " + app + "/VOLMETER.HLP .", false, dir_of("h1777"), pub + "/volmeter", "/nowhere",
         0, "VOLMETER.HLP: passed over: its folder is writable by others", "", true},
        {"FIFO as the configuration, link to a device as the help file", "", false, odd, app + "/volmeter", odd + ":" + app,
         0, "VOLMETER.CFG: passed over: not a regular file", "DRIVE C"},
        // A folder that others may write in is no state folder: the store
        // goes to root's own, and nothing planted is written through.
        {"store: a link to a file of root's", "ln -s " + precious + " " + dat, false, pub, pub + "/volmeter", app, 0, "", ""},
        {"store: a dangling link", "ln -s " + elsewhere + " " + dat, false, pub, pub + "/volmeter", app, 0, "", ""},
        {"store: a FIFO", "mkfifo " + dat, false, pub, pub + "/volmeter", app, 0, "", ""},
        {"store: a device", "mknod " + dat + " c 1 3 && chown " + kNobody + " " + dat, true, pub, pub + "/volmeter", app, 0,
         "", ""},
        {"store: a file of another user", "printf 'theirs\\n' > " + dat, false, pub, pub + "/volmeter", app, 0, "", ""},
        {"2001=* in the configuration", "", false, dir_of("star"), app + "/volmeter", dir_of("star") + ":" + app, 0,
         "the companion name \"*\" holds * or ?; not used", ""},
    };
    make_dir(dir_of("c1777"), 01777);
    make_dir(dir_of("c0777"), 0777);
    make_dir(dir_of("h1777"), 01777);
    make_dir(dir_of("star"), 0755);
    write_text(dir_of("star") + "/VOLMETER.CFG", "2001=*\r\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(dat);
        fs::remove(app + "/VOLMETER.dat");
        if (!c.setup.empty()) {
            const std::string in_dir = "cd " + shell_quote(c.dir) + " && " + c.setup;
            ASSERT_TRUE(c.setup_as_root ? sh(in_dir) : as_nobody(in_dir));
        }
        const Outcome o = c.screen ? on_screen(c.exe, c.dir, c.path, c.said) : batch(c.exe, c.dir, c.path);
        EXPECT_FALSE(o.timed_out) << o.err;
        EXPECT_LT(o.seconds, c.screen ? 10.0 : 2.0) << "nothing waits for what was planted";
        EXPECT_EQ(o.exit_code, c.exit_code) << o.err;
        EXPECT_NE(o.err.find(c.said), std::string::npos) << o.err;
        if (!c.store_has.empty()) {
            const std::string stored = read_text(fs::path(c.exe).parent_path().string() + "/VOLMETER.dat");
            EXPECT_NE(stored.find(c.store_has), std::string::npos) << "the planted configuration was not read";
        }
        if (c.what.starts_with("store:")) {
            EXPECT_EQ(fs::file_size(kRootState + "/VOLMETER.dat"), 24u * 81u);
            remove_tree(kRootHome);
        }
        std::printf("planted %-62s exit %d: %s\n", c.what.c_str(), o.exit_code, first_line_with(o.err, c.said).c_str());
        fs::remove(dat);
    }
    // Nothing was written through the links.
    EXPECT_EQ(read_text(precious), "root's own\n");
    EXPECT_FALSE(exists(elsewhere));
    // Named as the state folder, it is refused, and the message says why.
    const Outcome named = batch(pub + "/volmeter", pub, app, pub);
    EXPECT_EQ(named.exit_code, 1) << named.err;
    EXPECT_NE(named.err.find("could not be stored in " + dat + ": " + pub + " is writable by others"), std::string::npos)
        << named.err;

    // The same files of the user's own in a private folder still work.
    const std::string own = dir_of("own");
    make_dir(own, 0755);
    write_text(own + "/VOLMETER.CFG", "1042=0\r\n");
    fs::copy_file(VMTEST_HELP_FILE, own + "/VOLMETER.HLP");
    fs::remove(app + "/VOLMETER.dat");
    const Outcome o = batch(app + "/volmeter", own, own);
    EXPECT_EQ(o.exit_code, 0) << o.err;
    EXPECT_EQ(o.err, "");
    const std::string stored = read_text(app + "/VOLMETER.dat");
    EXPECT_EQ(stored.size(), 24u * 81u);
    EXPECT_EQ(stored.find("DRIVE C"), std::string::npos) << "the configuration was read";
}

TEST(PlantedFiles, ACompanionOfOthersIsNeverRun) {
    NEED_NAMESPACE_AND_SETPRIV();
    ASSERT_TRUE(mount_tmpfs(std::string(kBase) + "c", "64m"));
    const std::string base = std::string(kBase) + "c";
    const std::string app = base + "/app";
    make_dir(app, 0755);
    fs::copy_file(VMTEST_VOLMETER, app + "/volmeter");
    fs::copy_file(VMTEST_HELP_FILE, app + "/VOLMETER.HLP");
    write_text(app + "/VOLMETER.CFG", "2001=vmplant\r\n");
    const std::string marker = base + "/ran";
    const std::string script = "#!/bin/sh\necho ran > " + shell_quote(marker) + "\n";
    struct Case {
        const char* what;
        std::string dir;
        int mode;
        bool planted; // by the other user; else the user's own in a private folder
        bool runs;
    };
    const Case cases[] = {
        {"in a 1777 current directory", base + "/t1777", 01777, true, false},
        {"in a 0777 current directory", base + "/t0777", 0777, true, false},
        {"the user's own in a private folder", base + "/own", 0755, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        make_dir(c.dir, c.mode);
        fs::remove(marker);
        if (c.planted) {
            ASSERT_TRUE(as_nobody("printf '%s' " + shell_quote(script) + " > " + c.dir + "/vmplant && chmod 755 " + c.dir +
                                  "/vmplant"));
        } else {
            write_text(c.dir + "/vmplant", script, 0755);
        }
        Tmux t("cd " + shell_quote(c.dir) + " && env VOLMETER_DRIVES=C=" + base + " PATH=" + shell_quote(app) + " " +
               shell_quote(app + "/volmeter"));
        ASSERT_TRUE(t.wait_for("VOLumes-METERing", 5)) << t.screen();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        t.keys("F4");
        if (c.runs) {
            for (int i = 0; i < 150 && !exists(marker); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            EXPECT_TRUE(exists(marker)) << t.screen();
        } else {
            EXPECT_TRUE(t.wait_for("not present", 3)) << t.screen();
            EXPECT_FALSE(exists(marker));
            // Said once the message is gone: what was passed over, and why.
            t.keys("Enter");
            EXPECT_TRUE(t.wait_for("passed over", 3)) << t.screen();
            std::printf("planted companion %-30s: not run; \"%s\"\n", c.what,
                        first_line_with(t.screen(), "passed over").c_str());
        }
    }
}
