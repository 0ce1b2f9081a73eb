// Where the store, the sample log and the history go: root and an ordinary
// user, an installed copy (bin/ with ../share/volmeter) and one in a
// build folder, HOME set and unset, XDG_STATE_HOME and --state; every
// reader takes the folder the writer took. As root in a private mount
// namespace, the ordinary user through setpriv.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "support.h"

using namespace vmtest;
namespace fs = std::filesystem;

namespace {

constexpr const char* kBase = "/mnt/sf";
const std::string kUser = "65534"; // nobody: its home in the password database is /nonexistent

std::string at(const std::string& p) { return std::string(kBase) + p; }

// A copy of the program in dir; installed: dir is PREFIX/bin with
// PREFIX/share/volmeter beside it.
void copy_program(const std::string& dir, bool installed) {
    fs::create_directories(dir);
    fs::copy_file(VMTEST_VOLMETER, dir + "/volmeter", fs::copy_options::overwrite_existing);
    if (installed) {
        fs::create_directories(dir + "/../share/volmeter");
        fs::copy_file(VMTEST_HELP_FILE, dir + "/../share/volmeter/VOLMETER.HLP", fs::copy_options::overwrite_existing);
    } else {
        fs::copy_file(VMTEST_HELP_FILE, dir + "/VOLMETER.HLP", fs::copy_options::overwrite_existing);
    }
}

struct Case {
    std::string who;    // "root" or "user"
    std::string copy;   // the folder of the program
    std::string home;   // HOME, empty: unset
    std::string xdg;    // XDG_STATE_HOME, empty: unset
    std::string named;  // --state, empty: none
    std::string folder; // where the files go; empty: nowhere, the run says why
    std::string said;   // on standard error when nothing was stored
};

std::string shown(const std::string& v) { return v.empty() ? "(unset)" : v.starts_with(kBase) ? v.substr(std::string(kBase).size()) : v; }

// The run as the case's user, in its environment: a batch store, then the
// JSON of the same drive, whose history must come from the same folder.
Outcome run_as(const Case& c, const std::vector<std::string>& args) {
    std::string command = c.who == "user" ? "setpriv --reuid=" + kUser + " --regid=" + kUser + " --clear-groups " : "";
    command += "env -i PATH=/usr/bin:/bin VOLMETER_DRIVES=C=" + at("/c");
    if (!c.home.empty()) command += " HOME=" + shell_quote(c.home);
    if (!c.xdg.empty()) command += " XDG_STATE_HOME=" + shell_quote(c.xdg);
    command += " " + shell_quote(c.copy + "/volmeter");
    if (!c.named.empty()) command += " --state " + shell_quote(c.named);
    for (const auto& a : args) command += " " + a;
    return run({"/bin/sh", "-c", command + " </dev/null"}, {}, 20);
}

} // namespace

