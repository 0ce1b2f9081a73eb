// What a Linux user and a monitoring system expect of the command line,
// the messages and the files, each case a row run on the real program:
// exit codes as Nagios reads them, refusals that say why, a table for a
// pipe, the Prometheus file as node_exporter needs it.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>

#include "report_support.h"

using namespace vmtest;
namespace fs = std::filesystem;

namespace {

struct Row {
    const char* what;
    std::vector<std::string> args;
    int exit_code;
    std::string out; // a part of standard output ("" for none expected)
    std::string err; // a part of standard error ("" for none at all)
};

void check_rows(const Installed& app, const std::string& drives, const std::vector<Row>& rows) {
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const Outcome o = app.run(r.args, drives, 500);
        std::printf("%-44s exit %d  %s\n", r.what, o.exit_code, (o.out.substr(0, o.out.find('\n')) + " | " + o.err.substr(0, o.err.find('\n'))).c_str());
        EXPECT_EQ(o.exit_code, r.exit_code) << o.out << o.err;
        if (!r.out.empty()) {
            EXPECT_NE(o.out.find(r.out), std::string::npos) << o.out;
        }
        if (r.err.empty()) {
            EXPECT_EQ(o.err, "");
        } else {
            EXPECT_NE(o.err.find(r.err), std::string::npos) << o.err;
        }
    }
}

} // namespace

TEST(Manners, TheCommandLineAsLinuxAndNagiosReadIt) {
    Installed app;
    const std::string drives = "C=" + app.dir;
    check_rows(app, drives,
               {
                   {"a df habit is no drive range", {"-a"}, 2, "", "volmeter: unknown option -a"},
                   {"-x", {"-x"}, 2, "", "unknown option -x"},
                   {"-json", {"-json"}, 2, "", "unknown option -json"},
                   {"an unknown switch", {"/X"}, 2, "", "unknown switch /X"},
                   {"--json=1", {"--json=1"}, 2, "", "--json takes no value"},
                   {"--check --warn foo is UNKNOWN", {"--check", "--warn", "foo"}, 3,
                    "VOLMETER UNKNOWN - --warn: \"foo\" is not a percentage from 0 to 100 (usage: volmeter --check", ""},
                   {"--check -x is UNKNOWN", {"--check", "-x"}, 3, "VOLMETER UNKNOWN - unknown option -x", ""},
                   {"check_disk's -w, refused by name", {"--check", "-w", "80"}, 3,
                    "VOLMETER UNKNOWN - -w is check_disk's threshold of free space", ""},
                   {"check_disk's -t, taken", {"--check", "-t", "5"}, 0, "VOLMETER OK - ", ""},
                   {"a path that is not there", {"--json", "/nonexistent"}, 2, "", "volmeter: /nonexistent: No such file or directory"},
                   {"a pipe gets a table", {}, 0, "Drive Mounted on", ""},
                   {"in exact bytes with --bytes", {"--bytes"}, 0, "Drive Mounted on", ""},
               });
    // A check whose line cannot be written has said nothing: UNKNOWN.
    const Outcome full = run({"/bin/sh", "-c", shell_quote(app.exe) + " --check > /dev/full"}, {{"VOLMETER_DRIVES", drives}});
    std::printf("%-44s exit %d  %s\n", "--check > /dev/full", full.exit_code, full.err.c_str());
    EXPECT_EQ(full.exit_code, 3) << full.err;
    EXPECT_NE(full.err.find("standard output: No space left on device"), std::string::npos) << full.err;
}

TEST(Manners, TheTableShowsSizesAsDfH) {
    NEED_NAMESPACE();
    ASSERT_TRUE(mount_tmpfs("/mnt/rm/t", "10m"));
    write_text("/mnt/rm/t/data", std::string(3 << 20, 'x'));
    Installed app;
    const Outcome o = app.run({"/mnt/rm/t"}, "", 500);
    ASSERT_EQ(o.exit_code, 0) << o.err;
    const Outcome df = run({"/usr/bin/df", "-h", "--output=size,used,avail,pcent", "/mnt/rm/t"});
    ASSERT_EQ(df.exit_code, 0);
    std::istringstream d(df.out.substr(df.out.find('\n') + 1));
    std::string size, used, avail, pcent;
    d >> size >> used >> avail >> pcent;
    const std::vector<std::string> lines = lines_of(o.out);
    ASSERT_EQ(lines.size(), 2u) << o.out;
    std::istringstream t(lines[1]);
    std::string letter, mount, type, tsize, tused, tavail, tpcent;
    t >> letter >> mount >> type >> tsize >> tused >> tavail >> tpcent;
    EXPECT_EQ(mount, "/mnt/rm/t");
    EXPECT_EQ(letter.size(), 2u) << "a tmpfs under /mnt has a letter";
    EXPECT_EQ(tsize + " " + tused + " " + tavail + " " + tpcent, size + " " + used + " " + avail + " " + pcent) << o.out << df.out;
}

