// The Linux host's services on real files, folders and processes (no
// privileges needed), and the program refusing a malformed setting.
#include <gtest/gtest.h>

#include "host/linux/helper/wire.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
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

#include "host/linux/guard/guard.h"
#include "host/linux/guard/process.h"
#include "host/linux/term/term_signals.h"
#include "support.h"
#include "tests/host/drives/test_host.h"

using namespace vmtest;
using vm::host::Answer;

namespace {

// A host whose drives are exactly the given VOLMETER_DRIVES value.
void init_with(TestHost& sys, const std::string& drives, const char* timeout = nullptr) {
    std::string error;
    // A failed ASSERT leaves only the function it stands in: a refused setting ends this helper
    // with its error text, and the calling test runs on.
    ASSERT_TRUE(sys.init(drives.c_str(), timeout, error)) << error;
}

// The working directory belongs to the whole process, and selecting another drive moves it. Tests
// that do so declare this keeper first: it is then destroyed last, after the host and the
// temporary folder, and the next test starts where this one did.
struct CwdKeeper {
    char saved[PATH_MAX];
    CwdKeeper() { EXPECT_NE(getcwd(saved, sizeof saved), nullptr); }
    ~CwdKeeper() { EXPECT_EQ(chdir(saved), 0); }
};

} // namespace

TEST(HostFiles, StoresAppendWholeAndALogIsReadAWindowAtATime) {
    TempDir t;
    TestHost sys;
    init_with(sys, "C=" + t.path);
    vm::host::FileService& files = sys.host.files;
    const std::string file = t.path + "/VOLMETER.dat";

    // The mode check below holds only under a known umask: one of 077, for example, would cut 0644
    // down to 0600. The caller's own mask is put back right after the store.
    const mode_t old_mask = umask(022);
    EXPECT_EQ(files.append_files({{file, "first\r\n"}}), 0);
    umask(old_mask);
    struct stat st{};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // Through the drive letter, with a log beside it in the same store.
    const std::string log = t.path + "/VOLMETER.jsonl";
    EXPECT_EQ(files.append_files({{"C:/VOLMETER.dat", "second"}, {log, "one\n"}}), 0);
    EXPECT_EQ(read_text(file), "first\r\nsecond");
    EXPECT_EQ(read_text(log), "one\n");
    // One of them refused: neither is stored.
    std::filesystem::create_directory(t.path + "/in the way");
    // The refused entry is a folder where a file is expected, and it stands last on purpose: a
    // store that wrote file by file would already have changed the two before it.
    EXPECT_NE(files.append_files({{file, "third"}, {log, "two\n"}, {t.path + "/in the way", "x"}}), 0);
    EXPECT_EQ(read_text(file), "first\r\nsecond");
    EXPECT_EQ(read_text(log), "one\n");

    const int h = files.open_file(file);
    ASSERT_GE(h, 0);
    // The size follows from the two stores: "first\r\n" is 7 bytes and "second" 6, with nothing
    // put between them, so 13. Reading from offset 2 leaves 11, which is less than the 16 byte
    // buffer: the read comes back short, and the one after it gives 0 for the end.
    EXPECT_EQ(files.file_size(h), 13);
    char buf[16] = {};
    EXPECT_EQ(files.seek_file(h, 2), 2);
    EXPECT_EQ(files.read_file(h, buf, sizeof buf), 11);
    EXPECT_EQ(std::string(buf, 11), "rst\r\nsecond");
    EXPECT_EQ(files.read_file(h, buf, sizeof buf), 0);
    EXPECT_EQ(files.close_file(h), 0);

    // Opening gives the same -1 for a missing file, a folder and a letter without a drive; a
    // caller cannot tell them apart by the result.
    EXPECT_EQ(files.open_file(t.path + "/missing"), -1);
    EXPECT_EQ(files.open_file(t.path), -1); // a folder is no file
    EXPECT_EQ(files.open_file("Q:/x"), -1);
    EXPECT_NE(files.append_files({{"Q:/x", "x"}}), 0);
    EXPECT_EQ(files.close_file(h), -1);      // closed already
    EXPECT_EQ(files.read_file(1, buf, 1), -1); // not a handle it gave out
}