TEST(StateFolder, EachFileGoesToTheFolderOfItsUserAndCopy) {
    NEED_NAMESPACE();
    if (!exists("/usr/bin/setpriv")) GTEST_SKIP() << "setpriv is missing (util-linux)";
    ASSERT_TRUE(mount_tmpfs(kBase, "256m")); // room for copies of a sanitizer build
    ASSERT_TRUE(mount_tmpfs(at("/c"), "16m"));
    // Root's home of the password database, in memory for the test.
    ASSERT_TRUE(mount_tmpfs("/root", "16m"));
    copy_program(at("/usr/bin"), true);
    copy_program(at("/build"), false);      // root's build folder
    copy_program(at("/userbuild"), false);  // the user's own
    ASSERT_EQ(chown(at("/userbuild").c_str(), 65534, 65534), 0);
    for (const char* d : {"/home/root", "/home/user", "/home/user/xdg", "/shared"}) fs::create_directories(at(d));
    for (const char* d : {"/home/user", "/home/user/xdg"}) ASSERT_EQ(chown(at(d).c_str(), 65534, 65534), 0);
    chmod(at("/shared").c_str(), 01777); // a state home that everyone may write
    chmod(kBase, 0755);

    const std::string home_root = at("/home/root"), home_user = at("/home/user");
    const std::string bin = at("/usr/bin"), build = at("/build"), userbuild = at("/userbuild");
    const std::string xdg = home_user + "/xdg", named = home_user + "/named", shared = at("/shared");
    const std::vector<Case> cases = {
        {"root", bin, home_root, "", "", home_root + "/.local/state/volmeter", ""},
        {"root", bin, "", "", "", "/root/.local/state/volmeter", ""},
        {"root", build, home_root, "", "", build, ""},
        {"root", build, "", "", "", build, ""},
        {"user", bin, home_user, "", "", home_user + "/.local/state/volmeter", ""},
        {"user", bin, "", "", "", "", "/nonexistent/.local/state/volmeter"},
        {"user", build, home_user, "", "", home_user + "/.local/state/volmeter", ""},
        {"user", build, "", "", "", "", "/nonexistent/.local/state/volmeter"},
        {"user", userbuild, "", "", "", userbuild, ""},
        {"user", bin, home_user, xdg, "", xdg + "/volmeter", ""},
        {"user", bin, home_user, shared, "", home_user + "/.local/state/volmeter", ""},
        {"user", bin, home_user, "", named, named, ""},
        {"user", bin, home_user, "", shared, "", "is writable by others"},
    };
    std::printf("(folders under %s)\n%-5s %-16s %-14s %-22s %-16s -> %s\n", kBase, "who", "copy", "HOME", "XDG_STATE_HOME",
                "--state", "state folder");
    for (const Case& c : cases) {
        const std::string what = c.who + " " + c.copy + " HOME=" + shown(c.home) + " XDG_STATE_HOME=" + shown(c.xdg) +
                                 " --state " + shown(c.named);
        SCOPED_TRACE(what);
        std::error_code ec;
        for (const char* d : {"/home/root/.local", "/home/user/.local", "/home/user/xdg/volmeter", "/home/user/named"}) {
            remove_tree(at(d));
        }
        remove_tree("/root/.local");
        for (const std::string& d : {bin, build, userbuild}) {
            for (const char* f : {"/VOLMETER.dat", "/VOLMETER.jsonl", "/VOLMETER.db", "/VOLMETER.db-wal", "/VOLMETER.db-shm"}) {
                fs::remove(d + f, ec);
            }
        }
        const Outcome stored = run_as(c, {"/A"});
        const std::string got = c.folder.empty() ? "nothing stored: " + stored.err : shown(c.folder);
        std::printf("%-5s %-16s %-14s %-22s %-16s -> %s\n", c.who.c_str(), shown(c.copy).c_str(), shown(c.home).c_str(),
                    shown(c.xdg).c_str(), shown(c.named).c_str(), got.c_str());
        if (c.folder.empty()) {
            EXPECT_EQ(stored.exit_code, 1) << stored.err;
            EXPECT_NE(stored.err.find(c.said), std::string::npos) << stored.err;
            EXPECT_NE(stored.err.find("could not be stored in /"), std::string::npos) << "the full path: " << stored.err;
            continue;
        }
        EXPECT_EQ(stored.exit_code, 0) << stored.err;
        EXPECT_EQ(fs::file_size(c.folder + "/VOLMETER.dat", ec), 24u * 81u);
        EXPECT_TRUE(exists(c.folder + "/VOLMETER.jsonl"));
        // Nothing beside an installed program, nor in another folder.
        EXPECT_FALSE(exists(bin + "/VOLMETER.dat"));
        struct stat st{};
        ASSERT_EQ(stat((c.folder + "/VOLMETER.dat").c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, c.who == "user" ? 65534u : 0u);
        // The reader finds the writer's history: its database answers
        // with the sample just stored.
        const Outcome read = run_as(c, {"--history"});
        EXPECT_EQ(read.exit_code, 0) << read.err;
        EXPECT_NE(read.out.find("\"mount\":\"" + at("/c") + "\""), std::string::npos) << read.out << read.err;
    }
}
