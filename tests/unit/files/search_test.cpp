// The search along PATH and the companion program's launch.
#include <gtest/gtest.h>

#include <string>

#include "frame/launch.h"
#include "base/search.h"
#include "frame/startup.h"
#include "frame/volmeter.h"
#include "interact/help_viewer.h"
#include "sim/sim_pc.h"
#include "tests/unit/screen_compare.h"
#include "textwin/console.h"
#include "interact/keyboard.h"
#include "textwin/screen.h"

namespace vm {
namespace {

// GoogleTest builds a new fixture for each test, so files, environment and launches recorded on pc
// don't carry over from one test to the next. Tests that need another machine make their own and
// pass it to set_platform or run_volmeter.
class SearchTest : public ::testing::Test {
protected:
    void SetUp() override {
        reset_program_state();
        set_platform(pc);
        // Drives are numbered from 1 here, so 3 is C: and 5 is E:. The fields pc.current and
        // SimLaunch::drive count from 0, so the same two drives appear there as 2 and 4.
        pc.add_drive_bytes(3, 100 * 1024 * 1024, 50 * 1024 * 1024);
        pc.add_drive_bytes(5, 10 * 1024 * 1024, 5 * 1024 * 1024);
        // This makes C:\WORK the directory tried after the last PATH entry, which is why so many
        // expected paths below begin with it.
        pc.drives[3].current_dir = "\\WORK";
    }
    SimPC pc;
};

// The result is the 1-based position of the PATH entry that held the file. The current directory
// counts as one position after the last entry, and 0 means not found. With "C:\DOS;" the entries
// are C:\DOS (1) and an empty one (2), so a file in C:\WORK gives 3. The empty entry takes up a
// number but doesn't stand for the current directory, or the result would be 2.
TEST_F(SearchTest, EntriesInTheirOrder) {
    struct Case {
        const char* name;
        const char* path;
        const char* file; // where the file lies
        int result;
        // The candidate as joined from the entry and the name, which may be relative. It is set
        // even when the search fails, and then holds the last candidate tried.
        const char* found_path;
        // The file that matched, empty when none did. It differs from found_path where a relative
        // entry had to be completed: BIN\TOOL.COM becomes C:\WORK\BIN\TOOL.COM.
        const char* found_file;
    } cases[] = {
        {"second PATH entry", "C:\\DOS;C:\\UTIL", "C:\\UTIL\\TOOL.COM", 2, "C:\\UTIL\\TOOL.COM", "C:\\UTIL\\TOOL.COM"},
        {"first entry wins", "C:\\UTIL;C:\\DOS", "C:\\UTIL\\TOOL.COM", 1, "C:\\UTIL\\TOOL.COM", "C:\\UTIL\\TOOL.COM"},
        {"current directory after two entries", "C:\\DOS;C:\\UTIL", "C:\\WORK\\TOOL.COM", 3, "C:\\WORK\\TOOL.COM", "C:\\WORK\\TOOL.COM"},
        {"trailing ; is an empty entry", "C:\\DOS;", "C:\\WORK\\TOOL.COM", 3, "C:\\WORK\\TOOL.COM", "C:\\WORK\\TOOL.COM"},
        {"empty entries count", ";;C:\\UTIL", "C:\\UTIL\\TOOL.COM", 3, "C:\\UTIL\\TOOL.COM", "C:\\UTIL\\TOOL.COM"},
        {"root entry without a second separator", "C:\\", "C:\\TOOL.COM", 1, "C:\\TOOL.COM", "C:\\TOOL.COM"},
        {"drive entry names its current directory", "C:", "C:\\WORK\\TOOL.COM", 1, "C:TOOL.COM", "C:TOOL.COM"},
        // The file found is kept as a full path: it must still name the same
        // file once the companion's drive has become the current one.
        {"short relative entry gets its separator", "BIN", "C:\\WORK\\BIN\\TOOL.COM", 1, "BIN\\TOOL.COM", "C:\\WORK\\BIN\\TOOL.COM"},
        {"entry already ending in a separator", "C:\\UTIL\\", "C:\\UTIL\\TOOL.COM", 1, "C:\\UTIL\\TOOL.COM", "C:\\UTIL\\TOOL.COM"},
        {"not found: the last candidate stays", "C:\\DOS;C:\\UTIL", "D:\\TOOL.COM", 0, "C:\\WORK\\TOOL.COM", ""},
    };
    for (const auto& c : cases) {
        // Each case needs an empty machine. If C:\UTIL\TOOL.COM from the first case were still
        // there, the third case would stop at entry 2 instead of reaching the current directory at
        // 3.
        SimPC fresh;
        set_platform(fresh);
        reset_program_state();
        fresh.add_drive_bytes(3, 100 * 1024 * 1024, 50 * 1024 * 1024);
        fresh.drives[3].current_dir = "\\WORK";
        fresh.env["PATH"] = c.path;
        fresh.write_file(c.file, "x");
        EXPECT_EQ(find_program_file("TOOL.COM"), c.result) << c.name;
        EXPECT_EQ(search_state.found_path, c.found_path) << c.name;
        EXPECT_EQ(search_state.found_file, c.found_file) << c.name;
    }
}

// A name without a dot is searched for as a pattern with ".*" added. found_path keeps that
// pattern, while found_file holds the real name, so only the latter can be launched.
TEST_F(SearchTest, ANameWithoutADotMatchesAnyExtension) {
    pc.env["PATH"] = "C:\\DOS;C:\\UTIL";
    pc.write_file("C:\\UTIL\\TREEWALK.EXE", "x");
    EXPECT_EQ(find_program_file("TREEWALK"), 2);
    EXPECT_EQ(search_state.found_path, "C:\\UTIL\\TREEWALK.*");
    EXPECT_EQ(search_state.found_file, "C:\\UTIL\\TREEWALK.EXE");
}

// The system attribute alone rules a file out. C:\A is passed over for its system file and the
// hidden one in C:\B gives 2. Once that file is also marked system, nothing matches and the result
// is 0. Read-only has no effect.
TEST_F(SearchTest, HiddenFilesMatchSystemFilesDoNot) {
    pc.env["PATH"] = "C:\\A;C:\\B";
    pc.write_file("C:\\A\\SYS.COM", "x", kAttrSystem);
    pc.write_file("C:\\B\\SYS.COM", "x", kAttrHidden);
    EXPECT_EQ(find_program_file("SYS.COM"), 2);
    pc.write_file("C:\\B\\SYS.COM", "x", kAttrHidden | kAttrSystem);
    EXPECT_EQ(find_program_file("SYS.COM"), 0);
    pc.write_file("C:\\A\\RO.COM", "x", kAttrReadOnly);
    EXPECT_EQ(find_program_file("RO.COM"), 1);
}

// Without a PATH even the current directory is left out, so TOOL.COM in C:\WORK isn't found.
TEST_F(SearchTest, NoPathTriesNothing) {
    pc.write_file("C:\\WORK\\TOOL.COM", "x");
    // A value that no search here could produce, so that finding it unchanged shows that no
    // candidate was built. This differs from a failed search along a real PATH, which leaves its
    // last candidate behind.
    search_state.found_path = "C:\\TOOLS\\VOLMETER.HLP";
    pc.env.erase("PATH");
    EXPECT_EQ(find_program_file("TOOL.COM"), 0);
    EXPECT_EQ(search_state.found_path, "C:\\TOOLS\\VOLMETER.HLP");
    pc.env["PATH"] = "";
    EXPECT_EQ(find_program_file("TOOL.COM"), 0);
    EXPECT_EQ(search_state.found_path, "C:\\TOOLS\\VOLMETER.HLP");
}

TEST_F(SearchTest, LongPathsAndNamesCannotOverflow) {
    // A candidate longer than the system takes is skipped, not cut.
    const std::string deep = "C:\\" + std::string(45, 'D') + "\\" + std::string(45, 'E'); // 94 characters
    // Checks the premise of the test: 94 characters plus the 9 of "\TOOL.COM" make 103, which has
    // to exceed the simulated system's limit. If that limit were raised, the first entry would
    // match and the test would no longer cover skipping.
    ASSERT_GT((deep + "\\TOOL.COM").size(), pc.max_path_length());
    pc.write_file(deep + "\\TOOL.COM", "x");
    pc.write_file("C:\\UTIL\\TOOL.COM", "x");
    pc.env["PATH"] = deep + ";C:\\UTIL";
    // The skipped entry still counts, so C:\UTIL keeps position 2.
    EXPECT_EQ(find_program_file("TOOL.COM"), 2);
    EXPECT_EQ(search_state.found_file, "C:\\UTIL\\TOOL.COM");

    // A PATH of any length, and a long name with its ".*", are taken whole.
    std::string long_path;
    // Sixty entries that hold no file put C:\UTIL at position 61, in a PATH of more than 700
    // characters.
    for (int i = 0; i < 60; ++i) long_path += "C:\\NOWHERE" + std::to_string(i) + ";";
    pc.env["PATH"] = long_path + "C:\\UTIL";
    EXPECT_EQ(find_program_file("TOOL.COM"), 61);
    EXPECT_EQ(find_program_file("AVERYLONGNAMEWITHOUTADOT"), 0);
    EXPECT_EQ(search_state.found_path, "C:\\WORK\\AVERYLONGNAMEWITHOUTADOT.*");
}

// A machine that spells paths the Linux way.
class LinuxLikePC : public SimPC {
public:
    char path_list_separator() override { return ':'; }
    char directory_separator() override { return '/'; }
    std::string current_directory() override { return "/work"; }
    std::size_t max_path_length() override { return 4095; }
    // The simulated disk knows only backslash paths, so the folders are translated on a copy
    // before the base class searches them. The caller's list keeps its slashes, and found_path is
    // therefore still expected in the Linux spelling.
    Located locate_file(const std::vector<std::string>& folders, const std::string& pattern, Want want) override {
        std::vector<std::string> dos = folders;
        for (auto& f : dos) {
            for (char& c : f) c = c == '/' ? '\\' : c;
        }
        return SimPC::locate_file(dos, pattern, want);
    }
};

// The same numbering has to hold when the separators come from the platform: /usr/bin is 1, /sb is
// 2 and the current directory /work is 3.
TEST_F(SearchTest, LinuxSeparators) {
    LinuxLikePC lx;
    set_platform(lx);
    lx.add_drive_bytes(3, 100 * 1024 * 1024, 50 * 1024 * 1024);
    lx.write_file("C:\\SB\\TOOL.COM", "x");
    lx.write_file("C:\\WORK\\OWN.COM", "x");
    lx.write_file("C:\\ROOT.COM", "x");
    lx.env["PATH"] = "/usr/bin:/sb";
    // A three-character directory is joined with its separator.
    EXPECT_EQ(find_program_file("TOOL.COM"), 2);
    EXPECT_EQ(search_state.found_path, "/sb/TOOL.COM");
    EXPECT_EQ(find_program_file("OWN.COM"), 3);
    EXPECT_EQ(search_state.found_path, "/work/OWN.COM");
    // The root already ends in a separator, so the join must not add a second one: /ROOT.COM, not
    // //ROOT.COM.
    lx.env["PATH"] = "/";
    EXPECT_EQ(find_program_file("ROOT.COM"), 1);
    EXPECT_EQ(search_state.found_path, "/ROOT.COM");
}

// The program is started with E: as the current drive, where BIN\NCDU.EXE would be looked for on
// E:. The launch therefore has to use the full path in found_file rather than the relative
// found_path.
TEST_F(SearchTest, CompanionFoundThroughARelativeEntryRunsFromAnotherDrive) {
    pc.add_drive_bytes(5, 100 * 1024 * 1024, 50 * 1024 * 1024);
    pc.drives[3].current_dir = "\\WORK";
    pc.env["PATH"] = "BIN";
    pc.write_file("C:\\WORK\\BIN\\NCDU.EXE", "x");
    EXPECT_TRUE(launch_companion(5));
    // ASSERT rather than EXPECT, because the lines after it index launches[0], which is undefined
    // if nothing was launched.
    ASSERT_EQ(pc.launches.size(), 1u);
    EXPECT_EQ(pc.launches[0].drive, 4);
    EXPECT_EQ(pc.launches[0].path, "C:\\WORK\\BIN\\NCDU.EXE");
}

// Covers the handover of the display and the drive: what the companion sees while it runs, and
// what is left once it has returned.
TEST_F(SearchTest, CompanionRunsOnTheSelectedDrive) {
    pc.env["PATH"] = "C:\\DOS";
    pc.write_file("C:\\DOS\\NCDU.EXE", "x");
    startup_state.video_mode = 7;
    enable_bright_backgrounds();
    // Fills the screen with 'A' (41h), so that blank rows during the run can only come from
    // clearing.
    pc.video.fill(0x41);
    bool screen_clear_during_run = false;
    // The screen has to be examined from inside the launch, since by the time launch_companion
    // returns the program may have drawn on it again.
    pc.on_launch = [&](SimPC& m, const SimLaunch&) {
        screen_clear_during_run = m.row_text(1) == std::string(80, ' ') && m.row_text(25) == std::string(80, ' ');
    };
    EXPECT_TRUE(launch_companion(5));
    EXPECT_EQ(help_context.topic, 6);
    ASSERT_EQ(pc.launches.size(), 1u);
    EXPECT_EQ(pc.launches[0].path, "C:\\DOS\\NCDU.EXE");
    EXPECT_EQ(pc.launches[0].arguments, std::vector<std::string>{"-x"}); // the default: ncdu -x
    EXPECT_EQ(pc.launches[0].drive, 4);
    EXPECT_TRUE(pc.launches[0].blinking) << "mode 7 hands the display over blinking";
    EXPECT_TRUE(screen_clear_during_run);
    EXPECT_FALSE(pc.blinking) << "bright backgrounds again afterwards";
    EXPECT_EQ(pc.current, 4) << "E: stays the current drive";

    // Modes 0 and 3 switch nothing.
    for (int mode : {0, 3}) {
        startup_state.video_mode = static_cast<std::int16_t>(mode);
        // Starts mode 3 with blinking on and mode 0 with it off, so a launch that forced either
        // state would fail in one of the two rounds.
        pc.blinking = mode == 3;
        // Drops the events of the earlier launches. The mode 7 launch did switch blinking, and its
        // events would otherwise fail the check below.
        pc.events.clear();
        EXPECT_TRUE(launch_companion(3));
        EXPECT_EQ(pc.launches.back().blinking, mode == 3);
        EXPECT_EQ(pc.blinking, mode == 3);
        for (const auto& e : pc.events) EXPECT_EQ(e.what.find("blink"), std::string::npos) << mode;
    }
    // The launches with drive 3 moved the current drive from E: (4) back to C: (2), so the current
    // drive follows the selected one each time.
    EXPECT_EQ(pc.current, 2);
}

TEST_F(SearchTest, CompanionFoundWithoutADotRunsAsTheFileFound) {
    pc.env["PATH"] = "C:\\DOS";
    pc.write_file("C:\\DOS\\FM.EXE", "x");
    launch_state.companion_name = "FM";
    EXPECT_TRUE(launch_companion(3));
    ASSERT_EQ(pc.launches.size(), 1u);
    EXPECT_EQ(pc.launches[0].path, "C:\\DOS\\FM.EXE");
}

// The configured text is split into a program name and arguments and isn't passed to a shell.
// MC.COM is present on purpose: if the name were cut at the ';', it would be found and started.
TEST_F(SearchTest, ACompanionNameIsNeverACommand) {
    pc.env["PATH"] = "C:\\DOS";
    pc.write_file("C:\\DOS\\MC.COM", "x");
    launch_state.companion_name = "mc; rm -rf ~";
    // Answers the message box that reports the failure. The tests below that expect a refusal
    // queue a key for the same reason.
    pc.key(' ');
    EXPECT_FALSE(launch_companion(3));
    EXPECT_TRUE(pc.launches.empty());
    // The program is the first word, "mc;": no such file.
    EXPECT_EQ(search_state.found_path, "C:\\WORK\\MC;.*");
}

// No drive selected (none present in the range): nothing runs, and the
// current drive stays.
TEST_F(SearchTest, InvalidDriveRunsNothing) {
    pc.env["PATH"] = "C:\\DOS";
    // The companion can be found, so the refusal must come from the drive number 0 and not from
    // the search.
    pc.write_file("C:\\DOS\\NCDU.EXE", "x");
    std::string message;
    // The message is on the screen only while the program waits for a key, so its row is copied at
    // that moment.
    pc.on_wait = [&message](SimPC& m) { message = m.row_text(21); };
    pc.key(' ');
    EXPECT_FALSE(launch_companion(0));
    EXPECT_TRUE(pc.launches.empty());
    EXPECT_EQ(pc.current, 2);
    EXPECT_NE(message.find("No drive is selected - the companion was not started"), std::string::npos) << message;
}

TEST_F(SearchTest, CompanionNotFoundSaysSoAndChangesNothing) {
    pc.env["PATH"] = "C:\\DOS";
    start_up({});
    console_set_attr(0x1E);
    console_clear();
    // Numbered rows and a colour set beforehand make the background recognisable, so a row put
    // back in the wrong place or with other attributes shows up in the comparison at the end.
    for (int y = 1; y <= 24; ++y) {
        console_goto(1, y);
        console_print("row %02d ......................................................................", y);
    }
    draw_status_line("F1-Help F4-ncdu");
    // Both snapshots must be taken after the status line is drawn and before the launch, because
    // the message replaces row 25 as well as covering part of the text.
    const std::string before = pc.screen_text();
    const std::string before_attrs = pc.attr_text();
    pc.key(' ');
    pc.on_wait = [](SimPC& m) {
        EXPECT_TRUE(test::screen_is(m, R"(row 01 ......................................................................
row 02 ......................................................................
row 03 ......................................................................
row 04 ......................................................................
row 05 ......................................................................
row 06 ......................................................................
row 07 ......................................................................
row 08 ......................................................................
row 09 ......................................................................
row 10 ......................................................................
row 11 ......................................................................
row 12 ......................................................................
row 13 ......................................................................
row 14 ......................................................................
row 15 ......................................................................
row 16 ......................................................................
row 17 ......................................................................
row 18 ......................................................................
r┌─┤ MESSAGE ├───────────────────────────────────────────────┐...............
r│ ncdu not present                                          │...............
r│ Key 2001 in VOLMETER.CFG names the program that F4 starts │...............
r└───────────────────────────────────────────────────────────┘...............
row 23 ......................................................................
row 24 ......................................................................
ESC►Cancel│ANY OTHER KEY►Continue│
)")) << "without a help file the hints leave out F1";
    };
    EXPECT_FALSE(launch_companion(3));
    EXPECT_TRUE(pc.launches.empty());
    // One key is enough to close the message, and it is used up there rather than left for the
    // caller.
    EXPECT_EQ(pc.keys_left(), 0u);
    EXPECT_EQ(pc.screen_text(), before);
    EXPECT_EQ(pc.attr_text(), before_attrs);
}

// Runs the whole program instead of calling launch_companion: 'e' selects E:, F4 starts the
// companion and Esc ends the program. The machine is a local one handed to run_volmeter, so the
// fixture's pc plays no part.
TEST_F(SearchTest, F4WithESelectedLeavesECurrent) {
    SimPC m;
    m.add_drive_bytes(3, 100 * 1024 * 1024, 50 * 1024 * 1024);
    m.add_drive_bytes(5, 10 * 1024 * 1024, 5 * 1024 * 1024);
    m.write_file("C:\\DOS\\NCDU.EXE", "x");
    m.write_file("C:\\DOS\\VOLMETER.HLP", "\f00 Index\r\nx\r\n\f   end\r\n");
    int redraws_seen = 0;
    m.on_launch = [&](SimPC& p, const SimLaunch& l) {
        EXPECT_EQ(l.path, "C:\\DOS\\NCDU.EXE");
        EXPECT_EQ(l.drive, 4);
        EXPECT_TRUE(l.blinking);
        // Assigned, not counted: 1 means row 1 was blank at the launch. It stays 0 if the row had
        // text or the launch never took place.
        redraws_seen = p.row_text(1) == std::string(80, ' ');
    };
    m.key('e');
    m.press(scan::F4);
    m.key(27);
    EXPECT_EQ(run_volmeter(m, {"C-E"}), 0);
    ASSERT_EQ(m.launches.size(), 1u);
    EXPECT_EQ(redraws_seen, 1) << "the screen was cleared for the companion";
    EXPECT_EQ(m.current, 4) << "E: is the current drive after the end";
}

} // namespace
} // namespace vm