// Patterns match without regard to case, and ".*" also accepts a name with no extension, so MC.*
// finds "mc" but not "mcedit". The name returned is the one on the disk, not the pattern's
// spelling.
TEST(HostFiles, ASearchMatchesAsDosAndEndsWhereTheFileIs) {
    TempDir t;
    const std::string d = t.path;
    write_text(d + "/treewalk.com", "");
    write_text(d + "/mc", "", 0755);
    write_text(d + "/mcedit", "", 0755);
    write_text(d + "/mc.txt", "not a program");
    write_text(d + "/.profile", "");
    write_text(d + "/Volmeter.Hlp", "help text");
    std::filesystem::create_directory(d + "/NCDU"); // directories never match
    std::filesystem::create_directory(d + "/tools.d");
    TestHost sys;
    init_with(sys, "C=" + d);

    struct Case {
        std::string dir, pattern;
        vm::Want want;
        const char* found; // nullptr: no match
    };
    // The wanted kind decides between files that match alike: for MC.*, "mc" has mode 0755 while
    // "mc.txt" has the default 0644, so only the first counts as a program.
    const Case cases[] = {
        {d, "TREEWALK.COM", vm::Want::name, "treewalk.com"},
        {d, "TREEWALK.*", vm::Want::name, "treewalk.com"},
        {d, "MC.*", vm::Want::program, "mc"}, // the program, not the text beside it
        {d, "VOLMETER.HLP", vm::Want::contents, "Volmeter.Hlp"},
        {d, "NCDU.*", vm::Want::name, nullptr},
        {d, "TOOLS.D", vm::Want::name, nullptr},
        {d, ".PROFILE", vm::Want::name, ".profile"},
        {d, "MISSING.*", vm::Want::name, nullptr},
        {d + "/nodir", "MC.*", vm::Want::name, nullptr},
        {"C:", "MC.*", vm::Want::program, "mc"},
        {"C:/", "TREEWALK.COM", vm::Want::name, "treewalk.com"},
        {"Q:/", "MC.*", vm::Want::name, nullptr},
    };
    for (const auto& c : cases) {
        // This locate passes a list of one folder, so the index that comes back can only be 0 for
        // a match or -1 for none.
        const vm::Located l = sys.locate(c.dir, c.pattern, c.want);
        if (c.found != nullptr) {
            EXPECT_EQ(l.folder, 0) << c.dir << " " << c.pattern;
            EXPECT_EQ(l.name, c.found) << c.dir << " " << c.pattern;
        } else {
            EXPECT_EQ(l.folder, -1) << c.dir << " " << c.pattern << " gave " << l.name;
        }
    }
    EXPECT_EQ(sys.locate(d, "VOLMETER.HLP", vm::Want::contents).contents, "help text");

    // Along several folders: the first that holds it, in one round trip.
    for (const char* f : {"/a", "/b", "/c"}) std::filesystem::create_directory(d + f);
    write_text(d + "/b/x.cfg", "from b");
    write_text(d + "/c/x.cfg", "from c");
    // The searches above have left a helper alive, and it stays for further work. An unchanged
    // count after the call shows that the four folders were searched without starting another.
    const int before = vm::host::live_helper_count();
    const vm::Located l = sys.host.files.locate_file({d + "/a/", d + "/nodir/", d + "/b/", d + "/c/"}, "X.CFG", vm::Want::contents);
    // The index counts the folders as given, the missing one too: a is 0 and holds no match, nodir
    // is 1, b is 2. The copy in c is never taken, as the contents show.
    EXPECT_EQ(l.folder, 2);
    EXPECT_EQ(l.contents, "from b");
    EXPECT_EQ(vm::host::live_helper_count(), before);
}

