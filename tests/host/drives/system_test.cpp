// The system class on real files, folders and processes (no privileges
// needed), and the program refusing a malformed setting.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <future>
#include <thread>

#include "host/guard.h"
#include "host/term_signals.h"
#include "host/system.h"
#include "support.h"
#include "tests/host/drives/free_space.h"

using vm::host::HostSystem;
using namespace vmtest;

namespace {

// A system whose drives are exactly the given VOLMETER_DRIVES value.
void init_with(HostSystem& sys, const std::string& drives, const char* timeout = nullptr) {
    std::string error;
    ASSERT_TRUE(sys.init_from(read_text("/proc/self/mountinfo"), drives.c_str(), timeout, error)) << error;
}

struct CwdKeeper {
    char saved[PATH_MAX];
    CwdKeeper() { EXPECT_NE(getcwd(saved, sizeof saved), nullptr); }
    ~CwdKeeper() { EXPECT_EQ(chdir(saved), 0); }
};

} // namespace

TEST(HostFiles, StoresAppendWholeAndFilesAreReadFromMemory) {
    TempDir t;
    HostSystem sys;
    init_with(sys, "C=" + t.path);
    const std::string file = t.path + "/VOLMETER.dat";

    const mode_t old_mask = umask(022);
    EXPECT_EQ(sys.append_file(file, "first\r\n"), 0);
    umask(old_mask);
    struct stat st{};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // Through the drive letter; a handle opened for appending stores on close.
    EXPECT_EQ(sys.append_file("C:/VOLMETER.dat", "se"), 0);
    int h = sys.open_file("C:/VOLMETER.dat", vm::host::HostSystem::Mode::append);
    ASSERT_GE(h, 0);
    EXPECT_EQ(sys.write_file(h, "cond", 4), 4);
    EXPECT_EQ(sys.close_file(h), 0);
    EXPECT_EQ(read_text(file), "first\r\nsecond");

    h = sys.open_file(file, vm::host::HostSystem::Mode::read);
    ASSERT_GE(h, 0);
    // Read whole at the open: what happens to the file later does not matter.
    ASSERT_EQ(unlink(file.c_str()), 0);
    EXPECT_EQ(sys.file_size(h), 13);
    char buf[16] = {};
    EXPECT_EQ(sys.seek_file(h, 2), 2);
    EXPECT_EQ(sys.read_file(h, buf, sizeof buf), 11);
    EXPECT_EQ(std::string(buf, 11), "rst\r\nsecond");
    EXPECT_EQ(sys.read_file(h, buf, sizeof buf), 0);
    EXPECT_EQ(sys.write_file(h, "x", 1), -1); // open for reading only
    EXPECT_EQ(sys.close_file(h), 0);

    EXPECT_EQ(sys.open_file(t.path + "/missing", vm::host::HostSystem::Mode::read), -1);
    EXPECT_EQ(sys.open_file(t.path, vm::host::HostSystem::Mode::read), -1); // a folder is no file
    EXPECT_EQ(sys.open_file("Q:/x", vm::host::HostSystem::Mode::append), -1);
    EXPECT_NE(sys.append_file("Q:/x", "x"), 0);
    EXPECT_EQ(sys.close_file(h), -1);  // closed already
    EXPECT_EQ(sys.read_file(1, buf, 1), -1); // not a handle it gave out
}

