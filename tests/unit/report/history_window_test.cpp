// F6 on the simulated PC: the history window as a whole screen, with a
// chart, the growth and the forecast; a drive without history told how to
// start one; F1 inside it; and the screen given back exactly.
#include <gtest/gtest.h>

#include "display/history_window.h"
#include "report/outputs.h"
#include "sim/sim_pc.h"
#include "tests/unit/screen/drive_fixture.h"
#include "tests/unit/screen_compare.h"

namespace vm {
namespace {

// Runs the whole program on the simulated PC with the keys queued beforehand and copies the video
// memory at each key wait. From these copies the tests pick the one with the history window open
// and the first one after it closed, then compare the first with an expected picture and the
// second with the screen just before the window. The logs must be on the simulated disk before the
// run starts, and they are found by mount point, so the fixture gives drive C: the mount point
// used in the samples.
constexpr long long kDay = 86400000;
const std::string kLog = "C:\\TOOLS\\VOLMETER.jsonl";

std::string sample(long long t_ms, const std::string& mount, std::uint64_t size, std::uint64_t in_use) {
    DriveRecord r;
    r.letter = 'C';
    r.mount = mount;
    r.device = "/dev/sda2"; // C:'s, and with its mount point its filesystem
    r.size = size;
    r.free = r.avail = size - in_use;
    return record_json(r, iso_utc(t_ms)) + "\n";
}

// A machine showing a screen, for screen_is and attrs_are.
const SimPC& shown(const VideoMemory& v) {
    // One machine serves all calls: the reference returned shows the screen passed last, so it has
    // to be used before the next call replaces its video memory.
    static SimPC holder;
    holder.video = v;
    return holder;
}

// Every screen at a key wait, in order; the first that shows the window,
// and the first after it that does not.
struct Screens {
    std::vector<VideoMemory> at_wait;
    int exit_code = -1;
    // 0 stands for not found. That works because a run starts on the summary screen, so the window
    // cannot be in the first copy; tests check for more than 0 before using either index.
    std::size_t window = 0, after = 0;
};

// A positive number is pressed as a scan code and a negative one is typed as the character of its
// opposite value: -'c' types c and -27 is Esc. The sign keeps the two kinds of key apart in one
// list.
Screens run_with_keys(SimPC& pc, const std::vector<int>& scans_then_esc) {
    Screens s;
    for (const int k : scans_then_esc) {
        if (k > 0) pc.press(k);
        else pc.key(-k);
    }
    // The screen is copied, not referred to, since the program goes on drawing in the same video
    // memory after the wait.
    pc.on_wait = [&s](SimPC& p) { s.at_wait.push_back(p.video); };
    s.exit_code = run_volmeter(pc, {"A-H"});
    // The callback refers to the local s, while pc belongs to the fixture and outlives this
    // function, so it must not stay installed.
    pc.on_wait = nullptr;
    for (std::size_t i = 0; i < s.at_wait.size(); ++i) {
        // The window is recognised by its title, which stands in the third row of the screen, rows
        // being counted from 1.
        const bool open = shown(s.at_wait[i]).row_text(3).find("History of DRIVE") != std::string::npos;
        // Only the first find is kept. Waits that are closed, closed, open, open, closed give
        // window 2 and after 4.
        if (open && s.window == 0) s.window = i;
        if (!open && s.window != 0 && s.after == 0) s.after = i;
    }
    return s;
}

class HistoryWindow : public ::testing::Test {
protected:
    void SetUp() override {
        test::add_fixture_drives(pc);
        pc.set_date_time(2026, 12, 20, 12, 0, 0);
        // Drive 3 is C:, counting from A: as 1. The drive has to be added before its mount point
        // is changed.
        pc.drives[3].info.mount = "/mnt/data";
        now = pc.unix_time_ms();
    }
    SimPC pc;
    long long now = 0;
};

TEST_F(HistoryWindow, ChartGrowthAndForecastOfTheSelectedDrive) {
    std::string log;
    // C: of 8,000,000 bytes, 7,000,000 in use today; 50,000 bytes more a day,
    // two days without a store, and another drive's samples in between.
    for (int d = 20; d >= 1; --d) {
        if (d == 12 || d == 11) continue;
        log += sample(now - d * kDay, "/mnt/data", 8000000, 7000000 - 50000 * static_cast<std::uint64_t>(d));
        log += sample(now - d * kDay, "/mnt/other", 8000000, 100);
    }
    pc.write_file(kLog, log);
    const Screens s = run_with_keys(pc, {-'c', scan::F6, -27});
    ASSERT_GT(s.window, 0u);
    ASSERT_GT(s.after, s.window);
    EXPECT_TRUE(test::screen_is(shown(s.at_wait[s.window]), R"(╒═╡ VOLumes-METERing Disk (A-H) Summary ╞══════════════════╡ 12/20/26 12:00 ╞═╕
│4000▒▒▒▒▒▒G▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒░░D Cap  Utilized   Free│D Cap  Utilized   Free│
│3╒═╡ History of DRIVE C: ╞════════════════════════════════════════════════╕  │
│3│  Mount point   /mnt/data                                               │░░│
│3│  Label         DISKLABELXY                                             │░░│
│3│                                                                        │░░│
│2│  7.00 MB┤                                                          ▄ █ │░░│
│2│         │                                                    ▄ █ █ █ █ │░░│
│2│         │                                                ▄ █ █ █ █ █ █ │░░│
│2│         │                                          ▄ █ █ █ █ █ █ █ █ █ │░░│
│2│         │                                        █ █ █ █ █ █ █ █ █ █ █ │░░│
│1│         │                                ▄ █     █ █ █ █ █ █ █ █ █ █ █ │░░│
│1│         │                            ▄ █ █ █     █ █ █ █ █ █ █ █ █ █ █ │░░│
│1│         │                      ▄ █ █ █ █ █ █     █ █ █ █ █ █ █ █ █ █ █ │░░│
│1│         │                    █ █ █ █ █ █ █ █     █ █ █ █ █ █ █ █ █ █ █ │░░│
│1│  5.75 MB┤                    █ █ █ █ █ █ █ █     █ █ █ █ █ █ █ █ █ █ █ │░░│
│ │          11-20                         12-05                     today │─┐│
│ │                                                                        │ ││
│ │  Growth per day  +50.0 kB                                              │─┘│
│ │  Forecast        full in about 20 days (2027-01-09)                    │0┐│
│M╘════════════════════════════════════════════════════════════════════════╛▀┘│
│░░╒╡ DRIVE C ╞══╡ CAPACITY ╞╡ UTILIZED ( 88%) ╞╡ RESERVED ╞╡ FREE ( 12%) ╞╕░░│
│░░╘╡ DISKLABELXY ╞╡ 8,000 kB   ╞╡ 7,000 kB   ╞╡ 0 kB       ╞╡ 1,000 kB   ╞╛░░│
╘╡ C: /mnt/data  ext4  /dev/sda2                                             ╞╛
Y►Year│ESC/F6►Close│
)"));
    // The window's colours: white frame and light grey text on blue (on
    // cyan neither could be read), the shadow, and the bars in the colour
    // of space in use.
    EXPECT_TRUE(test::attrs_are(shown(s.at_wait[s.window]), "\n\n0F0F1F1F1F1F1F1F1F1F1F1F1F1F1F1F1F1F1F1F1F1F1F1F1F1F1F1F1F1F1F1F1F1F1F1F1F1F1F1F1F1F1F1F1F1F1F1F1F1F1F1F1F1F1F1F1F1F1F1F1F1F1F1F1F1F1F1F1F1F1F1F1F1F1F1F0F0F0F0F\n0F0F1F1717171717171717171717171717171717171717171717171717171717171717171717171717171717171717171717171717171717171717171717171717171717171717171717171F08070F0F\n\n\n0F0F1F17171717171717171717171717171717171717171717171717171717171717171717171717171717171717171717171717171717171717171717171717171717171717171E171E171F08070F0F\n"));
    // Esc gives the screen back exactly, characters and colours.
    EXPECT_EQ(s.at_wait[s.window - 1], s.at_wait[s.after]);
}

// Y shows the year: a column a week, the week's last sample, this week the
// survey's; the growth and the forecast stay the month's. An earlier disk
// at the same mount point is not part of it. Y again goes back.
TEST_F(HistoryWindow, YShowsTheYearWeekByWeek) {
    std::string log;
    for (int d = 400; d >= 1; --d) {
        // 1,000 bytes more each day over the year, a sample a day; before
        // that another disk, all in use.
        if (d > 300) {
            std::string other = sample(now - d * kDay, "/mnt/data", 8000000, 8000000);
            other.replace(other.find("/dev/sda2"), 9, "/dev/sdz9");
            log += other;
        } else {
            log += sample(now - d * kDay, "/mnt/data", 8000000, 7000000 - 1000 * static_cast<std::uint64_t>(d));
        }
    }
    pc.write_file(kLog, log);
    const Screens s = run_with_keys(pc, {-'c', scan::F6, -'y', -'Y', -27});
    ASSERT_GT(s.window, 0u);
    ASSERT_GT(s.after, s.window + 2);
    EXPECT_TRUE(test::screen_is(shown(s.at_wait[s.window + 1]), R"(╒═╡ VOLumes-METERing Disk (A-H) Summary ╞══════════════════╡ 12/20/26 12:00 ╞═╕
│4000▒▒▒▒▒▒G▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒░░D Cap  Utilized   Free│D Cap  Utilized   Free│
│3╒═╡ History of DRIVE C: ╞════════════════════════════════════════════════╕  │
│3│  Mount point   /mnt/data                                               │░░│
│3│  Label         DISKLABELXY                                             │░░│
│3│                                                                        │░░│
│2│  7.00 MB┤                                                 ▄▄██         │░░│
│2│         │                                           ▄▄▄███████         │░░│
│2│         │                                      ▄▄▄████████████         │░░│
│2│         │                                 ▄▄██████████████████         │░░│
│2│         │                            ▄▄███████████████████████         │░░│
│1│         │                      ▄▄▄████████████████████████████         │░░│
│1│         │                 ▄▄▄█████████████████████████████████         │░░│
│1│         │            ▄▄███████████████████████████████████████         │░░│
│1│         │          ███████████████████████████████████████████         │░░│
│1│  6.63 MB┤          ███████████████████████████████████████████         │░░│
│ │          12-21                     06-21                 today         │─┐│
│ │                                                                        │ ││
│ │  Growth per day  +1.0 kB                                               │─┘│
│ │  Forecast        full in about 1000 days (2029-09-15)                  │0┐│
│M╘════════════════════════════════════════════════════════════════════════╛▀┘│
│░░╒╡ DRIVE C ╞══╡ CAPACITY ╞╡ UTILIZED ( 88%) ╞╡ RESERVED ╞╡ FREE ( 12%) ╞╕░░│
│░░╘╡ DISKLABELXY ╞╡ 8,000 kB   ╞╡ 7,000 kB   ╞╡ 0 kB       ╞╡ 1,000 kB   ╞╛░░│
╘╡ C: /mnt/data  ext4  /dev/sda2                                             ╞╛
Y►Month│ESC/F6►Close│
)"));
    EXPECT_EQ(s.at_wait[s.window + 2], s.at_wait[s.window]) << "Y again: the month as it was";
}

TEST_F(HistoryWindow, ADriveWithoutHistorySaysHowToStartOne) {
    pc.write_file(kLog, sample(now - kDay, "/mnt/other", 8000000, 100));
    const Screens s = run_with_keys(pc, {-'c', scan::F6, scan::F6});
    ASSERT_GT(s.window, 0u);
    ASSERT_GT(s.after, s.window);
    EXPECT_TRUE(test::screen_is(shown(s.at_wait[s.window]), R"(╒═╡ VOLumes-METERing Disk (A-H) Summary ╞══════════════════╡ 12/20/26 12:00 ╞═╕
│4000▒▒▒▒▒▒G▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒░░D Cap  Utilized   Free│D Cap  Utilized   Free│
│3╒═╡ History of DRIVE C: ╞════════════════════════════════════════════════╕  │
│3│  Mount point   /mnt/data                                               │░░│
│3│  Label         DISKLABELXY                                             │░░│
│3│                                                                        │░░│
│2│                                                                        │░░│
│2│  No history of this drive yet. Every store (F3, or volmeter /A)        │░░│
│2│  adds a sample of each drive to its history in the state folder;       │░░│
│2│  a line like this in your crontab stores one every hour:               │░░│
│2│                                                                        │░░│
│1│      0 * * * * C:\TOOLS\volmeter /A                                    │░░│
│1│                                                                        │░░│
│1│                                                                        │░░│
│1│                                                                        │░░│
│1│                                                                        │░░│
│ │                                                                        │─┐│
│ │                                                                        │ ││
│ │  Growth per day  -                                                     │─┘│
│ │  Forecast        not enough history yet                                │0┐│
│M╘════════════════════════════════════════════════════════════════════════╛▀┘│
│░░╒╡ DRIVE C ╞══╡ CAPACITY ╞╡ UTILIZED ( 88%) ╞╡ RESERVED ╞╡ FREE ( 12%) ╞╕░░│
│░░╘╡ DISKLABELXY ╞╡ 8,000 kB   ╞╡ 7,000 kB   ╞╡ 0 kB       ╞╡ 1,000 kB   ╞╛░░│
╘╡ C: /mnt/data  ext4  /dev/sda2                                             ╞╛
Y►Year│ESC/F6►Close│
)"));
    // F6 closes it as well, and gives the screen back exactly.
    EXPECT_EQ(s.at_wait[s.window - 1], s.at_wait[s.after]);
}

TEST_F(HistoryWindow, F1InsideShowsTheHelpOnTheHistory) {
    std::string help;
    {
        // The real help file is used, so the test also fails when its page on the history is
        // missing or renamed. Binary mode keeps the bytes as they are.
        std::FILE* f = std::fopen(VOLMETER_HELP_FILE, "rb");
        ASSERT_NE(f, nullptr);
        char buf[4096];
        // fread gives 0 at the end of the file or on an error, which ends the loop; a shorter last
        // block is appended with its own length.
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) help.append(buf, n);
        std::fclose(f);
    }
    pc.write_file("C:\\TOOLS\\VOLMETER.HLP", help);
    pc.env["PATH"] = "C:\\TOOLS";
    std::string seen;
    // The keys are queued in the order they are used up: F6 opens the window, F1 the help on top
    // of it, and each Esc takes away one layer.
    pc.press(scan::F6);
    pc.press(scan::F1);
    pc.key(27); // leaves the help
    pc.key(27); // closes the window
    std::vector<VideoMemory> at_wait;
    pc.on_wait = [&](SimPC& p) {
        at_wait.push_back(p.video);
        // The screen is searched at each wait because the help is on it only for part of the run;
        // seen keeps the last title row found.
        for (int y = 1; y <= 25; ++y) {
            if (p.row_text(y).find("Help Page F") != std::string::npos) seen = p.row_text(y);
        }
    };
    // The screen before F6 is the one before the notice-free first wait.
    ASSERT_EQ(run_volmeter(pc, {"C-H"}), 0);
    // The callback refers to at_wait and seen, which end with this test body, before the fixture's
    // pc does.
    pc.on_wait = nullptr;
    EXPECT_NE(seen.find("Help Page F ═► History and forecast (F6)"), std::string::npos) << seen;
    // Must come before the comparison: with no copies at all, size() - 1 would wrap, and with a
    // single one the screen would be compared with itself.
    ASSERT_GE(at_wait.size(), 4u);
    EXPECT_EQ(at_wait[0], at_wait[at_wait.size() - 1]) << "help and window closed: the screen is as before F6";
}

} // namespace
} // namespace vm