TEST(HostFiles, AFolderThatChangedIsListedAnew) {
    TempDir t;
    for (const char* d : {"/a", "/b", "/c"}) std::filesystem::create_directory(t.path + d);
    write_text(t.path + "/c/volmeter.cfg", "");
    // Folders changed long ago, as PATH folders are: their listings are kept.
    const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    // The times are set after volmeter.cfg is written, because creating a file in a folder renews
    // the folder's modification time and would undo the old date.
    for (const char* d : {"/a", "/b", "/c"}) ASSERT_EQ(utimensat(AT_FDCWD, (t.path + d).c_str(), old, 0), 0);
    TestHost sys;
    init_with(sys, "C=" + t.path);
    const std::vector<std::string> folders = {t.path + "/a", t.path + "/b", t.path + "/c"};
    // The pattern is in capitals and the file in c in small letters. The later file in b is in
    // capitals, so the name as well as the index tells which one was found.
    EXPECT_EQ(sys.host.files.locate_file(folders, "VOLMETER.CFG", vm::Want::name).folder, 2);
    // A file that comes meanwhile changes its folder: it is listed anew.
    write_text(t.path + "/b/VOLMETER.CFG", "");
    const vm::Located l = sys.host.files.locate_file(folders, "VOLMETER.CFG", vm::Want::name);
    EXPECT_EQ(l.folder, 1);
    EXPECT_EQ(l.name, "VOLMETER.CFG");
    // Removing a file changes its folder's time just as adding one does. A listing of b kept from
    // the search before would still name the file and wrongly give 1 instead of 2.
    std::filesystem::remove(t.path + "/b/VOLMETER.CFG");
    EXPECT_EQ(sys.host.files.locate_file(folders, "VOLMETER.CFG", vm::Want::name).folder, 2);
}

TEST(HostDrives, FreeSpaceLikeStatvfsAndAbsentDrives) {
    TempDir t;
    std::filesystem::create_directory(t.path + "/sub");
    TestHost sys;
    init_with(sys, "C=" + t.path + ";D=" + t.path + "/sub;F=" + t.path + "/sub");
    // Selecting the current drive changes nothing and serves to ask for the result: the number of
    // the highest assigned letter with A as 1, so 6 for F, although E has no drive.
    EXPECT_EQ(sys.select_drive(sys.current_drive()), 6); // highest letter

    for (int round = 0; round < 2; ++round) { // a second survey asks again
        sys.survey(3, 6);
        for (int d = 3; d <= 6; ++d) {
            vmtest::Geometry g;
            const int r = sys.free_space(d, g);
            if (d != 5) {
                // The folders of C, D and F lie in one temporary tree, so a single statvfs of its
                // top gives the figures expected for each of them.
                struct statvfs st{};
                ASSERT_EQ(statvfs(t.path.c_str(), &st), 0);
                ASSERT_EQ(r, 0) << d;
                // The test host reports clusters of one sector of one byte, so its cluster counts
                // are bytes and compare directly with blocks times fragment size. The cast to 64
                // bits comes before the multiplication.
                EXPECT_EQ(g.total_clusters, std::uint64_t{st.f_blocks} * st.f_frsize);
                // Free space moves under a live system; the same order of size will do.
                const double expect_free = static_cast<double>(st.f_bavail) * static_cast<double>(st.f_frsize);
                // The margin is one percent plus 100 MB: with 50 GB free, 0.6 GB either way. The
                // fixed part keeps the check usable on a nearly full disk, where one percent would
                // be next to nothing.
                EXPECT_NEAR(static_cast<double>(g.available_clusters), expect_free, expect_free * 0.01 + 1e8);
            } else {
                EXPECT_EQ(r, -1) << d; // E: unassigned
            }
        }
    }
    // Letters run from 1 to 26. A range wholly outside gives an empty result; it is not moved to
    // the nearest drive.
    EXPECT_TRUE(sys.survey(0, 0).filesystems.empty());
    EXPECT_TRUE(sys.survey(27, 30).filesystems.empty());
    EXPECT_EQ(zombie_children(), 0);
}

