// Which mount each letter is: the selected drive's mount point, type and
// device on row 24 at every key wait, and the lines beside the screen of a
// wider terminal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame/drive_lines.h"
#include "frame/volmeter.h"
#include "report/outputs.h"
#include "sim/sim_pc.h"
#include "survey/drives.h"
#include "tests/unit/screen/drive_fixture.h"
#include "tests/unit/screen/run_capture.h"
#include "tests/unit/screen_compare.h"

namespace vm {
namespace {

using Lines = std::vector<std::string>;

test::Captured run_keys(SimPC& pc, const std::string& keys, const std::vector<std::string>& args = {"A-H"}) {
    pc.type(keys);
    pc.key(27);
    return test::run_and_capture(pc, args);
}

// A long mount point in UTF-8: through code page 437, a stand-in for what
// it cannot show, shortened in the middle so that its last part stays.
TEST(MountLine, LongUtf8MountPointShortenedInTheMiddleOnTheWholeScreen) {
    SimPC pc;
    test::add_fixture_drives(pc);
    Filesystem& g = pc.drives[7].info;
    g.mount = "/media/j\xC3\xBCrgen/Sicherung Fotos 2019\xE2\x80\x93" "2024/Alben/Urlaub am Meer/\xE5\x86\x99\xE7\x9C\x9F";
    g.device = "/dev/mapper/luks-0a1b2c3d-4e5f-6789-abcd-ef0123456789";
    g.fstype = "btrfs";
    const auto c = run_keys(pc, "g");
    EXPECT_TRUE(test::screen_is(test::showing(c), R"(╒═╡ VOLumes-METERing Disk (A-H) Summary ╞══════════════════╡ 03/09/93 14:05 ╞═╕
│4000▒▒▒▒▒▒G▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒░░D Cap  Utilized   Free│D Cap  Utilized   Free│
│3789░░░░░░│░░░░░░░░░░░░░░░░░░░░░R             %       │R             %       │
│3578▒▒▒▒▒▒│▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒░░A1.5M 727.6k 50 730.1k│░░░░░░░░░░░░░░░░░░░░░░│
│3368░░░░░░│░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░│░░░░░░░░░░░░░░░░░░░░░░│
│3157▒▒▒▒▒▒│▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒░░C8.0M   7.0M 88   1.0M│░░░░░░░░░░░░░░░░░░░░░░│
│2947░░░░░░│░░░░░░░░░░░░░░░░░░░░░D2.0G   0.0k  0   2.0G│░░░░░░░░░░░░░░░░░░░░░░│
│2736▒▒▒▒▒▒║▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒░░░░░░░░░░░░░░░░░░░░░░░░│░░░░░░░░░░░░░░░░░░░░░░│
│2526░░░░░░║░░░░░░░░░░░░░░░░░░░░░F1.0G   1.0G100   0.0k│░░░░░░░░░░░░░░░░░░░░░░│
│2315▒▒▒▒▒▒║▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒░░G4.0G   2.8G 70   1.2G│░░░░░░░░░░░░░░░░░░░░░░│
│2105░░░░░░║░░░░░░░░░░░░░░░░░░░░░H300M 299.0M100   1.0M│░░░░░░░░░░░░░░░░░░░░░░│
│1894▓▓▓D▓▓║▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓░░░░░░░░░░░░░░░░░░░░░░░░│░░░░░░░░░░░░░░░░░░░░░░│
│1684░░░│░░║░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░│░░░░░░░░░░░░░░░░░░░░░░│
│1473▒▒▒│▒▒║▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒░░░░░░░░░░░░░░░░░░░░░░░░│░░░░░░░░░░░░░░░░░░░░░░│
│1263░░░│░░║░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░│░░░░░░░░░░░░░░░░░░░░░░│
│1052▒▒▒│▒▒║▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒░░░░░░░░░░░░░░░░░░░░░░░░│░░░░░░░░░░░░░░░░░░░░░░│
│ 842░░░│░F║░░░░░░░░░░░░░░░░░░░░░┌──────Total CAPACITY = 7,309,458 kB────────┐│
│ 631▒▒▒│▒║║▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒░░│      Total UTILIZED = 4,072,160 kB (56%)  ││
│ 421░░░│░║║░░░░░░░░░░░░░░░░░░░░░└──────────Total FREE = 3,237,298 kB (44%)──┘│
│ 210▒▒▒│▒║║H▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒░░┌0%  10  20  30  40  50  60  70  80  90  100┐│
│MB 0A░CD░FGH░░░░░░░░░░░░░░░░░░░░└▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀┘│
│░░╒╡ DRIVE G ╞══╡ CAPACITY ╞╡ UTILIZED ( 70%) ╞╡ RESERVED ╞╡ FREE ( 30%) ╞╕░░│
│░░╘╡             ╞╡ 4,000 MB   ╞╡ 2,765 MB   ╞╡ 0 MB       ╞╡ 1,235 MB   ╞╛░░│
╘╡ G: /media/jürgen/Sicherung Fotos .../??  btrfs  /dev/ma...cd-ef0123456789 ╞╛
F2►Range│F3►Store│F4►ncdu│◄┘/ESC►Exit│←→►Sort(DR)│[char]↑↓►Drive│
)"));
}

// The lines beside the screen, as the terminal gets them at each key wait.
struct SideRun {
    std::vector<Lines> lines;
    std::vector<int> marked;
};

SideRun side_lines_of(SimPC& pc, const std::string& keys, int then_scan = 0) {
    SideRun r;
    pc.type(keys);
    if (then_scan != 0) pc.press(then_scan);
    pc.key(27);
    pc.on_wait = [&r](SimPC& m) {
        r.lines.push_back(m.side_lines);
        r.marked.push_back(m.side_marked);
    };
    EXPECT_EQ(run_volmeter(pc, {"A-H"}), 0);
    pc.on_wait = nullptr;
    return r;
}

// The columns by the width there is: mount points always, then the type,
// the device and the label as far as they fit whole.
TEST(SideLines, ColumnsByTheWidthThereIs) {
    const struct {
        int columns;
        Lines lines;
    } cases[] = {
        {80, {}},
        {88, {}}, // too narrow for anything useful
        {100,
         {"A: /media/floppy", "C: /", "D: /home", "F: /mnt/full", "G: /srv/photos", "H: /boot/efi"}},
        {120,
         {"A: /media/floppy  vfat", "C: /              ext4", "D: /home          ext4", "F: /mnt/full      xfs",
          "G: /srv/photos    btrfs", "H: /boot/efi      vfat"}},
        {140,
         {"A: /media/floppy  vfat   /dev/fd0", "C: /              ext4   /dev/sda2",
          "D: /home          ext4   /dev/sda3", "F: /mnt/full      xfs    /dev/sdb1",
          "G: /srv/photos    btrfs  /dev/mapper/vg0-photos", "H: /boot/efi      vfat   /dev/sda1"}},
        {200,
         {"A: /media/floppy  vfat   /dev/fd0",
          "C: /              ext4   /dev/sda2               DISKLABELXY",
          "D: /home          ext4   /dev/sda3               DATA",
          "F: /mnt/full      xfs    /dev/sdb1               FULLDISK",
          "G: /srv/photos    btrfs  /dev/mapper/vg0-photos",
          "H: /boot/efi      vfat   /dev/sda1"}},
    };
    for (const auto& c : cases) {
        SimPC pc;
        test::add_fixture_drives(pc);
        pc.screen_columns = c.columns;
        const SideRun r = side_lines_of(pc, "");
        ASSERT_FALSE(r.lines.empty());
        EXPECT_EQ(r.lines.back(), c.lines) << c.columns;
        for (const std::string& line : r.lines.back()) {
            EXPECT_LE(static_cast<int>(line.size()), c.columns - 81) << c.columns << " " << line;
        }
    }
}

// At 120 columns every mount point is there, a long one shortened in the
// middle; the selection is marked as it moves; the labels are asked for
// once per survey, not at every key.
TEST(SideLines, EveryMountAt120ColumnsTheSelectionMarkedLabelsOncePerSurvey) {
    SimPC pc;
    test::add_fixture_drives(pc);
    pc.drives[7].info.mount = "/srv/photos/archive/2019/holidays/greece";
    pc.screen_columns = 120;
    const SideRun r = side_lines_of(pc, "cgdd", scan::F5);
    // Key reads: the notice, c, g, d, d, the two bytes of F5, Esc.
    ASSERT_EQ(r.lines.size(), 8u);
    EXPECT_EQ(r.lines.back(), (Lines{"A: /media/floppy", "C: /", "D: /home", "F: /mnt/full",
                                     "G: /srv/photos/archive/2019/h.../greece", "H: /boot/efi"}));
    EXPECT_EQ(r.marked, (std::vector<int>{-1, 0, 1, 4, 2, 2, 2, 2}));
    EXPECT_EQ(pc.label_calls, 2 * 6) << "six drives, two surveys";
}

// Drives that did not answer the survey are listed, and say so; a narrow
// terminal with more drives than rows shows the part with the selection.
TEST(SideLines, DrivesThatDidNotAnswerAndMoreDrivesThanRows) {
    reset_program_state();
    SimPC pc;
    set_platform(pc);
    test::add_fixture_drives(pc);
    drive_range.first = 1;
    drive_range.last = 8;
    pc.drives[4].info.status = Filesystem::Status::timeout; // D: did not answer
    pc.drives[6].info.status = Filesystem::Status::not_ready;
    read_drive_data();
    ASSERT_FALSE(drive_present(4));
    ASSERT_FALSE(drive_present(6));
    const SideLines all = compose_side_lines(7, 200, 25);
    EXPECT_EQ(all.lines[2], "D: /home          ext4   /dev/sda3               (no answer)");
    EXPECT_EQ(all.lines[3], "F: /mnt/full      xfs    /dev/sdb1               (not ready)");
    EXPECT_EQ(all.marked, 4);
    const SideLines three = compose_side_lines(7, 100, 3);
    EXPECT_EQ(three.lines, (Lines{"F: /mnt/full", "G: /srv/photos", "H: /boot/efi"}));
    EXPECT_EQ(three.marked, 1);
}

// From 120 columns the lines also say when a drive is full at its pace,
// from its history (its mount point and device); a drive without enough
// history says nothing there.
TEST(SideLines, FullInFromTheSampleLogFrom120Columns) {
    reset_program_state();
    SimPC pc;
    set_platform(pc);
    test::add_fixture_drives(pc);
    drive_range.first = 1;
    drive_range.last = 8;
    // G: grows by 50,000,000 bytes a day over ten days; its 1,234,567,890
    // bytes available last about 25 days more.
    std::string log;
    const long long now = pc.unix_time_ms();
    for (int day = 10; day >= 1; --day) {
        DriveRecord r;
        r.letter = 'G';
        r.mount = pc.drives[7].info.mount;
        r.device = pc.drives[7].info.device;
        r.size = 4000000000ULL;
        const std::uint64_t in_use = 2765432110ULL - 50000000ULL * static_cast<std::uint64_t>(day);
        r.free = r.avail = r.size - in_use;
        log += record_json(r, iso_utc(now - day * 86400000LL)) + "\n";
    }
    pc.write_file("C:\\TOOLS\\VOLMETER.jsonl", log);
    read_drive_data();
    const SideLines wide = compose_side_lines(7, 140, 25);
    EXPECT_EQ(pc.history_reads, 1) << "one request for all the drives";
    ASSERT_EQ(wide.lines.size(), 6u);
    EXPECT_EQ(wide.lines[4], "G: /srv/photos    btrfs  full in 25 days");
    EXPECT_EQ(wide.lines[1].find("full in"), std::string::npos) << "no history: " << wide.lines[1];
    for (const auto& line : compose_side_lines(7, 119, 25).lines) EXPECT_EQ(line.find("full in"), std::string::npos) << line;
}

// A fleet's filesystem is named host:mount, and one whose host is down
// says since when, where the day it is full would be: the time today, the
// day before today.
TEST(SideLines, AFleetsHostThatIsDownSaysSinceWhen) {
    reset_program_state();
    SimPC pc;
    set_platform(pc);
    test::add_fixture_drives(pc);
    drive_range.first = 1;
    drive_range.last = 8;
    const long long now = pc.unix_time_ms(); // 14:05 local
    for (const int d : {4, 6, 7}) pc.drives[static_cast<std::size_t>(d)].info.host = "web-1";
    pc.drives[4].info.status = Filesystem::Status::not_ready;
    pc.drives[4].info.down_since_ms = now - 65 * 60000;
    pc.drives[6].info.status = Filesystem::Status::not_ready;
    pc.drives[6].info.down_since_ms = now - 3 * 86400000LL;
    read_drive_data();
    const SideLines wide = compose_side_lines(7, 140, 25);
    EXPECT_EQ(wide.lines[2], "D: web-1:/home        ext4   down since 13:00");
    EXPECT_EQ(wide.lines[3], "F: web-1:/mnt/full    xfs    down since 03-06");
    EXPECT_EQ(wide.lines[4], "G: web-1:/srv/photos  btrfs");
}

} // namespace
} // namespace vm