TEST(HostFiles, FindFirstMatchesAsDos) {
    TempDir t;
    const std::string d = t.path;
    write_text(d + "/treewalk.com", "");
    write_text(d + "/mc", "", 0755);
    write_text(d + "/mcedit", "", 0755);
    write_text(d + "/.profile", "");
    write_text(d + "/Volmeter.Hlp", "");
    std::filesystem::create_directory(d + "/NCDU");     // directories never match
    std::filesystem::create_directory(d + "/tools.d");
    HostSystem sys;
    init_with(sys, "C=" + d);

    struct Case {
        std::string pattern;
        int mask;
        const char* found; // nullptr: no match
    };
    const Case cases[] = {
        {d + "/TREEWALK.COM", 0x23, "treewalk.com"},
        {d + "/TREEWALK.*", 0x23, "treewalk.com"},
        {d + "/MC.*", 0x23, "mc"},
        {d + "/VOLMETER.HLP", 0x23, "Volmeter.Hlp"},
        {d + "/NCDU.*", 0x23, nullptr},
        {d + "/TOOLS.D", 0x23, nullptr},
        {d + "/.PROFILE", 0x23, ".profile"}, // hidden files match with the hidden bit
        {d + "/.PROFILE", 0x21, nullptr},
        {d + "/MISSING.*", 0x23, nullptr},
        {d + "/nodir/MC.*", 0x23, nullptr},
        {"C:MC.*", 0x23, "mc"},
        {"C:/TREEWALK.COM", 0x23, "treewalk.com"},
        {"D:/MC.*", 0x23, nullptr},
        {"Q:/MC.*", 0x23, nullptr},
    };
    for (const auto& c : cases) {
        std::string found = "untouched";
        const int r = sys.find_first(c.pattern, c.mask, found);
        if (c.found != nullptr) {
            EXPECT_EQ(r, 0) << c.pattern;
            EXPECT_EQ(found, c.found) << c.pattern;
        } else {
            EXPECT_NE(r, 0) << c.pattern;
            EXPECT_EQ(found, "untouched") << c.pattern;
        }
    }
    // A folder without a label: the label search fails.
    std::string label;
    EXPECT_NE(sys.find_first("D:*.*", 0x08, label), 0);
    EXPECT_NE(sys.find_first("Q:*.*", 0x08, label), 0);
}

TEST(HostDrives, FreeSpaceLikeStatvfsAndAbsentDrives) {
    TempDir t;
    std::filesystem::create_directory(t.path + "/sub");
    HostSystem sys;
    init_with(sys, "C=" + t.path + ";D=" + t.path + "/sub;F=" + t.path + "/sub");
    EXPECT_EQ(sys.select_drive(sys.current_drive()), 6); // highest letter

    for (int round = 0; round < 2; ++round) { // a second survey asks again
        for (int d = 3; d <= 6; ++d) {
            vmtest::Geometry g;
            const int r = vmtest::free_space(sys, d, g);
            if (d != 5) {
                struct statvfs st{};
                ASSERT_EQ(statvfs(t.path.c_str(), &st), 0);
                ASSERT_EQ(r, 0) << d;
                EXPECT_EQ(std::uint64_t{g.sectors_per_cluster} * g.bytes_per_sector * g.total_clusters,
                          std::uint64_t{st.f_blocks} * st.f_frsize);
                // Free space moves under a live system; the same order of size will do.
                const double expect_free = static_cast<double>(st.f_bavail) * static_cast<double>(st.f_frsize);
                EXPECT_NEAR(static_cast<double>(g.available_clusters) * g.bytes_per_sector, expect_free,
                            expect_free * 0.01 + 1e8);
            } else {
                EXPECT_EQ(r, -1) << d; // E: unassigned
            }
        }
    }
    vmtest::Geometry g;
    EXPECT_EQ(vmtest::free_space(sys, 0, g), -1);
    EXPECT_EQ(vmtest::free_space(sys, 27, g), -1);
    // The survey's helpers have ended and are reaped at once: no zombie.
    EXPECT_EQ(zombie_children(), 0);
}

TEST(HostDrives, SelectDriveChangesTheDirectoryOnlyForAnotherDrive) {
    CwdKeeper keep;
    TempDir t;
    std::filesystem::create_directories(t.path + "/c/work");
    std::filesystem::create_directory(t.path + "/d");
    ASSERT_EQ(chdir((t.path + "/c/work").c_str()), 0);
    HostSystem sys;
    std::filesystem::create_directory(t.path + "/e");
    init_with(sys, "C=" + t.path + "/c;D=" + t.path + "/d;E=" + t.path + "/e");
    const std::string work = sys.current_directory();
    EXPECT_EQ(sys.current_drive(), 2);
    EXPECT_EQ(sys.select_drive(2), 5);
    EXPECT_EQ(sys.current_directory(), work); // same drive: its directory stays
    EXPECT_EQ(sys.select_drive(3), 5);
    EXPECT_EQ(sys.current_drive(), 3);
    EXPECT_EQ(std::filesystem::path(sys.current_directory()), std::filesystem::canonical(t.path + "/d"));
    std::filesystem::remove(t.path + "/e");
    EXPECT_EQ(sys.select_drive(4), 5); // a path that is gone: nothing changes
    EXPECT_EQ(sys.current_drive(), 3);
    EXPECT_EQ(sys.select_drive(25), 5); // a letter without a drive
    EXPECT_EQ(sys.current_drive(), 3);
}