TEST(HostDrives, SelectDriveChangesTheDirectoryOnlyForAnotherDrive) {
    CwdKeeper keep;
    TempDir t;
    std::filesystem::create_directories(t.path + "/c/work");
    std::filesystem::create_directory(t.path + "/d");
    // The directory is set before the host is made, since the host takes its current drive from
    // where the process stands: c/work lies under C's folder.
    ASSERT_EQ(chdir((t.path + "/c/work").c_str()), 0);
    TestHost sys;
    std::filesystem::create_directory(t.path + "/e");
    init_with(sys, "C=" + t.path + "/c;D=" + t.path + "/d;E=" + t.path + "/e");
    const std::string work = sys.current_directory();
    // Current and selected drives count from 0, so C is 2 here, while a survey counts from 1 and
    // calls it 3. What select_drive returns is again the highest letter counted from 1: 5 for E.
    EXPECT_EQ(sys.current_drive(), 2);
    EXPECT_EQ(sys.select_drive(2), 5);
    EXPECT_EQ(sys.current_directory(), work); // same drive: its directory stays
    EXPECT_EQ(sys.select_drive(3), 5);
    EXPECT_EQ(sys.current_drive(), 3);
    // The system reports the directory with symbolic links resolved, so the expected path is
    // resolved too, in case the temporary folder is reached through a link.
    EXPECT_EQ(std::filesystem::path(sys.current_directory()), std::filesystem::canonical(t.path + "/d"));
    std::filesystem::remove(t.path + "/e");
    // The result is 5 whether the change worked or not. Only current_drive, asked afterwards,
    // shows that a selection failed.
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
    // The script reports its directory, arguments and one variable in a single line, to an
    // absolute path, so the file is found wherever the script was started. It ends with 3, a
    // status that neither success nor the launcher's own -1 could be mistaken for.
    write_text(t.path + "/bin/vmpwd", "#!/bin/sh\necho \"$PWD|$*|$VMTEST_MARK\" > '" + out + "'\nexit 3\n", 0755);
    write_text(t.path + "/bin/vmpwd.txt", "not a program\n");
    TestHost sys;
    init_with(sys, "C=/;E=" + t.path + "/e");
    // Set only after the host is initialised: the program must get the environment as it is at the
    // launch, not as it was at the start.
    setenv("VMTEST_MARK", "passed on", 1);
    sys.select_drive(4);
    vm::host::Launcher& launcher = sys.host.launcher;
    EXPECT_EQ(launcher.run_program(t.path + "/bin/vmpwd", {"one", "two"}), 3);
    EXPECT_EQ(read_text(out), std::filesystem::canonical(t.path + "/e").string() + "|one two|passed on\n");
    EXPECT_EQ(launcher.run_program(t.path + "/bin/nothere", {}), -1);
    EXPECT_EQ(launcher.run_program(t.path + "/bin/vmpwd.txt", {}), -1); // not executable
    unsetenv("VMTEST_MARK");
}

TEST(HostProcesses, ProgramPathEnvironmentClock) {
    TestHost sys;
    init_with(sys, "C=/");
    vm::host::HostTerminal never_opened;
    vm::host::LinuxPlatform p(never_opened, sys.host);
    const std::string self = std::filesystem::canonical("/proc/self/exe").parent_path().string();
    // The folder is that of the running executable, but the file name is fixed: this test binary
    // has another name and still gets VOLMETER.EXE.
    EXPECT_EQ(p.program_path(), self + "/VOLMETER.EXE");

    std::string v;
    setenv("VMTEST_ENV", "a=b", 1);
    EXPECT_TRUE(p.environment("VMTEST_ENV", v));
    EXPECT_EQ(v, "a=b");
    unsetenv("VMTEST_ENV");
    EXPECT_FALSE(p.environment("VMTEST_ENV", v));

    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const vm::DateTime d = p.date_time();
    EXPECT_EQ(d.year, local.tm_year + 1900);
    EXPECT_EQ(d.month, local.tm_mon + 1);
    EXPECT_EQ(d.day, local.tm_mday);
    EXPECT_EQ(d.hour * 60 + d.minute, local.tm_hour * 60 + local.tm_min); // (at worst a minute turns)

    const auto t0 = std::chrono::steady_clock::now();
    p.pause(60);
    // Only the lower bound is checked, because a busy machine may wake the process late. The
    // steady clock is not moved by a change of the system time.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(60));
}

