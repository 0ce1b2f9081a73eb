// The outputs run on the simulated PC: the range as the screen reads it,
// drives that do not answer, the thresholds from the configuration file,
// the Prometheus file replaced whole, and never a key or a screen.
#include <gtest/gtest.h>

#include "frame/volmeter.h"
#include "report/outputs.h"
#include "frame/runner.h"
#include "sim/sim_pc.h"

namespace vm {
namespace {

// Runs run_report on a simulated PC and compares its output, error text and exit code with fixed
// text. SetUp gives drives 3 to 6, C: to F:, of which two answer, one is not ready and one times
// out, and leaves a key waiting. run() resets the program state, turns its arguments and the
// members prom_file, warn and crit into Options and returns the outcome, so a test sets those
// members and the files on pc before it calls run(). What is set on pc stays for later runs in the
// same test.
class ReportRun : public ::testing::Test {
protected:
    void SetUp() override {
        pc.logical_drives = 6; // C: to F:
        pc.set_date_time(2026, 12, 20, 10, 0, 0);
        pc.write_file("C:\\TOOLS\\VOLMETER.EXE", "program");
        pc.env["PATH"] = "C:\\TOOLS";
        pc.add_drive_bytes(3, 8000000, 1000000, "SYSTEM");
        pc.drives[3].info.mount = "/";
        pc.drives[3].info.device = "/dev/sda1";
        pc.drives[3].info.fstype = "ext4";
        pc.drives[3].info.files = 500;
        pc.drives[3].info.files_free = 20;
        pc.add_drive_bytes(4, 2000000, 1900000);
        pc.add_drive_bytes(5, 1000000, 0);
        pc.drives[5].not_ready_attempts = -1; // never answers
        pc.drives[5].info.error = "Input/output error";
        pc.add_drive_bytes(6, 1000000, 500000);
        pc.drives[6].not_ready_attempts = -1;
        // F: differs from E: in its status: it is reported as "timeout", while E:, which has just
        // an error text, comes out as "not ready" with that text beside it.
        pc.drives[6].info.status = Filesystem::Status::timeout;
        pc.key('x'); // a key nobody may take
    }
    ReportOutcome run(Options::Action action, std::vector<std::string> args = {}, std::vector<int> paths = {}) {
        reset_program_state();
        set_platform(pc);
        Options o;
        o.action = action;
        o.design_arguments = std::move(args);
        for (const int d : paths) {
            // 0: the filesystem without a letter at /srv/t.
            o.paths.push_back(PathFilesystem{"x", d, d != 0 ? pc.record_of(d).mount : "/srv/t"});
            if (d != 0) o.path_drives.push_back(d);
        }
        o.prometheus_file = prom_file;
        o.warn_percent = warn;
        o.crit_percent = crit;
        return run_report(o);
    }
    // The records' letters in order, "-" for one without a letter.
    std::string letters(const ReportOutcome& r) {
        std::string s;
        for (std::size_t i = r.out.find("\"letter\":"); i != std::string::npos; i = r.out.find("\"letter\":", i + 1)) {
            // The search text is 9 characters long, so i + 9 is the first character of the value:
            // a quote before a letter, which then stands at i + 10, or something else, such as the
            // n of null, which becomes a dash.
            s += r.out[i + 9] == '"' ? r.out[i + 10] : '-';
        }
        return s;
    }
    SimPC pc;
    std::string prom_file = "C:\\METRICS\\volmeter.prom";
    // -1 means not given on the command line; the configuration file then counts, and after it the
    // defaults, 80 and 90.
    int warn = -1, crit = -1;
};

TEST_F(ReportRun, JsonOfTheRangeWithoutKeyOrScreen) {
    const ReportOutcome r = run(Options::Action::json);
    // Two of the four drives do not answer, yet the code is 0: JSON tells it in each record's
    // status, whereas the check action turns the same drives into 2.
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    // Drives that answer carry used as size less free, 8000000 - 1000000 = 7000000, and null
    // forecasts, as there is no history. E: and F: end after their error, so a reader has to look
    // at status before it asks for a size.
    EXPECT_EQ(r.out,
              "{\n  \"schema\": 1,\n  \"host\": \"simpc\",\n  \"time\": \"2026-12-20T10:00:00Z\",\n  \"drives\": [\n"
              R"(    {"letter":"C","mount":"/","device":"/dev/sda1","fstype":"ext4","label":"SYSTEM","readonly":false,"status":"ok",)"
              R"("size":8000000,"free":1000000,"avail":1000000,"used":7000000,"reserved":0,"files":500,"files_free":20,)"
              R"("growth_per_day":null,"full_in_days":null},)" "\n"
              R"(    {"letter":"D","mount":"D:\\","device":"","fstype":"","label":"","readonly":false,"status":"ok",)"
              R"("size":2000000,"free":1900000,"avail":1900000,"used":100000,"reserved":0,"files":0,"files_free":0,)"
              R"("growth_per_day":null,"full_in_days":null},)" "\n"
              R"(    {"letter":"E","mount":"E:\\","device":"","fstype":"","label":"","readonly":false,"status":"not ready","error":"Input/output error"},)" "\n"
              R"(    {"letter":"F","mount":"F:\\","device":"","fstype":"","label":"","readonly":false,"status":"timeout","error":""})" "\n"
              "  ]\n}\n");
    EXPECT_EQ(pc.keys_left(), 1u);
    EXPECT_EQ(pc.video, VideoMemory{}) << "nothing was drawn";
    EXPECT_FALSE(pc.file_exists("C:\\TOOLS\\VOLMETER.jsonl")) << "only stores append samples";
}

TEST_F(ReportRun, TheRangeAndThePathsChooseTheDrives) {
    // Numbers in paths count from A: as 1, so {6, 4, 4} is F:, D:, D: and comes out as DF, in
    // drive order and without the repeat. letters follows the output, so it tests the order as
    // well as the choice.
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::vector<int> paths;
        const char* letters;
    } cases[] = {
        {"the default range, and every filesystem past Z:", {}, {}, "CDEF-"},
        {"a range", {"d-e"}, {}, "DE"},
        {"one drive, switches aside", {"/M", "D"}, {}, "D"},
        {"paths alone name their drives", {}, {6, 4, 4}, "DF"},
        {"a path on a filesystem without a letter", {}, {0}, "-"},
        {"a range widens to a path, as on the screen", {"C"}, {5}, "CDE"},
        {"a range past the last drive", {"C-Z"}, {}, "CDEF"},
    };
    // Added before the loop, since the first row expects it as the closing dash. The row C-Z
    // leaves it out: a range of letters does not reach a filesystem without one.
    Filesystem t;
    t.mount = "/srv/t";
    t.device = "tmpfs";
    t.fstype = "tmpfs";
    t.status = Filesystem::Status::ok;
    t.size = t.free = t.avail = 4096;
    pc.unlettered.push_back(t);
    for (const auto& c : cases) EXPECT_EQ(letters(run(Options::Action::json, c.args, c.paths)), c.letters) << c.what;
    // Touched only what was asked: the paths' drives, nothing between.
    run(Options::Action::json, {}, {6, 4});
    EXPECT_EQ(pc.surveys.back(), std::make_pair(1, 0));
}

TEST_F(ReportRun, CheckThresholdsFromTheCommandLineTheConfigurationOrTheDefaults) {
    // Without this the two drives that do not answer would make every run critical, whatever the
    // thresholds.
    pc.drives[5].valid = pc.drives[6].valid = false; // C: 87.5 % in use, D: 5 %
    ReportOutcome r = run(Options::Action::check);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out.substr(0, r.out.find(" |")), "VOLMETER WARNING - / 88% in use (warn 80%)"); // 87.5 rounded up, as df does