TEST(HostProcesses, RunsTheFoundFileInTheCurrentDrivesMountPoint) {
    CwdKeeper keep;
    TempDir t;
    std::filesystem::create_directories(t.path + "/bin");
    std::filesystem::create_directories(t.path + "/e");
    const std::string out = t.path + "/out.txt";
    write_text(t.path + "/bin/vmpwd", "#!/bin/sh\necho \"$PWD|$*|$VMTEST_MARK\" > '" + out + "'\nexit 3\n", 0755);
    write_text(t.path + "/bin/vmpwd.txt", "not a program\n");
    HostSystem sys;
    init_with(sys, "C=/;E=" + t.path + "/e");
    setenv("VMTEST_MARK", "passed on", 1);
    sys.select_drive(4);
    // The search leaves a DOS pattern; the program that matched it runs.
    EXPECT_EQ(sys.run_program(t.path + "/bin/VMPWD.*", {"one", "two"}), 3);
    EXPECT_EQ(read_text(out), std::filesystem::canonical(t.path + "/e").string() + "|one two|passed on\n");
    EXPECT_EQ(sys.run_program(t.path + "/bin/vmpwd", {}), 3);
    EXPECT_EQ(sys.run_program(t.path + "/bin/NOTHERE.*", {}), -1);
    EXPECT_EQ(sys.run_program(t.path + "/bin/vmpwd.txt", {}), -1); // not executable
    unsetenv("VMTEST_MARK");
}

TEST(HostProcesses, ProgramPathEnvironmentClock) {
    HostSystem sys;
    init_with(sys, "C=/");
    const std::string self = std::filesystem::canonical("/proc/self/exe").parent_path().string();
    EXPECT_EQ(sys.program_path(), self + "/VOLMETER.EXE");

    std::string v;
    setenv("VMTEST_ENV", "a=b", 1);
    EXPECT_TRUE(sys.environment("VMTEST_ENV", v));
    EXPECT_EQ(v, "a=b");
    unsetenv("VMTEST_ENV");
    EXPECT_FALSE(sys.environment("VMTEST_ENV", v));

    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const vm::DateTime d = sys.date_time();
    EXPECT_EQ(d.year, local.tm_year + 1900);
    EXPECT_EQ(d.month, local.tm_mon + 1);
    EXPECT_EQ(d.day, local.tm_mday);
    EXPECT_EQ(d.hour * 60 + d.minute, local.tm_hour * 60 + local.tm_min); // (at worst a minute turns)

    const auto t0 = std::chrono::steady_clock::now();
    sys.pause(60);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(60));
}

namespace {
// The helpers' work in this test: "sleep" never answers in time.
int sleepy_handler(const std::string& request, std::string& data) {
    if (request == "sleep") sleep(30);
    data = "answer";
    return 5;
}
} // namespace

TEST(HostHelpers, AStuckHelperIsWaitedForNotRepeated) {
    using vm::host::HelperAnswer;
    const int before = vm::host::live_helper_count();
    {
        vm::host::Guard guard(&sleepy_handler);
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(guard.call("/dead", 200, "sleep").status, HelperAnswer::Status::timeout);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1200));
        EXPECT_TRUE(guard.stuck("/dead"));
        // The same mount again: the stuck helper is waited for, none forked.
        for (int retry = 0; retry < 3; ++retry) {
            EXPECT_EQ(guard.call("/dead", 100, "quick").status, HelperAnswer::Status::timeout);
        }
        EXPECT_EQ(vm::host::live_helper_count(), before + 1);
        // Another mount is not held up.
        const HelperAnswer b = guard.call("/fine", 1000, "quick");
        EXPECT_EQ(b.status, HelperAnswer::Status::done);
        EXPECT_EQ(b.error, 5);
        EXPECT_EQ(b.data, "answer");
    }
    // Given up with the guard, and reaped: no zombie stays.
    for (int i = 0; i < 100 && vm::host::live_helper_count() != before; ++i) usleep(10000);
    EXPECT_EQ(vm::host::live_helper_count(), before);
}