namespace {

// A store that cannot take its lock while the test holds it: a job that
// does not answer, for as long as the test likes.
struct HeldLock {
    explicit HeldLock(const std::string& path) : fd(open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644)) {
        EXPECT_GE(fd, 0);
        EXPECT_EQ(flock(fd, LOCK_EX), 0);
    }
    ~HeldLock() { release(); }
    void release() {
        // A flock lock belongs to the open file, which a forked child shares, so closing frees it
        // only when no process keeps a copy of the descriptor. The release in the test below thus
        // depends on helpers not keeping this one. Setting -1 makes a second release, from the
        // destructor, do nothing.
        if (fd >= 0) close(fd);
        fd = -1;
    }
    int fd;
};

// The mount is a mere label by which the guard remembers what is stuck; the path to work on is
// given separately. That lets the tests use names such as "/dead" and "/fine" for one and the same
// temporary folder.
vm::host::Job store_job(const std::string& mount, const std::string& path) {
    return vm::host::Job{mount, vm::host::Op::append, {"600000", path, "x"}};
}
vm::host::Job quick_job(const std::string& mount, const std::string& dir) {
    return vm::host::Job{mount, vm::host::Op::real_path, {dir}};
}

} // namespace

TEST(HostHelpers, AStuckHelperIsWaitedForNotRepeated) {
    TempDir t;
    const std::string locked = t.path + "/locked";
    const int before = vm::host::live_helper_count();
    {
        HeldLock lock(locked);
        vm::host::Guard guard;
        const auto t0 = std::chrono::steady_clock::now();
        // The helper blocks on the lock held above, so the call must end by its 200 ms deadline.
        // The bound of 1200 leaves a full second for a slow machine.
        EXPECT_EQ(guard.call(store_job("/dead", locked), 200).status, Answer::Status::timeout);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1200));
        EXPECT_TRUE(guard.stuck("/dead"));
        // The same mount again: answered at once, nothing forked.
        for (int retry = 0; retry < 3; ++retry) {
            const auto t1 = std::chrono::steady_clock::now();
            // The job itself would succeed and has 1000 ms to do so. A timeout within 100 ms shows
            // that the mount alone decided and that the deadline was not waited out.
            EXPECT_EQ(guard.call(quick_job("/dead", t.path), 1000).status, Answer::Status::timeout);
            EXPECT_LT(std::chrono::steady_clock::now() - t1, std::chrono::milliseconds(100));
        }
        EXPECT_EQ(guard.wait_stuck(store_job("/dead", locked), 100).status, Answer::Status::timeout);
        // Five requests have gone to the stuck mount by now: the first call, three retries and one
        // wait. They cost a single helper between them.
        EXPECT_EQ(vm::host::live_helper_count(), before + 1);
        // Another mount is not held up.
        const Answer b = guard.call(quick_job("/fine", t.path), 1000);
        EXPECT_EQ(b.status, Answer::Status::done);
        EXPECT_EQ(b.error, 0);
        EXPECT_EQ(vm::host::unpack_fields(b.data).at(0), std::filesystem::canonical(t.path).string());
        // The second helper exists because the first is still blocked. It stays alive after its
        // answer, hence two.
        EXPECT_EQ(vm::host::live_helper_count(), before + 2);
        // Once the lock goes, the stuck helper's answer is what a retry waits for.
        lock.release();
        const Answer late = guard.wait_stuck(store_job("/dead", locked), 2000);
        EXPECT_EQ(late.status, Answer::Status::done);
        EXPECT_EQ(late.error, 0);
        EXPECT_FALSE(guard.stuck("/dead"));
    }
    // Given up with the guard, and reaped: no zombie stays.
    for (int i = 0; i < 100 && vm::host::live_helper_count() != before; ++i) usleep(10000);
    EXPECT_EQ(vm::host::live_helper_count(), before);
}

