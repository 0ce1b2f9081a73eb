// --check on real filesystems filled to given levels and on dead FUSE
// mounts; the sample log of real stores read back by jsonschema; the
// command line's refusals; and a terminal that these outputs leave alone.
#include <gtest/gtest.h>

#include <sys/mount.h>

#include <filesystem>

#include "report_support.h"

using namespace vmtest;
namespace fs = std::filesystem;

TEST(Check, ExitCodesByFillLevelAndThresholdsOnATmpfs) {
    NEED_NAMESPACE();
    // The first three cases run on the default thresholds. In the others, 50% lies between 40 and
    // 60, so it warns; it is past both 30 and 45, so the worse state wins; and with --crit 100
    // alone the default warning level leaves it OK. The state texts stop after the first digit of
    // the percentage, so the rest of the figure is left open.
    struct Case {
        int fill_percent;
        std::vector<std::string> args;
        int exit_code;
        const char* state;
    } cases[] = {
        {20, {}, 0, "VOLMETER OK - /mnt/rc/0 2"},
        {85, {}, 1, "VOLMETER WARNING - /mnt/rc/1 8"},
        {95, {}, 2, "VOLMETER CRITICAL - /mnt/rc/2 9"},
        {50, {"--warn", "40", "--crit", "60"}, 1, "VOLMETER WARNING - /mnt/rc/3 5"},
        {50, {"--warn=30%", "--crit=45"}, 2, "VOLMETER CRITICAL - /mnt/rc/4 5"},
        {50, {"--crit", "100"}, 0, "VOLMETER OK - /mnt/rc/5 5"},
    };
    Installed app;
    int n = 0;
    for (const auto& c : cases) {
        // The number is the case's place in the table and also stands in its expected state, so
        // moving a case means renumbering.
        const std::string dir = "/mnt/rc/" + std::to_string(n++);
        ASSERT_TRUE(mount_tmpfs(dir, "10m"));
        // Multiplying before dividing loses nothing to rounding: 85 gives 85 * 10485760 / 100 =
        // 8912896 bytes.
        write_text(dir + "/data", std::string(static_cast<std::size_t>(c.fill_percent) * 10 * 1024 * 1024 / 100, 'x'));
        std::vector<std::string> args = {"--check"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Outcome o = app.run(args, "C=" + dir);
        EXPECT_EQ(o.exit_code, c.exit_code) << c.fill_percent << "% " << o.out << o.err;
        EXPECT_TRUE(o.out.starts_with(c.state)) << o.out;
        EXPECT_NE(o.out.find(" | '" + dir + "'="), std::string::npos) << o.out;
        // The performance data ends in minimum and maximum, here 0 and the 10 MiB of the tmpfs in
        // bytes.
        EXPECT_TRUE(o.out.ends_with(";0;10485760\n")) << o.out;
        EXPECT_EQ(o.err, "");
    }
}

TEST(Check, DeadFuseMountsAreCriticalWithinOneDeadline) {
    NEED_NAMESPACE();
    FuseServers fuse;
    ASSERT_TRUE(mount_tmpfs("/mnt/rd/ok", "4m"));
    ASSERT_TRUE(fuse.add("/mnt/rd/hang1", "hang"));
    ASSERT_TRUE(fuse.add("/mnt/rd/hang2", "hang"));
    ASSERT_TRUE(fuse.add("/mnt/rd/eio", "eio"));
    Installed app;
    const Outcome o = app.run({"--check"}, "C=/mnt/rd/ok;D=/mnt/rd/hang1;E=/mnt/rd/eio;F=/mnt/rd/hang2", 300);
    EXPECT_FALSE(o.timed_out);
    EXPECT_EQ(o.exit_code, 2) << o.out << o.err;
    // The drives stand in letter order, not in the order they answered: the mount that gave an
    // error before the deadline is still listed between the two that gave nothing. The healthy C
    // is not named before the bar.
    EXPECT_TRUE(o.out.starts_with("VOLMETER CRITICAL - /mnt/rd/hang1 timeout, /mnt/rd/eio not ready (Input/output error), /mnt/rd/hang2 timeout |")) << o.out;
    EXPECT_LT(o.seconds, 1.5) << "one deadline of 300 ms for all the drives, not one each";

    // For --json a hung drive is a result to report, so the exit code is 0 where --check gave 2.
    // The error is empty because no answer, and so no errno, came back.
    const Outcome j = app.run({"--json"}, "C=/mnt/rd/ok;D=/mnt/rd/hang1", 300);
    EXPECT_EQ(j.exit_code, 0);
    EXPECT_NE(j.out.find(R"("letter":"D","mount":"/mnt/rd/hang1","device":"vmtest-hang","fstype":"fuse.vmtest","label":"",)"
                         R"("readonly":false,"status":"timeout","error":""})"),
              std::string::npos)
        << j.out;
}

TEST(SampleLog, TwoStoresTwoValidLinesPerDriveAndAFailedStoreLeavesTheLog) {
    NEED_NAMESPACE();
    NEED_PROGRAM("/usr/bin/python3");
    ASSERT_TRUE(mount_tmpfs("/mnt/rs/app", "64m"));
    ASSERT_TRUE(mount_tmpfs("/mnt/rs/c", "4m"));
    ASSERT_TRUE(mount_tmpfs("/mnt/rs/d", "4m"));
    // The program gets a tmpfs of its own so that the remount below makes its folder read-only
    // without touching the two surveyed drives.
    Installed app("/mnt/rs/app");
    const std::string drives = "C=/mnt/rs/c;D=/mnt/rs/d";
    for (int round = 1; round <= 2; ++round) {
        const Outcome o = app.run({"/A"}, drives);
        ASSERT_EQ(o.exit_code, 0) << o.err;
    }
    std::vector<std::string> lines;
    std::string error;
    ASSERT_TRUE(json_check({"samples", app.log()}, lines, error)) << error << read_text(app.log());
    EXPECT_EQ(lines, (std::vector<std::string>{"C 2", "D 2"}));

    const std::string before = read_text(app.log());
    // A read-only mount refuses writes from root too, which permission bits would not, and still
    // lets the program run from it.
    ASSERT_EQ(mount(nullptr, "/mnt/rs/app", nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    const Outcome o = app.run({"/A"}, drives);
    EXPECT_EQ(o.exit_code, 1) << "the store failed";
    EXPECT_EQ(read_text(app.log()), before);
}

TEST(CommandLine, RefusalsAndFilesThatCannotBeWritten) {
    Installed app;
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        std::string start; // of standard error; under --check, of standard output
    } cases[] = {
        {{"--csv", "/nonexistent"}, 2, "volmeter: /nonexistent: No such file or directory"},
        // Monitoring reads 2 as CRITICAL: a command line it cannot carry out is UNKNOWN.
        {{"--check", "--warn", "eighty"}, 3, "VOLMETER UNKNOWN - --warn: \"eighty\" is not a percentage"},
        {{"--json", "--jsn"}, 2, "volmeter: unknown option --jsn"},
        {{"--prometheus", "/nonexistent/dir/x.prom"}, 1, "volmeter: /nonexistent/dir/x.prom: not written: No such file or directory\n"},
    };
    for (const auto& c : cases) {
        const Outcome o = app.run(c.args, "C=" + app.dir);
        EXPECT_EQ(o.exit_code, c.exit_code) << o.err;
        // Exit code 3 comes from --check, whose message goes to standard output; the other cases
        // speak on standard error. The stream not picked here must stay empty.
        const std::string& said = c.exit_code == 3 ? o.out : o.err;
        EXPECT_TRUE(said.starts_with(c.start)) << o.out << o.err;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        EXPECT_EQ((c.exit_code == 3 ? o.err : o.out), "");
    }
}

TEST(Terminal, OutputsLeaveTheTerminalAsItIs) {
    Installed app;
    const std::string program = "VOLMETER_DRIVES=" + shell_quote("C=" + app.dir) + " " + shell_quote(app.exe);
    // The inner quoting guards the paths; the outer hands the script to sh as one argument, so $?
    // is expanded after the program has ended. The sleep keeps the pane open while the screen is
    // read.
    Tmux t("sh -c " + shell_quote("echo BEFORE; " + program + " --check; echo AFTER=$?; sleep 30"));
    ASSERT_TRUE(t.wait_for("AFTER=", 5)) << t.screen();
    const std::string screen = t.screen();
    // Looks for at most 20 characters of the folder, 34 with the text before them, so a long path
    // wrapped by the pane is still found.
    const std::size_t before = screen.find("BEFORE"), line = screen.find("VOLMETER OK - " + app.dir.substr(0, 20)), after = screen.find("AFTER=0");
    EXPECT_NE(before, std::string::npos) << screen;
    EXPECT_NE(line, std::string::npos) << screen;
    EXPECT_NE(after, std::string::npos) << screen;
    EXPECT_TRUE(before < line && line < after) << screen;
    EXPECT_EQ(screen.find("VOLumes-METERing"), std::string::npos) << screen;
}
