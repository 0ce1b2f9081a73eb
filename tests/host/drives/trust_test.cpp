// Trust that sees every writer, with throwaway users and setfacl, as root
// in a private mount namespace: a configuration or a companion that
// another user can write through an ACL entry, or through a group with
// other members, is passed over with the reason (and never run as root);
// an ACL limited by its mask, or a group of the user's alone, is fine. A
// cache folder shared with others is not used; the home's is instead.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support.h"
#include "tests/host/drives/test_host.h"

using namespace vmtest;
namespace fs = std::filesystem;

namespace {

constexpr const char* kOther = "vmtmallory";
constexpr const char* kShared = "vmtshare"; // the other user is in it
constexpr const char* kSolo = "vmtsolo";    // nobody is

// The users and groups of a test, made as it starts and removed at its
// end; each test its own (the tests may run at the same time).
struct Accounts {
    bool made = false;
    std::string why;
    std::string other, shared, solo;
    explicit Accounts(const std::string& suffix = "") : other(kOther + suffix), shared(kShared + suffix), solo(kSolo + suffix) {
        if (geteuid() != 0) {
            why = "needs root to make users";
            return;
        }
        for (const char* tool : {"/usr/sbin/useradd", "/usr/sbin/groupadd", "/usr/bin/setfacl"}) {
            if (!exists(tool)) {
                why = std::string(tool) + " is missing";
                return;
            }
        }
        remove();
        made = sh("groupadd " + shared) && sh("groupadd " + solo) &&
               sh("useradd -M -N -g " + shared + " -s /usr/sbin/nologin " + other);
        if (!made) why = "useradd or groupadd failed";
    }
    ~Accounts() { remove(); }
    void remove() const {
        std::system(("userdel " + other + " >/dev/null 2>&1").c_str());
        for (const std::string& g : {shared, solo}) std::system(("groupdel " + g + " >/dev/null 2>&1").c_str());
    }
};

std::string notices(TestHost& sys) {
    std::string all;
    vm::Notice n;
    while (sys.host.guard.notes.take(n)) all += n.text + "\n";
    return all;
}

} // namespace

TEST(Trust, AclEntriesAndSharedGroupsAreOtherWriters) {
    NEED_NAMESPACE();
    Accounts accounts;
    if (!accounts.made) GTEST_SKIP() << accounts.why;
    ASSERT_TRUE(mount_tmpfs("/mnt/tr", "16m"));
    const std::string other(kOther), shared(kShared), solo(kSolo);
    struct Case {
        std::string what;
        std::string setup; // run in the case's folder, which holds VOLMETER.CFG and the program vmtprog
        const char* passed_over; // the reason given; nullptr: used
    };
    const Case cases[] = {
        {"an ACL entry for another user on the file", "setfacl -m u:" + other + ":rw VOLMETER.CFG vmtprog",
         "writable by others (an ACL entry for vmtmallory)"},
        {"an ACL entry for another user on the folder", "setfacl -m u:" + other + ":rwx .",
         "its folder is writable by others (an ACL entry for vmtmallory)"},
        {"a group with another member, by its mode", "chgrp " + shared + " VOLMETER.CFG vmtprog && chmod g+w VOLMETER.CFG vmtprog",
         "group vmtshare has other members"},
        {"an ACL entry for a group with another member", "setfacl -m g:" + shared + ":rwx . ",
         "group vmtshare has other members) through an ACL entry"},
        {"an ACL entry held back by its mask", "setfacl -m u:" + other + ":rw,m::r VOLMETER.CFG vmtprog", nullptr},
        {"a group of the user's alone", "chgrp " + solo + " VOLMETER.CFG vmtprog && chmod g+w VOLMETER.CFG vmtprog", nullptr},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dir = "/mnt/tr/c" + std::to_string(++n);
        fs::create_directories(dir);
        chmod(dir.c_str(), 0755);
        const std::string marker = dir + ".ran";
        write_text(dir + "/VOLMETER.CFG", "2001=/bin/sh -c \"id > " + marker + "\"\r\n", 0644);
        write_text(dir + "/vmtprog", "#!/bin/sh\nid > " + marker + "\n", 0755);
        ASSERT_TRUE(sh("cd " + shell_quote(dir) + " && " + c.setup));
        TestHost sys;
        std::string error;
        ASSERT_TRUE(sys.init(("C=" + dir).c_str(), nullptr, error)) << error;
        const vm::Located cfg = sys.locate(dir, "VOLMETER.CFG", vm::Want::contents);
        const int ran = sys.host.launcher.run_program(dir + "/vmtprog", {});
        const std::string said = notices(sys);
        if (c.passed_over != nullptr) {
            EXPECT_EQ(cfg.folder, -1);
            EXPECT_NE(said.find("VOLMETER.CFG: passed over: "), std::string::npos) << said;
            EXPECT_NE(said.find(c.passed_over), std::string::npos) << said;
            EXPECT_EQ(ran, -1);
            EXPECT_FALSE(exists(marker)) << "another user's program ran as root";
        } else {
            EXPECT_EQ(cfg.folder, 0) << said;
            EXPECT_EQ(ran, 0) << said;
            EXPECT_TRUE(exists(marker));
        }
    }
}

TEST(Trust, ACacheFolderSharedWithOthersIsNotUsed) {
    NEED_NAMESPACE();
    Accounts accounts("c");
    if (!accounts.made) GTEST_SKIP() << accounts.why;
    ASSERT_TRUE(mount_tmpfs("/mnt/tc", "128m")); // room for a sanitizer build of the program
    // A sticky folder everyone may write in, where the other user planted
    // a link to a folder of root's.
    fs::create_directories("/mnt/tc/shared");
    chmod("/mnt/tc/shared", 01777);
    fs::create_directories("/mnt/tc/victim");
    ASSERT_TRUE(sh("setpriv --reuid=" + accounts.other + " --regid=" + accounts.shared +
                   " --clear-groups ln -s /mnt/tc/victim /mnt/tc/shared/volmeter"));
    fs::create_directories("/mnt/tc/home");
    fs::create_directories("/mnt/tc/app");
    fs::copy_file(VMTEST_VOLMETER, "/mnt/tc/app/volmeter");
    // A folder on PATH old enough for its listing to be kept.
    ASSERT_TRUE(sh("touch -d '2001-01-01' /mnt/tc/app"));
    TempDir runtime;
    const Outcome o = run({"/mnt/tc/app/volmeter", "/A"},
                          {{"VOLMETER_DRIVES", "C=/mnt/tc"}, {"PATH", "/mnt/tc/app"}, {"HOME", "/mnt/tc/home"},
                           {"XDG_CACHE_HOME", "/mnt/tc/shared"}, {"XDG_RUNTIME_DIR", runtime.path}},
                          20);
    EXPECT_EQ(o.exit_code, 0) << o.err;
    for (int i = 0; i < 100 && !exists("/mnt/tc/home/.cache/volmeter/listings"); ++i) usleep(10000);
    EXPECT_FALSE(exists("/mnt/tc/victim/listings")) << "written through another user's link";
    EXPECT_TRUE(exists("/mnt/tc/home/.cache/volmeter/listings")) << "the home's cache folder is used instead";
}