TEST(Manners, FilesAndSettingsSayWhatIsWrong) {
    NEED_NAMESPACE();
    ASSERT_TRUE(mount_tmpfs("/mnt/rf", "256m")); // the program's copy fills little of it
    Installed app("/mnt/rf/app");
    const std::string drives = "C=/mnt/rf";
    // No PATH at all: the user's configuration folder is still read, without a false word.
    fs::create_directories("/mnt/rf/home/.config/volmeter");
    write_text("/mnt/rf/home/.config/volmeter/VOLMETER.CFG", "5001=abc\r\n5002=95\r\n");
    const Outcome bare = run({app.exe, "/A", "C"}, {{"PATH", ""}, {"HOME", "/mnt/rf/home"}, {"VOLMETER_DRIVES", drives}});
    std::printf("%-44s exit %d  %s\n", "env without PATH, /A C", bare.exit_code, bare.err.c_str());
    EXPECT_EQ(bare.exit_code, 0) << bare.err;
    EXPECT_EQ(bare.err.find("died"), std::string::npos) << bare.err;
    EXPECT_NE(bare.err.find("key 5001: \"abc\" is not a percentage from 0 to 100; the default 80% is used"), std::string::npos)
        << bare.err;
    // The same under --check: said on standard error, and the default warns at 80, not at 0.
    const Outcome check = run({app.exe, "--check"}, {{"PATH", ""}, {"HOME", "/mnt/rf/home"}, {"VOLMETER_DRIVES", drives}});
    std::printf("%-44s exit %d  %s | %s\n", "--check with 5001=abc", check.exit_code, check.out.c_str(), check.err.c_str());
    EXPECT_EQ(check.exit_code, 0) << check.out;
    EXPECT_NE(check.err.find("key 5001"), std::string::npos) << check.err;
    // A configuration others may write is passed over, and --check says so.
    fs::create_directories("/mnt/rf/pub");
    chmod("/mnt/rf/pub", 0777);
    write_text("/mnt/rf/pub/VOLMETER.CFG", "5001=1\r\n");
    const Outcome open = run({app.exe, "--check"}, {{"PATH", "/mnt/rf/pub"}, {"HOME", "/mnt/rf/home"}, {"VOLMETER_DRIVES", drives}});
    std::printf("%-44s exit %d  %s\n", "--check, a configuration others may write", open.exit_code, open.err.c_str());
    EXPECT_NE(open.err.find("passed over"), std::string::npos) << open.err;
    EXPECT_EQ(open.exit_code, 0) << open.out;

    // The Prometheus file: refused with the reason worked out, 0644 whatever the umask, its mode kept.
    fs::create_symlink("/mnt/rf/elsewhere", "/mnt/rf/link.prom");
    const Outcome link = app.run({"--prometheus", "/mnt/rf/link.prom"}, drives, 500);
    std::printf("%-44s exit %d  %s\n", "--prometheus onto a symbolic link", link.exit_code, link.err.c_str());
    EXPECT_EQ(link.exit_code, 1);
    EXPECT_NE(link.err.find("/mnt/rf/link.prom: not written: a symbolic link"), std::string::npos) << link.err;
    EXPECT_EQ(link.err.find("Operation not permitted"), std::string::npos) << link.err;
    const Outcome made = run({"/bin/sh", "-c", "umask 027 && exec " + shell_quote(app.exe) + " --prometheus /mnt/rf/new.prom"},
                             {{"VOLMETER_DRIVES", drives}});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    struct stat st{};
    ASSERT_EQ(stat("/mnt/rf/new.prom", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u) << "a node_exporter of its own user reads it";
    chmod("/mnt/rf/new.prom", 0640);
    ASSERT_EQ(app.run({"--prometheus", "/mnt/rf/new.prom"}, drives, 500).exit_code, 0);
    ASSERT_EQ(stat("/mnt/rf/new.prom", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u) << "a replaced file keeps its mode";
    const Outcome dash = app.run({"--prometheus", "-"}, drives, 500);
    EXPECT_EQ(dash.exit_code, 0);
    EXPECT_NE(dash.out.find("volmeter_survey_duration_seconds 0.0"), std::string::npos) << dash.out;
    EXPECT_FALSE(exists(app.dir + "/-"));
    // A batch store without a help file beside the program waits for no beep.
    fs::remove(app.dir + "/VOLMETER.HLP");
    const Outcome batch = app.run({"/A"}, drives, 500);
    std::printf("%-44s exit %d  %.1f ms\n", "/A without a help file", batch.exit_code, batch.seconds * 1000);
    EXPECT_EQ(batch.exit_code, 0) << batch.err;
    EXPECT_EQ(batch.err, "");
    // A store that cannot be made gives the system's reason, once.
    const Outcome nope = run({app.exe, "/A", "--state", "/proc/nope"}, {{"VOLMETER_DRIVES", drives}});
    std::printf("%-44s exit %d  %s\n", "a store in a folder that cannot be made", nope.exit_code, nope.err.c_str());
    EXPECT_EQ(nope.exit_code, 1);
    EXPECT_EQ(nope.err, "volmeter: the screen could not be stored in /proc/nope/VOLMETER.dat: /proc/nope: No such file or directory\n");
}