namespace {
// A run's requests: "sleep" never answers in time, "hit" answers 0.
int run_handler(const std::string& request, std::string& data) {
    if (request == "sleep") sleep(30);
    data = request;
    return request == "hit" ? 0 : 5;
}
} // namespace

TEST(HostHelpers, ARunIsAnsweredInTurnAndADeadRequestCostsOneStuckHelper) {
    using vm::host::HelperAnswer;
    using vm::host::RunItem;
    const int before = vm::host::live_helper_count();
    {
        vm::host::Guard guard(&run_handler);
        const auto deadline = [](int ms) { return vm::host::monotonic_ms() + ms; };

        // Stopped at the first success: nothing after it is answered.
        ASSERT_EQ(guard.start_run({{"/a", "one"}, {"/a", "hit"}, {"/a", "two"}}, true, 1000), 0);
        EXPECT_EQ(guard.run_next(deadline(1000)).data, "one");
        const HelperAnswer hit = guard.run_next(deadline(1000));
        EXPECT_EQ(hit.error, 0);
        EXPECT_EQ(hit.data, "hit");
        EXPECT_FALSE(guard.run_pending());
        EXPECT_EQ(vm::host::live_helper_count(), before + 1);

        // One that hangs: the answers before it come, its own does not, and
        // a cancelled run still gives it while it comes in time.
        ASSERT_EQ(guard.start_run({{"/a", "one"}, {"/dead", "sleep"}, {"/b", "two"}}, false, 1000), 0);
        EXPECT_EQ(guard.run_next(deadline(1000)).data, "one");
        EXPECT_EQ(guard.run_next(deadline(100)).status, HelperAnswer::Status::timeout);
        guard.cancel_run();
        EXPECT_EQ(guard.run_next(deadline(100)).status, HelperAnswer::Status::timeout);
        guard.give_up_run();
        EXPECT_TRUE(guard.stuck("/dead"));
        EXPECT_FALSE(guard.run_pending());

        // The rest in a new helper; the dead mount is waited for, not asked again.
        ASSERT_EQ(guard.start_run({{"/b", "two"}}, false, 1000), 0);
        EXPECT_EQ(guard.run_next(deadline(1000)).data, "two");
        EXPECT_EQ(guard.call("/dead", 100, "three").status, HelperAnswer::Status::timeout);
        EXPECT_EQ(vm::host::live_helper_count(), before + 2);

        // A call while a run is going on ends the run first, its answers kept.
        ASSERT_EQ(guard.start_run({{"/a", "four"}, {"/a", "five"}}, false, 1000), 0);
        const HelperAnswer six = guard.call("/a", 1000, "six");
        EXPECT_EQ(six.data, "six");
        EXPECT_EQ(guard.run_next(deadline(1000)).data, "four");
        EXPECT_EQ(vm::host::live_helper_count(), before + 2);
    }
    for (int i = 0; i < 100 && vm::host::live_helper_count() != before; ++i) usleep(10000);
    EXPECT_EQ(vm::host::live_helper_count(), before);
}

namespace {
// "found:X" answers 0 and names X as the request that follows; "sleep"
// never answers in time.
int follow_handler(const std::string& request, std::string& data) {
    if (request == "sleep") sleep(30);
    if (request.starts_with("found:")) {
        vm::host::then_serve(request.substr(6));
        data = "found";
        return 0;
    }
    data = request;
    return request == "hit" ? 0 : 5;
}
} // namespace