TEST(HostHelpers, JobsAreAnsweredInTurnAndADeadOneCostsOneDeadlineAndOneStuckHelper) {
    TempDir t;
    for (const char* d : {"/a", "/b"}) std::filesystem::create_directory(t.path + d);
    write_text(t.path + "/b/hit.txt", "");
    const std::string locked = t.path + "/locked";
    const int before = vm::host::live_helper_count();
    {
        HeldLock lock(locked);
        // Declared after the lock and so destroyed before it: the guard has to get rid of its
        // stuck helper while the lock is still held.
        vm::host::Guard guard;
        using vm::host::Job;
        using vm::host::Op;
        // The search flag ties these jobs together: a success of one lets the guard skip the later
        // ones that carry it. A job without the flag is asked in any case.
        const auto locate = [&](const char* dir) {
            Job j{"/" + std::string(dir), Op::locate, {t.path + "/" + dir, "HIT.TXT", "0"}};
            j.search = true;
            return j;
        };
        // A search ends at its first success: the folders after it are
        // not asked, what else was sent is.
        std::vector<Answer> a = guard.run({locate("a"), locate("b"), locate("a"), quick_job("/c", t.path)}, 1000);
        // A folder without a match is an answer with an error, not a timeout, so the search goes
        // on to the next folder.
        EXPECT_EQ(a[0].error, ENOENT);
        EXPECT_EQ(a[1].error, 0);
        EXPECT_EQ(a[2].status, Answer::Status::not_asked);
        EXPECT_EQ(a[3].status, Answer::Status::done);
        // One helper answered jobs for three different mounts in turn; a further one is needed
        // only when it gets stuck.
        EXPECT_EQ(vm::host::live_helper_count(), before + 1);

        // One that hangs: the answers before it come, its own does not, the
        // one after it comes from a new helper within the same call.
        const auto t0 = std::chrono::steady_clock::now();
        a = guard.run({quick_job("/a", t.path), store_job("/dead", locked), quick_job("/b", t.path)}, 300);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(300 + 1000));
        EXPECT_EQ(a[0].status, Answer::Status::done);
        EXPECT_EQ(a[1].status, Answer::Status::timeout);
        EXPECT_EQ(a[2].status, Answer::Status::done);
        EXPECT_TRUE(guard.stuck("/dead"));
        EXPECT_FALSE(guard.stuck("/b"));
        // The helper left from the search answers "/a" and then hangs on "/dead"; a second one
        // takes over for "/b". So there are two: one stuck, one free for the next call.
        EXPECT_EQ(vm::host::live_helper_count(), before + 2);
        // The dead mount is not asked again, the others are.
        a = guard.run({store_job("/dead", locked), quick_job("/b", t.path)}, 1000);
        EXPECT_EQ(a[0].status, Answer::Status::timeout);
        EXPECT_EQ(a[1].status, Answer::Status::done);
        EXPECT_EQ(vm::host::live_helper_count(), before + 2);
        // At the end, the stuck helper is killed, and the kernel frees it.
        EXPECT_TRUE(guard.end(vm::host::monotonic_ms() + 1000).empty());
    }
    // Up to 100 rounds of 10 ms, one second in all: a killed helper may need a moment before it is
    // gone from the count.
    for (int i = 0; i < 100 && vm::host::live_helper_count() != before; ++i) usleep(10000);
    EXPECT_EQ(vm::host::live_helper_count(), before);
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
        // An empty timeout unsets the variable for the child, so a value in the tester's own
        // environment cannot change the cases about drives.
        const Outcome o = run({VMTEST_VOLMETER, "/A"}, {{"VOLMETER_DRIVES", c.drives}, {"VOLMETER_TIMEOUT", c.timeout}});
        EXPECT_EQ(o.exit_code, 2) << c.drives;
        EXPECT_EQ(o.out, "") << c.drives;
        // The message must quote the faulty entry alone: of "C=/;D/home" just "D/home". The empty
        // output checked above shows that no screen was drawn before the refusal.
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
    // Which limit hits the pipes depends on what else the process has open, so a range is tried.
    // Each limit must give either a full run or the named cause; bash is replaced through exec, so
    // the exit code is the program's own.
    for (int limit = 4; limit <= 12; ++limit) {
        const Outcome o = run({"/bin/bash", "-c", "ulimit -n " + std::to_string(limit) + "; exec " + t.path + "/volmeter /A"},
                              {{"VOLMETER_DRIVES", "C=" + t.path}, {"PATH", t.path + ":/usr/bin:/bin"}});
        EXPECT_FALSE(o.timed_out) << limit;
        // Lacking a helper is the host's trouble, not the drive's, and must not be reported as a
        // drive that is not ready.
        EXPECT_EQ(o.err.find("NOT READY"), std::string::npos) << o.err;
        if (o.err.find("cannot start a helper process: Too many open files") != std::string::npos) {
            ++named;
            EXPECT_NE(o.exit_code, 0) << limit << ": " << o.err;
        } else {
            EXPECT_EQ(o.exit_code, 0) << limit << ": " << o.err;
        }
    }
    // Without this count the test would also pass if none of the limits had reached the case it is
    // about.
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
        // Stores append, so the range of an earlier case would still stand in the file and could
        // satisfy the search below.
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
        // The helper does nothing; only the start matters. On success its pipe is closed and the
        // process reaped, so repeated tries leave neither descriptors nor zombies behind.
        const int e = vm::host::start_helper([](int) {}, pid, fd);
        if (e == 0) {
            close(fd);
            vm::host::reap_helper(pid);
        }
        return e;
    };
    std::promise<void> go;
    std::thread other([f = go.get_future()]() mutable { f.wait(); });
    EXPECT_EQ(start(), EDEADLK);
    // The other thread waits for this promise, so it has to be kept before the join, which would
    // otherwise never return.
    go.set_value();
    other.join();
    // The thread that has ended may count for a moment longer.
    int e = start();
    for (int i = 0; i < 100 && e == EDEADLK; ++i) {
        usleep(10000);
        e = start();
    }
    // Success here also shows that the refusal was not lasting: it goes by the threads present at
    // the moment of the start.
    EXPECT_EQ(e, 0);
}

