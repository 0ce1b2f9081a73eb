// The main loop's keys on the whole program: selection, sort keys, the
// range editor, the store with its confirmation, the batch store, and the
// sort label with and without help.
#include <gtest/gtest.h>

#include <map>

#include "display/panels.h"
#include "frame/main_loop.h"
#include "frame/startup.h"
#include "frame/volmeter.h"
#include "interact/help_file.h"
#include "sim/sim_pc.h"
#include "survey/drives.h"
#include "tests/unit/screen/drive_fixture.h"
#include "tests/unit/screen/run_capture.h"
#include "tests/unit/screen_compare.h"

namespace vm {
namespace {

constexpr int kDetailLetterColumn = 13; // "DRIVE x" of the detail frame, row 22
const std::string kStoreFile = "C:\\TOOLS\\VOLMETER.dat";

// The drive the detail panel shows, '\0' while it shows none.
char detail_letter(const test::Captured& c) {
    const auto ch = static_cast<char>(test::showing(c).char_at(kDetailLetterColumn, 22));
    return ch == 'x' ? '\0' : ch;
}

std::string row(const test::Captured& c, int y) { return test::rstrip(test::showing(c).row_text(y)); }

TEST(MainLoop, FirstPassSelectsTheLowestPresentDrive) {
    SimPC pc;
    pc.logical_drives = 6; // C: to F:
    pc.add_drive_bytes(3, 8000000, 1000000);
    pc.add_drive_bytes(4, 2000000, 1000000);
    pc.add_drive_bytes(6, 3000000, 1000000);
    const auto c = test::run_and_capture(pc, {});
    EXPECT_EQ(c.exit_code, 0);
    EXPECT_EQ(detail_letter(c), 'C');
}

TEST(MainLoop, SelectionKeys) {
    using K = std::vector<int>; // ASCII codes, or 1000 + a scan code
    constexpr int up = 1000 + scan::Up, down = 1000 + scan::Down, home = 1000 + scan::Home,
                  end = 1000 + scan::End, pgup = 1000 + scan::PgUp, pgdn = 1000 + scan::PgDn;
    // Fixture, range A-H: A C D F G H present, B and E absent.
    struct Case {
        const char* what;
        K keys;
        char selected;
    } cases[] = {
        {"first pass", {}, 'A'},
        {"Up on the lowest stays", {up, up}, 'A'},
        {"Down on the highest stays", {end, down, pgdn}, 'H'},
        {"Up from F: over the absent E:", {'f', up}, 'D'},
        {"Down from D: over the absent E:", {'d', down}, 'F'},
        {"PgUp and PgDn step like Up and Down", {'g', pgup, pgup, pgdn}, 'F'},
        {"Down then Up over the absent B:", {down, up}, 'A'},
        {"End, then Home", {end, home}, 'A'},
        {"letters of either case", {'G', 'c'}, 'C'},
        {"an absent letter changes nothing", {'d', 'e', 'b'}, 'D'},
        {"keys without a use change nothing", {'d', 1000 + scan::F9, '@', '[', 0xC4}, 'D'},
    };
    for (const auto& k : cases) {
        SimPC pc;
        test::add_fixture_drives(pc);
        for (const int key : k.keys) {
            if (key >= 1000) {
                pc.press(key - 1000);
            } else {
                pc.key(key);
            }
        }
        const auto c = test::run_and_capture(pc, {"A-H"});
        EXPECT_EQ(detail_letter(c), k.selected) << k.what;
    }
}

TEST(MainLoop, FirstKeyWaitsFiveSecondsWithoutCountDownThenRedrawsRow24) {
    for (const long long delay : {3000LL, 8000LL}) {
        SimPC pc;
        test::add_fixture_drives(pc);
        pc.keyboard_ends_when_empty = false;
        const long long start = pc.now_ms();
        pc.key('d', start + delay);
        pc.key(27, start + delay + 1000);
        bool covered = false;
        bool countdown_seen = false;
        std::string version_row;
        pc.on_wait = [&](SimPC& p) {
            if (!covered) {
                // Something covers row 24 while the first key is awaited.
                for (int x = 2; x <= 78; ++x) p.video[static_cast<std::size_t>((23 * 80 + x - 1) * 2)] = 'X';
                covered = true;
            }
            const char cell = static_cast<char>(p.char_at(80, 25));
            if (cell >= '1' && cell <= '9') countdown_seen = true;
            version_row = p.row_text(24);
        };
        run_volmeter(pc, {"A-H"});
        pc.on_wait = nullptr;
        EXPECT_EQ(drive_range.first, 1);
        EXPECT_EQ(main_loop_state.selected_drive, 4) << "the late or early key is dispatched, delay " << delay;
        EXPECT_FALSE(countdown_seen) << delay;
        EXPECT_EQ(version_row.find('X'), std::string::npos) << version_row;
        // At every key wait row 24 says which mount the selected letter is.
        EXPECT_NE(version_row.find("╘╡ D: /home  ext4  /dev/sda3 "), std::string::npos) << version_row;
    }
}

TEST(MainLoop, LettersOutsideTheRangeSelectNothing) {
    SimPC pc;
    test::add_fixture_drives(pc);
    pc.type("a"); // A: exists but lies outside C-H
    const auto c = test::run_and_capture(pc, {"C-H"});
    EXPECT_EQ(detail_letter(c), 'C');
    // Sort key 1 keeps a row for every letter: those of A: and B: stay empty.
    EXPECT_EQ(test::showing(c).char_at(34, 4), 0xB0);
    EXPECT_EQ(test::showing(c).char_at(34, 5), 0xB0);
    EXPECT_EQ(test::showing(c).char_at(34, 6), 'C');
}

TEST(MainLoop, LeftAndRightCycleTheSortKeyAndWrap) {
    struct Case {
        int left, right;
        const char* label;
    } cases[] = {{1, 0, "%F"}, {2, 0, "Fr"}, {0, 5, "%F"}, {0, 6, "DR"}, {0, 7, "Ca"}, {3, 3, "DR"}};
    for (const auto& k : cases) {
        SimPC pc;
        test::add_fixture_drives(pc);
        for (int i = 0; i < k.left; ++i) pc.press(scan::Left);
        for (int i = 0; i < k.right; ++i) pc.press(scan::Right);
        const auto c = test::run_and_capture(pc, {"A-H"});
        const std::string status = test::showing(c).row_text(25);
        const auto at = status.find("Sort(");
        ASSERT_NE(at, std::string::npos) << status;
        EXPECT_EQ(status.substr(at + 5, 2), k.label) << k.left << " " << k.right;
    }
}

TEST(MainLoop, RangeEditCancelledLeavesEverythingAsItWas) {
    SimPC before_pc;
    test::add_fixture_drives(before_pc);
    const auto before = test::run_and_capture(before_pc, {"A-H"});

    SimPC pc;
    test::add_fixture_drives(pc);
    pc.press(scan::F2);
    pc.type("D-E\x1b"); // typed over the field, then Esc
    const auto c = test::run_and_capture(pc, {"A-H"});
    EXPECT_EQ(drive_range.first, 1);
    EXPECT_EQ(drive_range.last, 8);
    EXPECT_NE(drive_table.capacity[7], 0u);
    EXPECT_TRUE(test::screen_is(test::showing(c), test::showing(before).screen_text()));
    EXPECT_TRUE(test::attrs_are(test::showing(c), test::showing(before).attr_text()));
}

TEST(MainLoop, RangeEditAcceptedReadsTheDrivesAndRedrawsEverything) {
    struct Case {
        const char* typed;
        const char* title_range;
        std::vector<int> then; // scan codes
        char selected;
    } cases[] = {
        {"D-E", "(D-E)", {}, 'D'},
        {"D-G", "(D-G)", {}, 'D'},
        // E: is absent: the bounds are worked out afresh, so Home cannot
        // land on it.
        {"E-G", "(E-G)", {}, 'F'},
        {"E-G", "(E-G)", {scan::Home}, 'F'},
        {"E-G", "(E-G)", {scan::End, scan::Down}, 'G'},
        {"C-E", "(C-E)", {scan::End}, 'D'},
    };
    for (const auto& k : cases) {
        SimPC pc;
        test::add_fixture_drives(pc);
        pc.press(scan::F2);
        pc.type(std::string(k.typed) + "\r");
        for (const int s : k.then) pc.press(s);
        const auto c = test::run_and_capture(pc, {"A-H"});
        EXPECT_NE(row(c, 1).find(k.title_range), std::string::npos) << k.typed;
        EXPECT_EQ(detail_letter(c), k.selected) << k.typed;
        EXPECT_EQ(drive_table.capacity[1], 0u) << "A: was read again and is outside " << k.typed;
        // The list holds only the new range: A: is gone from its first row.
        EXPECT_EQ(test::showing(c).char_at(34, 4), 0xB0) << k.typed;
    }
}

struct TimedRun {
    test::Captured end;
    long long message_from = -1; // virtual clock when the message was first seen
    long long message_until = -1;
    std::string countdown;       // digits the count-down cell showed, in order
    std::string message_row;
    long long minute_later = 0;
};

// F3 at the start; the next key only a minute later, so the message box
// has to close by itself.
TimedRun store_by_f3(SimPC& pc) {
    TimedRun r;
    pc.keyboard_ends_when_empty = false;
    pc.press(scan::F3);
    r.minute_later = pc.now_ms() + 60000;
    pc.key(27, r.minute_later);
    pc.on_wait = [&r](SimPC& p) {
        std::string rows;
        for (int y = 19; y <= 22; ++y) rows += p.row_text(y) + "\n";
        const bool shown = rows.find("Screen data") != std::string::npos || rows.find("could NOT") != std::string::npos;
        if (shown && r.message_from < 0) {
            r.message_from = p.now_ms();
            r.message_row = rows;
        }
        if (!shown && r.message_from >= 0 && r.message_until < 0) r.message_until = p.now_ms();
        const char cell = static_cast<char>(p.char_at(80, 25));
        if (shown && cell >= '1' && cell <= '9' && (r.countdown.empty() || r.countdown.back() != cell)) r.countdown += cell;
        r.end.video = p.video;
    };
    r.end.exit_code = run_volmeter(pc, {"A-H"});
    pc.on_wait = nullptr;
    return r;
}

TEST(MainLoop, F3StoresTheScreenAndTheMessageClosesAfterFiveSeconds) {
    SimPC pc;
    test::add_fixture_drives(pc);
    const TimedRun r = store_by_f3(pc);
    EXPECT_EQ(r.end.exit_code, 0);
    EXPECT_EQ(pc.read_file(kStoreFile).size(), 24u * 81u);
    EXPECT_NE(r.message_row.find("Screen data appended to VOLMETER.dat "), std::string::npos) << r.message_row;
    ASSERT_GE(r.message_until, 0);
    EXPECT_GE(r.message_until - r.message_from, 4000);
    EXPECT_LE(r.message_until - r.message_from, 6000);
    EXPECT_EQ(r.countdown, "54321");
    EXPECT_LT(r.message_until, r.minute_later);
}

TEST(MainLoop, F3IntoAnUnwritablePlaceSaysSoAndKeepsTheEarlierFile) {
    const std::string earlier = "an earlier survey\r\n";
    SimPC pc;
    test::add_fixture_drives(pc);
    pc.write_file(kStoreFile, earlier);
    pc.set_read_only_directory("C:\\TOOLS", true);
    const TimedRun r = store_by_f3(pc);
    EXPECT_EQ(pc.read_file(kStoreFile), earlier);
    EXPECT_NE(r.message_row.find("could NOT be stored"), std::string::npos) << r.message_row;
    EXPECT_NE(r.message_row.find("C:\\TOOLS\\VOLMETER.dat"), std::string::npos) << r.message_row;
    EXPECT_EQ(r.message_row.find("appended"), std::string::npos);

    SimPC full;
    test::add_fixture_drives(full);
    full.write_file(kStoreFile, earlier);
    full.write_budget = 500; // the disk fills up in the middle of the store
    const TimedRun f = store_by_f3(full);
    EXPECT_EQ(full.read_file(kStoreFile), earlier);
    EXPECT_NE(f.message_row.find("could NOT be stored"), std::string::npos) << f.message_row;
}

TEST(MainLoop, StoreFailureMessageKeepsLongNamesInsideTheWindow) {
    SimPC pc;
    set_platform(pc);
    const std::string name = "C:\\" + std::string(90, 'D') + "\\VOLMETER.dat";
    const std::string text = store_failed_message(name);
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('~', start);
        ASSERT_NE(end, std::string::npos);
        EXPECT_LE(end - start, 76u);
        start = end + 1;
    }
    // The start and the file's name stay.
    EXPECT_NE(text.find("~ C:\\DDD"), std::string::npos) << text;
    EXPECT_NE(text.find("DDD...\\VOLMETER.dat ~"), std::string::npos) << text;
}

// VOLMETER_STATE names the state folder (relative: from the current
// directory), made when needed, and the message names the file there; a
// folder named that cannot be written is a failed store, never a move.
TEST(MainLoop, F3IntoTheStateFolderNamedByTheEnvironment) {
    struct Case {
        const char* what;
        std::string named;
        const char* file; // nullptr: nothing stored
    } cases[] = {
        {"a full path", "D:\\ST", "D:\\ST\\VOLMETER.dat"},
        {"a new folder two deep", "D:\\ST\\NEW", "D:\\ST\\NEW\\VOLMETER.dat"},
        {"relative to the current directory", "REL", "C:\\WORK\\REL\\VOLMETER.dat"},
        {"the program's folder, read-only", "C:\\TOOLS", nullptr},
    };
    for (const auto& c : cases) {
        SimPC pc;
        test::add_fixture_drives(pc);
        pc.drives[3].current_dir = "\\WORK";
        pc.write_file("C:\\WORK\\x", "");
        pc.env = {{"VOLMETER_STATE", c.named}};
        pc.set_read_only_directory("C:\\TOOLS", true);
        const TimedRun r = store_by_f3(pc);
        EXPECT_FALSE(pc.file_exists(kStoreFile)) << c.what;
        if (c.file == nullptr) {
            EXPECT_NE(r.message_row.find("could NOT be stored"), std::string::npos) << c.what << r.message_row;
            EXPECT_NE(r.message_row.find("Permission denied"), std::string::npos) << c.what << r.message_row;
            continue;
        }
        EXPECT_EQ(pc.read_file(c.file).size(), 24u * 81u) << c.what;
        EXPECT_EQ(pc.read_file(std::string(c.file).replace(std::string(c.file).size() - 3, 3, "jsonl")).empty(), false)
            << c.what;
        EXPECT_NE(r.message_row.find("Screen data appended to"), std::string::npos) << c.what << r.message_row;
        EXPECT_NE(r.message_row.find(c.file), std::string::npos) << c.what << r.message_row;
    }
}

TEST(MainLoop, BatchStoreStoresOnceAndEndsWithoutAKey) {
    SimPC pc;
    test::add_fixture_drives(pc);
    pc.type("x");
    const auto c = test::run_and_capture(pc, {"/A", "A-H"});
    EXPECT_EQ(c.exit_code, 0);
    EXPECT_EQ(c.waits, 0); // not even for a notice that there is no help file: it is not wanted
    EXPECT_EQ(pc.keys_left(), 2u);
    const std::string stored = pc.read_file(kStoreFile);
    ASSERT_EQ(stored.size(), 24u * 81u);
    // The exit clears the screen: the first screen of an interactive run.
    SimPC again;
    test::add_fixture_drives(again);
    const auto shown = test::run_and_capture(again, {"A-H"});
    std::string first_screen_rows;
    for (int y = 1; y <= 23; ++y) {
        std::string line;
        for (int x = 1; x <= 79; ++x) line += static_cast<char>(test::showing(shown).char_at(x, y));
        first_screen_rows += line + "\r\n";
    }
    EXPECT_EQ(stored.substr(0, 23 * 81), first_screen_rows);
    // Row 24 as the design draws it before a store, where the screen shows
    // the selected drive's mount.
    EXPECT_EQ(stored.substr(23 * 81, 24), "\xD4\xB5 VOLMETER Version 1.01");
    EXPECT_NE(test::showing(shown).row_text(24).find("╘╡ A: /media/floppy  vfat  /dev/fd0 "), std::string::npos);
}

// The program's main routine with a help file at hand.
test::Captured run_with_help(SimPC& pc, const std::vector<std::string>& args) {
    test::Captured c;
    reset_program_state();
    pc.on_wait = [&c](SimPC& p) { c.video = p.video; };
    try {
        set_platform(pc);
        start_up(args);
        help_file.available = 1;
        read_drive_data();
        main_loop();
    } catch (const SimExit& e) {
        c.exit_code = e.code;
    }
    pc.on_wait = nullptr;
    return c;
}

TEST(MainLoop, SortLabelLandsInsideSortParenthesesWithAndWithoutHelp) {
    for (const bool help : {false, true}) {
        SimPC pc;
        test::add_fixture_drives(pc);
        pc.press(scan::Right);
        const auto c = help ? run_with_help(pc, {"A-H"}) : test::run_and_capture(pc, {"A-H"});
        const std::string status = test::showing(c).row_text(25);
        EXPECT_EQ(status.rfind(help ? "F1►Help" : "F2►Range", 0), 0u) << status;
        EXPECT_NE(status.find("Sort(Ca)"), std::string::npos) << status;
        EXPECT_EQ(test::showing(c).char_at(help ? 55 : 47, 25), 'C') << help; // after F4►ncdu
    }
}

} // namespace
} // namespace vm
