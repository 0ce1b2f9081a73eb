// What a Linux user expects of the screen, on the simulated PC: the first
// key taken whatever stands in front of the screen, the lines beside the
// screen laid out again when the terminal changes its size, read-only
// mounts said, a filesystem without blocks shown with zeros, the range
// editor's text, and the day a drive fills.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame/drive_lines.h"
#include "report/history.h"
#include "sim/sim_pc.h"
#include "tests/unit/screen/drive_fixture.h"
#include "tests/unit/screen/run_capture.h"
#include "tests/unit/screen_compare.h"

namespace vm {
namespace {

// The screen and the side lines at every key wait, and how many keys had
// been read by then.
struct Waits {
    std::vector<std::string> screens;
    std::vector<std::vector<std::string>> side;
    std::vector<std::size_t> keys_left;
};

Waits run_watched(SimPC& pc, const std::vector<std::string>& args) {
    Waits w;
    pc.on_wait = [&w](SimPC& p) {
        w.screens.push_back(p.screen_text());
        w.side.push_back(p.side_lines);
        w.keys_left.push_back(p.keys_left());
    };
    run_volmeter(pc, args);
    pc.on_wait = nullptr;
    return w;
}

bool shows(const std::string& screen, const std::string& text) { return screen.find(text) != std::string::npos; }

// A key of the screen's own that closes the notice in front of it (here
// that there is no help file) is done as well: F6 pressed at once opens the
// history, whatever stood in the way.
TEST(ScreenManners, F6AsTheFirstKeyOpensTheHistory) {
    for (const bool after_f5 : {false, true}) {
        SimPC pc;
        pc.logical_drives = 8;
        pc.write_file("C:\\TOOLS\\VOLMETER.EXE", "program");
        pc.add_drive_bytes(3, 8000000, 1000000, "DISKLABELXY");
        if (after_f5) {
            pc.key(' '); // closes the notice
            pc.press(scan::F5);
        }
        pc.press(scan::F6);
        pc.key(27);
        pc.key(27);
        const Waits w = run_watched(pc, {"C-C"});
        bool history = false;
        for (const auto& s : w.screens) history = history || shows(s, "History of DRIVE C:");
        EXPECT_TRUE(history) << (after_f5 ? "after F5" : "as the first key") << "\n" << w.screens.back();
    }
}

// From 80 columns to 130 while the program waits for a key: the lines
// beside the screen come at once, in the main screen and in a window, and
// go again when it is narrow.
TEST(ScreenManners, ANewTerminalSizeLaysOutTheSideLinesWithoutAKey) {
    SimPC pc;
    test::add_fixture_drives(pc); // the notice's key at once
    const long long t = pc.now_ms();
    pc.resize(130, 25, t + 500);  // while the first screen waits
    pc.press(scan::F3, t + 1000); // the store's message box, for five seconds
    pc.resize(80, 25, t + 3000);  // while it is open
    pc.key(27, t + 20000);
    const Waits w = run_watched(pc, {"A-H"});
    bool wide_before_a_key = false, narrow_in_the_box = false;
    for (std::size_t i = 0; i < w.side.size(); ++i) {
        // F3's two bytes and Esc still to come: no key has been read.
        if (w.keys_left[i] == 3 && !w.side[i].empty()) {
            wide_before_a_key = true;
            EXPECT_EQ(w.side[i].front(), "A: /media/floppy  vfat   /dev/fd0");
        }
        if (wide_before_a_key && shows(w.screens[i], "Screen data appended") && w.side[i].empty()) narrow_in_the_box = true;
    }
    EXPECT_TRUE(wide_before_a_key) << "no side lines after the terminal grew";
    EXPECT_TRUE(narrow_in_the_box) << "the side lines stayed on a narrow terminal";
}

// A read-only mount says "ro" after its type on row 24 and beside the
// screen, and where the side lines have no room for the type, after the
// mount point.
TEST(ScreenManners, ReadOnlyInTheMountLineAndTheSideLines) {
    SimPC pc;
    test::add_fixture_drives(pc);
    pc.drives[4].info.readonly = true; // D: /home
    pc.screen_columns = 140;
    pc.type("d");
    pc.key(27);
    const auto c = test::run_and_capture(pc, {"A-H"});
    EXPECT_EQ(test::rstrip(test::showing(c).row_text(24)).rfind("╘╡ D: /home  ext4 ro  /dev/sda3", 0), 0u)
        << test::showing(c).row_text(24);
    ASSERT_GE(pc.side_lines.size(), 3u);
    EXPECT_EQ(pc.side_lines[2], "D: /home          ext4 ro  /dev/sda3");
    EXPECT_EQ(pc.side_lines[1], "C: /              ext4     /dev/sda2");

    SimPC narrow;
    test::add_fixture_drives(narrow);
    narrow.drives[4].info.readonly = true;
    narrow.screen_columns = 100;
    narrow.key(27);
    test::run_and_capture(narrow, {"A-H"});
    ASSERT_GE(narrow.side_lines.size(), 3u);
    EXPECT_EQ(narrow.side_lines[2], "D: /home ro");
    EXPECT_EQ(narrow.side_lines[1], "C: /");
}

// A filesystem without blocks (procfs, an empty FUSE mount) answers: it is
// a drive of zeros, in the list, the bars and the detail panel, not one
// that is not ready.
TEST(ScreenManners, AFilesystemWithoutBlocksShowsZeros) {
    SimPC pc;
    test::add_fixture_drives(pc);
    pc.add_drive(5, 512, 1, 0, 0);
    Filesystem& e = pc.drives[5].info;
    e.mount = "/proc";
    e.fstype = "proc";
    e.device = "proc";
    pc.screen_columns = 140;
    pc.type("e");
    pc.key(27);
    const auto c = test::run_and_capture(pc, {"A-H"});
    const SimPC& s = test::showing(c);
    EXPECT_EQ(test::cells(s, 34, 8, 22), "E0.0k   0.0k  0   0.0k");
    EXPECT_EQ(test::cells(s, 4, 22, 73), "╒╡ DRIVE E ╞══╡ CAPACITY ╞╡ UTILIZED (  0%) ╞╡ RESERVED ╞╡ FREE (100%) ╞╕");
    EXPECT_EQ(test::cells(s, 4, 23, 73), "╘╡             ╞╡ 0 B        ╞╡ 0 B        ╞╡ 0 B        ╞╡ 0 B        ╞╛");
    EXPECT_EQ(s.char_at(10, 21), 'E') << "its letter on the chart's base line";
    ASSERT_GE(pc.side_lines.size(), 4u);
    EXPECT_EQ(pc.side_lines[3], "E: /proc          proc   proc");
}

// The range editor says what to type: letters, not diskettes.
TEST(ScreenManners, TheRangeEditorSaysWhatToType) {
    SimPC pc;
    test::add_fixture_drives(pc);
    pc.press(scan::F2);
    pc.key(27);
    pc.key(27);
    const Waits w = run_watched(pc, {"A-H"});
    std::string s;
    for (const auto& screen : w.screens) {
        if (shows(screen, "Edit the selected DRIVE RANGE")) s = screen;
    }
    ASSERT_FALSE(s.empty()) << w.screens.back();
    EXPECT_TRUE(shows(s, "║ Type the letters of the range:    ║")) << s;
    EXPECT_TRUE(shows(s, "║   C-F for C: to F:, E for E:      ║")) << s;
    EXPECT_TRUE(shows(s, "║   alone. Enter reads them.        ║")) << s;
    EXPECT_FALSE(shows(s, "diskette")) << s;
}

// Full in 16.3 days, asked at 23:00: the drive fills early on the 17th day
// after, so the date is that day's, not the 16th's.
TEST(ScreenManners, TheForecastDateIsTheDayTheDriveFills) {
    const long long day = days_from_civil(2027, 1, 2);
    Forecast f;
    f.kind = Forecast::Kind::filling;
    f.growth_per_day = 1;
    f.full_in_days = 16.3;
    EXPECT_EQ(forecast_text(f, day * kDayMs + 23 * 3600000LL), "full in about 16 days (2027-01-19)");
    EXPECT_EQ(forecast_text(f, day * kDayMs + 1 * 3600000LL), "full in about 16 days (2027-01-18)");
    f.full_in_days = 0.2; // within the hour before midnight: tomorrow
    EXPECT_EQ(forecast_text(f, day * kDayMs + 23 * 3600000LL + 30 * 60000LL), "full within a day (2027-01-03)");
}

} // namespace
} // namespace vm