TEST(HostGuard, AHelperKeepsNoHandlerOfTheProgram) {
    // The program's handlers restore the terminal and end the program:
    // in a helper a signal does what it does by default.
    vm::host::install_signal_handlers();
    pid_t pid = -1;
    int fd = -1;
    ASSERT_EQ(vm::host::start_helper(
                                     [](int out) {
                                         // This body runs in the child, where a failed expectation
                                         // would not reach the test's process. It sends the
                                         // numbers of the offending signals through the pipe
                                         // instead, such as "2 15 ", and nothing when there are
                                         // none.
                                         std::string kept;
                                         for (int s = 1; s < NSIG; ++s) {
                                             struct sigaction sa {};
                                             // Some numbers below NSIG are reserved by the C
                                             // library and cannot be queried; they are passed
                                             // over.
                                             if (sigaction(s, nullptr, &sa) != 0) continue;
                                             if (sa.sa_handler != SIG_DFL && sa.sa_handler != SIG_IGN) kept += std::to_string(s) + " ";
                                         }
                                         [[maybe_unused]] const ssize_t n = write(out, kept.data(), kept.size());
                                     },
                                     pid, fd),
              0);
    std::string kept;
    char buf[256];
    // Reading goes on until the helper's end of the pipe is closed, and only then is the helper
    // reaped. The other order could wait for a child that is itself waiting to write.
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) kept.append(buf, static_cast<std::size_t>(n));
    close(fd);
    vm::host::reap_helper(pid);
    EXPECT_EQ(kept, "") << "signals whose handler a helper kept";
}