TEST(HostHelpers, WhatAnEndingRequestNamesIsAnsweredNextInItsRun) {
    using vm::host::HelperAnswer;
    const int before = vm::host::live_helper_count();
    {
        vm::host::Guard guard(&follow_handler);
        const auto deadline = [](int ms) { return vm::host::monotonic_ms() + ms; };
        ASSERT_EQ(guard.start_run({{"/a", "miss"}, {"/b", "found:then"}, {"/c", "hit"}}, true, 1000), 0);
        EXPECT_EQ(guard.run_next(deadline(1000)).data, "miss");
        const HelperAnswer found = guard.run_next(deadline(1000));
        EXPECT_EQ(found.data, "found");
        ASSERT_TRUE(found.more);
        guard.expect_follow_up();
        const HelperAnswer then = guard.run_next(deadline(1000));
        EXPECT_EQ(then.data, "then");
        EXPECT_FALSE(then.more);
        EXPECT_FALSE(guard.run_pending()); // "/c" is never asked
        // Outside a run nothing follows.
        const HelperAnswer alone = guard.call("/b", 1000, "found:then");
        EXPECT_EQ(alone.data, "found");
        EXPECT_FALSE(alone.more);
        EXPECT_EQ(guard.call("/b", 1000, "next").data, "next");

        // A request that follows and hangs leaves its helper stuck on the
        // mount of the request that named it.
        ASSERT_EQ(guard.start_run({{"/a", "miss"}, {"/dead", "found:sleep"}, {"/c", "hit"}}, true, 1000), 0);
        EXPECT_EQ(guard.run_next(deadline(1000)).data, "miss");
        EXPECT_TRUE(guard.run_next(deadline(1000)).more);
        guard.expect_follow_up();
        EXPECT_EQ(guard.run_next(deadline(100)).status, HelperAnswer::Status::timeout);
        guard.give_up_run();
        EXPECT_TRUE(guard.stuck("/dead"));
        EXPECT_FALSE(guard.stuck("/c"));
    }
    for (int i = 0; i < 100 && vm::host::live_helper_count() != before; ++i) usleep(10000);
    EXPECT_EQ(vm::host::live_helper_count(), before);
}

TEST(HostFiles, APathSearchIsOneRunAndSeesAFolderThatChanged) {
    TempDir t;
    for (const char* d : {"/a", "/b", "/c"}) std::filesystem::create_directory(t.path + d);
    write_text(t.path + "/c/volmeter.cfg", "");
    // Folders changed long ago, as PATH folders are: their listings are kept.
    const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    for (const char* d : {"/a", "/b", "/c"}) ASSERT_EQ(utimensat(AT_FDCWD, (t.path + d).c_str(), old, 0), 0);
    const std::string saved_path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    setenv("PATH", (t.path + "/a:" + t.path + "/b:" + t.path + "/c").c_str(), 1);
    HostSystem sys;
    init_with(sys, "C=" + t.path);
    const int before = vm::host::live_helper_count();
    // Folder by folder, as the search along PATH asks them.
    const auto search = [&](std::string& found) {
        for (const char* d : {"/a", "/b", "/c"}) {
            if (sys.find_first(t.path + d + "/VOLMETER.CFG", 0x23, found) == 0) return std::string(d);
        }
        return std::string();
    };
    std::string found;
    EXPECT_EQ(search(found), "/c");
    EXPECT_EQ(found, "volmeter.cfg");
    EXPECT_LE(vm::host::live_helper_count(), before + 1);
    // A file that comes meanwhile changes its folder: it is listed anew.
    write_text(t.path + "/b/VOLMETER.CFG", "");
    EXPECT_EQ(search(found), "/b");
    EXPECT_EQ(found, "VOLMETER.CFG");
    std::filesystem::remove(t.path + "/b/VOLMETER.CFG");
    EXPECT_EQ(search(found), "/c");
    EXPECT_LE(vm::host::live_helper_count(), before + 1);
    setenv("PATH", saved_path.c_str(), 1);
}