    pc.write_file("C:\\TOOLS\\VOLMETER.CFG", "5001=90\r\n5002=95\r\n");
    r = run(Options::Action::check);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    // The file's 90 and 95 are still in place; the command line wins over them, and 88 reaches 85.
    crit = 85;
    warn = 50;
    r = run(Options::Action::check);
    EXPECT_EQ(r.exit_code, 2) << r.out;

    // Back to not given, so that the file counts again. The new file has no key 5002, so the
    // critical threshold is the default 90, and a warning at 95 is refused with a reason and an
    // empty output.
    warn = crit = -1;
    pc.write_file("C:\\TOOLS\\VOLMETER.CFG", "5001=95\r\n"); // above the default critical 90
    r = run(Options::Action::check);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "volmeter: the warning threshold 95% is above the critical one, 90% (--warn, --crit or keys 5001 "
                     "and 5002 of the configuration file)\n");
}

TEST_F(ReportRun, ADeadDriveIsCriticalAndNamed) {
    const ReportOutcome r = run(Options::Action::check);
    // Critical drives lead the line and the warning follows, although C: comes first in the range.
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out.substr(0, r.out.find(" |")),
              "VOLMETER CRITICAL - E:\\ not ready (Input/output error), F:\\ timeout, / 88% in use (warn 80%)");
}