TEST(HostFiles, TheUsersConfigFolderComesAfterPathAndTheCurrentDirectory) {
    TempDir t;
    for (const char* d : {"/a", "/b", "/conf/volmeter"}) std::filesystem::create_directories(t.path + d);
    write_text(t.path + "/conf/volmeter/VOLMETER.CFG", "");
    const std::string saved_path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    const char* saved_conf = std::getenv("XDG_CONFIG_HOME");
    const std::string saved_conf_value = saved_conf != nullptr ? saved_conf : "";
    setenv("PATH", (t.path + "/a:" + t.path + "/b").c_str(), 1);
    // A separator at its end, as a user may write it.
    setenv("XDG_CONFIG_HOME", (t.path + "/conf/").c_str(), 1);
    HostSystem sys;
    init_with(sys, "C=" + t.path);
    // In the order the configuration's reader asks: PATH, the current
    // directory, then the user's folder.
    const auto search = [&](std::string& found) {
        for (const std::string& d : {t.path + "/a", t.path + "/b", sys.current_directory()}) {
            if (sys.find_first(d + "/VOLMETER.CFG", 0x23, found) == 0) return d;
        }
        const std::string user = t.path + "/conf/volmeter";
        return sys.find_first(user + "/VOLMETER.CFG", 0x23, found) == 0 ? user : std::string();
    };
    std::string found;
    EXPECT_EQ(search(found), t.path + "/conf/volmeter");
    EXPECT_EQ(found, "VOLMETER.CFG");
    // Found along PATH, the search ends there; the user's folder, asked
    // after all, answers on its own.
    write_text(t.path + "/b/volmeter.cfg", "");
    EXPECT_EQ(search(found), t.path + "/b");
    EXPECT_EQ(found, "volmeter.cfg");
    EXPECT_EQ(sys.find_first(t.path + "/conf/volmeter/VOLMETER.CFG", 0x23, found), 0);
    EXPECT_EQ(found, "VOLMETER.CFG");
    // The help file's search has no such folder after it.
    write_text(t.path + "/conf/volmeter/VOLMETER.HLP", "");
    EXPECT_NE(sys.find_first(t.path + "/a/VOLMETER.HLP", 0x23, found), 0);
    EXPECT_NE(sys.find_first(t.path + "/b/VOLMETER.HLP", 0x23, found), 0);
    EXPECT_EQ(sys.find_first(t.path + "/conf/volmeter/VOLMETER.HLP", 0x23, found), 0);
    setenv("PATH", saved_path.c_str(), 1);
    if (saved_conf != nullptr) setenv("XDG_CONFIG_HOME", saved_conf_value.c_str(), 1);
    else unsetenv("XDG_CONFIG_HOME");
}

TEST(HostProgram, MalformedSettingsAreRefusedBeforeTheScreen) {
    struct Case {
        const char* drives;
        const char* timeout;
        const char* named;
    };
    const Case cases[] = {
        {"C=/;D/home", "", "\"D/home\""},
        {"C=/;Dx=/home", "", "\"Dx=/home\""},
        {"C=/", "soon", "\"soon\""},
        {"C=/", "99", "\"99\" is too short"},
        {"C=/;D=/nonexistent-vmtest", "", "\"D=/nonexistent-vmtest\": No such file"},
        {"C=/;E=/etc/passwd", "", "\"E=/etc/passwd\": not a directory"},
    };
    for (const auto& c : cases) {
        const Outcome o = run({VMTEST_VOLMETER, "/A"}, {{"VOLMETER_DRIVES", c.drives}, {"VOLMETER_TIMEOUT", c.timeout}});
        EXPECT_EQ(o.exit_code, 2) << c.drives;
        EXPECT_EQ(o.out, "") << c.drives;
        EXPECT_NE(o.err.find(c.named), std::string::npos) << o.err;
        EXPECT_EQ(o.err.rfind("volmeter: ", 0), 0u) << o.err;
    }
}

TEST(HostProgram, AHelperThatCannotStartIsNamedByItsCause) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own";
#endif
    TempDir t;
    std::filesystem::copy_file(VMTEST_VOLMETER, t.path + "/volmeter");
    std::filesystem::copy_file(VMTEST_HELP_FILE, t.path + "/VOLMETER.HLP");
    // Few descriptors: at some limit the helpers' pipes are what is refused.
    int named = 0;
    for (int limit = 4; limit <= 12; ++limit) {
        const Outcome o = run({"/bin/bash", "-c", "ulimit -n " + std::to_string(limit) + "; exec " + t.path + "/volmeter /A"},
                              {{"VOLMETER_DRIVES", "C=" + t.path}, {"PATH", t.path + ":/usr/bin:/bin"}});
        EXPECT_FALSE(o.timed_out) << limit;
        EXPECT_EQ(o.err.find("NOT READY"), std::string::npos) << o.err;
        if (o.err.find("cannot start a helper process: Too many open files") != std::string::npos) {
            ++named;
            EXPECT_NE(o.exit_code, 0) << limit << ": " << o.err;
        } else {
            EXPECT_EQ(o.exit_code, 0) << limit << ": " << o.err;
        }
    }
    EXPECT_GT(named, 0);
}

TEST(HostProgram, EntriesForAAndBWidenTheDefaultRange) {
    TempDir t;
    std::filesystem::copy_file(VMTEST_VOLMETER, t.path + "/volmeter");
    std::filesystem::copy_file(VMTEST_HELP_FILE, t.path + "/VOLMETER.HLP");
    const struct {
        std::string drives;
        const char* range;
    } cases[] = {{"A=" + t.path + ";C=/", "(A-C)"}, {"B=" + t.path + ";D=/", "(B-D)"}, {"C=/;E=" + t.path, "(C-E)"}};
    for (const auto& c : cases) {
        std::filesystem::remove(t.path + "/VOLMETER.dat");
        const Outcome o = run({t.path + "/volmeter", "/A"}, {{"VOLMETER_DRIVES", c.drives}, {"PATH", t.path}});
        EXPECT_EQ(o.exit_code, 0) << o.err;
        EXPECT_NE(read_text(t.path + "/VOLMETER.dat").find(std::string("Disk ") + c.range), std::string::npos) << c.drives;
    }
}

TEST(HostGuard, NoHelperIsForkedWhileAnotherThreadRuns) {
    // A child of a process with threads may find a lock taken for ever.
    const auto start = [] {
        pid_t pid = -1;
        int fd = -1;
        const int e = vm::host::start_helper(false, [](int) {}, pid, fd);
        if (e == 0) {
            close(fd);
            vm::host::reap_helper(pid);
        }
        return e;
    };
    std::promise<void> go;
    std::thread other([f = go.get_future()]() mutable { f.wait(); });
    EXPECT_EQ(start(), EDEADLK);
    go.set_value();
    other.join();
    // The thread that has ended may count for a moment longer.
    int e = start();
    for (int i = 0; i < 100 && e == EDEADLK; ++i) {
        usleep(10000);
        e = start();
    }
    EXPECT_EQ(e, 0);
}

TEST(HostGuard, AHelperThatHasNothingToDoRunsWhereTheProgramMay) {
    cpu_set_t mine;
    ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
    if (CPU_COUNT(&mine) < 2) GTEST_SKIP() << "one processor only: a helper has nowhere else to start";
    // The helper's own processors, as its answer: "1" for each it may run
    // on, up to the last of this machine's.
    static int count = 0;
    for (int c = 0; c < CPU_SETSIZE; ++c) count = CPU_ISSET(c, &mine) ? c + 1 : count;
    vm::host::GuardHelper helper([](const std::string&, std::string& data) {
        cpu_set_t set;
        if (sched_getaffinity(0, sizeof set, &set) != 0) return errno;
        for (int c = 0; c < count; ++c) data += CPU_ISSET(c, &set) ? '1' : '0';
        return 0;
    });
    std::string all;
    for (int c = 0; c < count; ++c) all += CPU_ISSET(c, &mine) ? '1' : '0';
    const auto ask = [&] {
        const vm::host::HelperAnswer a = helper.call(vm::host::monotonic_ms() + 2000, "cpus");
        EXPECT_EQ(a.status, vm::host::HelperAnswer::Status::done);
        return a.data;
    };
    const std::string first = ask();
    ASSERT_EQ(first.size(), all.size());
    for (std::size_t c = 0; c < all.size(); ++c) EXPECT_TRUE(first[c] == '0' || all[c] == '1') << "processor " << c;
    // Idle for longer than a wait looks for a request: no processor is
    // kept from it.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(ask(), all);
}

TEST(HostGuard, AHelperKeepsNoHandlerOfTheProgram) {
    // The program's handlers restore the terminal and end the program:
    // in a helper a signal does what it does by default.
    vm::host::install_signal_handlers();
    pid_t pid = -1;
    int fd = -1;
    ASSERT_EQ(vm::host::start_helper(false,
                                     [](int out) {
                                         std::string kept;
                                         for (int s = 1; s < NSIG; ++s) {
                                             struct sigaction sa {};
                                             if (sigaction(s, nullptr, &sa) != 0) continue;
                                             if (sa.sa_handler != SIG_DFL && sa.sa_handler != SIG_IGN) kept += std::to_string(s) + " ";
                                         }
                                         [[maybe_unused]] const ssize_t n = write(out, kept.data(), kept.size());
                                     },
                                     pid, fd),
              0);
    std::string kept;
    char buf[256];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) kept.append(buf, static_cast<std::size_t>(n));
    close(fd);
    vm::host::reap_helper(pid);
    EXPECT_EQ(kept, "") << "signals whose handler a helper kept";
}