TEST_F(ReportRun, ThePrometheusFileIsReplacedWholeOrTheRunSaysWhy) {
    ReportOutcome r = run(Options::Action::prometheus);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "volmeter: C:\\METRICS\\volmeter.prom: No such file or directory\n");
    EXPECT_EQ(r.out, "");

    pc.write_file("C:\\METRICS\\volmeter.prom", "old\n");
    // 100 bytes are fewer than the metrics need, so the write breaks off part way. The old text
    // survives that because the new one does not go straight over it.
    pc.write_budget = 100; // the disk fills up: the old file stays whole
    r = run(Options::Action::prometheus);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "volmeter: C:\\METRICS\\volmeter.prom: No space left on device\n");
    EXPECT_EQ(pc.read_file("C:\\METRICS\\volmeter.prom"), "old\n");

    pc.write_budget = -1;
    r = run(Options::Action::prometheus);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "");
    const std::string text = pc.read_file("C:\\METRICS\\volmeter.prom");
    EXPECT_NE(text.find("volmeter_filesystem_size_bytes{mountpoint=\"/\",device=\"/dev/sda1\",fstype=\"ext4\"} 8000000\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("volmeter_filesystem_device_error{mountpoint=\"F:\\\\\",device=\"\",fstype=\"\"} 1\n"),
              std::string::npos)
        << text;
}

TEST_F(ReportRun, CsvHasALinePerDrive) {
    const ReportOutcome r = run(Options::Action::csv, {"C-D"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out.substr(r.out.find("\r\n") + 2),
              "C,/,/dev/sda1,ext4,SYSTEM,false,ok,,8000000,1000000,1000000,7000000,0,500,20,,,,\r\n"
              "D,D:\\,,,,false,ok,,2000000,1900000,1900000,100000,0,0,0,,,,\r\n");
}

// --history prints what is kept of each filesystem seen at the mount
// point, the one seen longest ago first: a disk replaced at / shows as two
// series, each with its own device. A mount point that nothing holds now
// is looked up as it is written.
TEST_F(ReportRun, HistoryGivesTheSamplesOfEveryFilesystemSeenThere) {
    const auto line = [](const char* time, const char* mount, const char* device, std::uint64_t free) {
        DriveRecord r;
        r.mount = mount;
        r.device = device;
        r.size = 8000000;
        r.free = r.avail = free;
        return record_json(r, time) + "\n";
    };
    // The log mixes the two devices and is not in order of time: 12-10 stands before 12-02. The
    // output has to bring the two /dev/old samples together, ahead of /dev/sda1, whose first
    // sample is later.
    pc.write_file("C:\\TOOLS\\VOLMETER.jsonl", line("2026-12-01T10:00:00Z", "/", "/dev/old", 100) +
                                                      line("2026-12-10T10:00:00Z", "/", "/dev/sda1", 7000000) +
                                                      line("2026-12-02T10:00:00Z", "/", "/dev/old", 50) +
                                                      line("2026-12-05T10:00:00Z", "/mnt/gone", "/dev/sdz", 1));
    Options o;
    o.action = Options::Action::history;
    o.history_path = "/";
    o.history_mount = "/";
    reset_program_state();
    set_platform(pc);
    const ReportOutcome r = run_report(o);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out,
              R"({"time":"2026-12-01T10:00:00Z","mount":"/","device":"/dev/old","size":8000000,"free":100,"avail":100,"used":7999900})" "\n"
              R"({"time":"2026-12-02T10:00:00Z","mount":"/","device":"/dev/old","size":8000000,"free":50,"avail":50,"used":7999950})" "\n"
              R"({"time":"2026-12-10T10:00:00Z","mount":"/","device":"/dev/sda1","size":8000000,"free":7000000,"avail":7000000,"used":1000000})" "\n");
    o.history_path = "/mnt/gone";
    o.history_mount = ""; // nothing there now: a mount point of the past
    reset_program_state();
    EXPECT_EQ(run_report(o).out,
              R"({"time":"2026-12-05T10:00:00Z","mount":"/mnt/gone","device":"/dev/sdz","size":8000000,"free":1,"avail":1,"used":7999999})" "\n");
}

TEST(ReportHelpers, BatchSwitch) {
    // The switch counts in either case and at any position, but needs its slash: a bare a, or the
    // A of a range, is not it.
    EXPECT_TRUE(batch_store_requested({"C-D", "/a"}));
    EXPECT_TRUE(batch_store_requested({"/A"}));
    EXPECT_FALSE(batch_store_requested({"/M", "A-C", "a"}));
}

TEST_F(ReportRun, APipeGetsATableAsDfShowsIt) {
    // F: stays, with dashes for its figures and its status where a label would be. Sizes are
    // rounded up: 8000000 / 1048576 is 7.63 and shows as 7.7M, 1000000 / 1024 is 976.6 and shows
    // as 977K.
    pc.drives[5].valid = false;
    ReportOutcome r = run(Options::Action::table);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out,
              "Drive Mounted on Type Size Used Avail Use% Label\n"
              "C:    /          ext4 7.7M 6.7M  977K  88% SYSTEM\n"
              "D:    D:\\             2.0M  98K  1.9M   5%\n"
              "F:    F:\\                -    -     -    - timeout\n");
}

} // namespace
} // namespace vm
