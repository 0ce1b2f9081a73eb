// The command line, the drive-range parser and the start-up steps.
#include <gtest/gtest.h>

#include "base/colors.h"
#include "interact/keyboard.h"
#include "base/search.h"
#include "frame/launch.h"
#include "frame/main_loop.h"
#include "frame/startup.h"
#include "frame/volmeter.h"
#include "sim/sim_pc.h"
#include "survey/drives.h"
#include "textwin/screen.h"

namespace vm {
namespace {

// Gives start_up argument lists on a simulated PC and checks the global state it leaves: drive
// range, video mode, batch flag, colours and hint texts. The adapter, the number of logical drives
// and the companion's name influence the result, so a test sets them before the start. Tests that
// start more than once reset the program state in between, but the PC keeps its settings from one
// start to the next. The range parser is also tried alone, without a start.
class StartupTest : public ::testing::Test {
protected:
    void SetUp() override {
        reset_program_state();
        set_platform(pc);
    }
    // Leaves the list of paths at its default; the test of path arguments calls start_up itself.
    void start(const std::vector<std::string>& args) { start_up(args); }
    SimPC pc;
};

// The bounds before the call matter, because an open side keeps its old value: "C-" with 5 to 26
// gives 3 to 26. An end below the start is raised to it, so "F-C" gives 6 to 6. Beside the hyphen
// the last character of each side counts, as "CD-EF" gives 4 to 6. The result is the first drive,
// or 0 for an empty text, which leaves the range alone. Digits count by their code modulo 32: 30h
// gives 16 and 39h gives 25.
TEST_F(StartupTest, ParseDriveRangeTable) {
    struct Case {
        const char* text;
        int first_before, last_before;
        int first, last, result;
    } cases[] = {
        {"C-F", 3, 26, 3, 6, 3},  {"e", 3, 26, 5, 5, 5},   {"F-C", 3, 26, 6, 6, 6},
        {"CD-EF", 3, 26, 4, 6, 4}, {"C-", 5, 26, 3, 26, 3}, {"C-", 3, 2, 3, 3, 3},
        {"-E", 3, 26, 3, 5, 3},   {"-E", 7, 26, 7, 7, 7},  {"   ", 4, 20, 4, 4, 4},
        {"", 4, 20, 4, 20, 0},    {"??", 4, 20, 4, 4, 4},  {"0-9", 3, 26, 16, 25, 16},
        {"\xC3-\xC6", 3, 26, 3, 26, 3}, // no byte of 80h and above names a drive
    };
    for (const auto& c : cases) {
        drive_range.first = static_cast<std::int16_t>(c.first_before);
        drive_range.last = static_cast<std::int16_t>(c.last_before);
        EXPECT_EQ(parse_drive_range(c.text), c.result) << c.text;
        EXPECT_EQ(drive_range.first, c.first) << c.text;
        EXPECT_EQ(drive_range.last, c.last) << c.text;
    }
}

TEST_F(StartupTest, DefaultRangeFollowsTheLogicalDrives) {
    pc.logical_drives = 5;
    start({});
    EXPECT_EQ(drive_range.first, 3);
    EXPECT_EQ(drive_range.last, 5);
    reset_program_state();
    // More logical drives than letters: the range ends at 26, which is Z.
    pc.logical_drives = 32;
    start({});
    EXPECT_EQ(drive_range.last, 26);
}

TEST_F(StartupTest, CommandLineCases) {
    // The later of /c and /m decides the mode, but /c on a monochrome adapter still gives 0. A
    // later range replaces an earlier one, so "c-d" followed by "e" leaves drive 5 alone. /G keeps
    // at most three characters in the case they were typed, and none at all for a bare /g. Unknown
    // switches change nothing.
    struct Case {
        std::vector<std::string> args;
        Adapter adapter;
        int first, last, mode;
        bool batch;
        std::string extension;
    } cases[] = {
        {{"d-f", "/m"}, Adapter::ega_vga, 4, 6, 0, false, "CFG"},
        {{"/c", "/m"}, Adapter::ega_vga, 3, 5, 0, false, "CFG"},
        {{"/m", "/c"}, Adapter::colour, 3, 5, 3, false, "CFG"},
        {{"/m", "/c"}, Adapter::monochrome, 3, 5, 0, false, "CFG"},
        {{"/c"}, Adapter::ega_vga, 3, 5, 3, false, "CFG"},
        {{}, Adapter::colour, 3, 5, 3, false, "CFG"},
        {{}, Adapter::ega_vga, 3, 5, 7, false, "CFG"},
        {{"/x", "/"}, Adapter::ega_vga, 3, 5, 7, false, "CFG"},
        {{"A-Z"}, Adapter::ega_vga, 1, 26, 7, false, "CFG"},
        {{"/Abc"}, Adapter::ega_vga, 3, 5, 7, true, "CFG"},
        {{"/a", "c-d", "e"}, Adapter::ega_vga, 5, 5, 7, true, "CFG"},
        {{"/GALT"}, Adapter::ega_vga, 3, 5, 7, false, "ALT"},
        {{"/g"}, Adapter::ega_vga, 3, 5, 7, false, ""},
        {{"/Gabcdef"}, Adapter::ega_vga, 3, 5, 7, false, "abc"},
    };
    for (const auto& c : cases) {
        reset_program_state();
        pc.logical_drives = 5;
        pc.adapter = c.adapter;
        start(c.args);
        std::string all;
        for (const auto& a : c.args) all += a + " ";
        EXPECT_EQ(drive_range.first, c.first) << all;
        EXPECT_EQ(drive_range.last, c.last) << all;
        EXPECT_EQ(startup_state.video_mode, c.mode) << all;
        EXPECT_EQ(startup_state.batch_store, c.batch) << all;
        EXPECT_EQ(startup_state.config_extension, c.extension) << all;
    }
}

TEST_F(StartupTest, PathArgumentsWidenTheRangeAndSelectTheirDrive) {
    struct Case {
        std::vector<std::string> args;
        std::vector<int> paths;
        int first, last, selected;
    } cases[] = {
        {{}, {8}, 3, 8, 8},           // beyond the last logical drive
        {{"d-e"}, {2}, 2, 5, 2},      // below the range given
        {{"c-z"}, {7, 4}, 3, 26, 7},  // the first path is selected
        {{"e"}, {}, 5, 5, 0},         // no path: nothing selected by start-up
    };
    for (const auto& c : cases) {
        reset_program_state();
        pc.logical_drives = 5;
        // The range grows just far enough to take in the path's drive: "d-e" is 4 to 5, and a path
        // on drive 2 makes it 2 to 5. The order of the paths decides the selection, so 7 is chosen
        // before 4.
        start_up(c.args, c.paths);
        EXPECT_EQ(drive_range.first, c.first);
        EXPECT_EQ(drive_range.last, c.last);
        EXPECT_EQ(main_loop_state.selected_drive, c.selected);
    }
}

TEST_F(StartupTest, ColourAdjustmentsByMode) {
    start({});
    EXPECT_EQ(color_scheme.used_figure_attr, 0xE1);
    EXPECT_EQ(color_scheme.free_figure_attr, 0xA1);
    // Checks the attribute that both parts make together, not the value of each part.
    EXPECT_EQ(color_scheme.list_bg ^ color_scheme.letter_fg, 0x9F);
    EXPECT_EQ(color_scheme.totals_bg ^ color_scheme.capacity_fg, 0x4B);
    EXPECT_FALSE(pc.blinking); // bright backgrounds in mode 7

    reset_program_state();
    // The first start switched blinking off on the PC, and resetting the program state does not
    // bring it back. It is set here so that the check below shows mode 3 leaving it on. In that
    // mode bit 7 of an attribute means blinking, which is why the figures use 0x61 and 0x21 in
    // place of 0xE1 and 0xA1.
    pc.blinking = true;
    start({"/c"});
    EXPECT_EQ(color_scheme.used_figure_attr, 0x61);
    EXPECT_EQ(color_scheme.free_figure_attr, 0x21);
    EXPECT_EQ(color_scheme.list_bg, 0x10);
    EXPECT_TRUE(pc.blinking); // mode 3 keeps blinking

    reset_program_state();
    // Blinking is still on from the mode 3 part, so the last check shows that this start turns it
    // off.
    start({"/m"});
    EXPECT_EQ(color_scheme.used_figure_attr, 0x70);
    EXPECT_EQ(color_scheme.free_figure_attr, 0x0F);
    EXPECT_EQ(color_scheme.window_palette[4], 0x2F);
    EXPECT_EQ(color_scheme.letter_fg, 0x07);
    EXPECT_EQ(color_scheme.capacity_fg, 0x0F);
    EXPECT_EQ(color_scheme.detail_bg, 0x00);
    EXPECT_FALSE(pc.blinking);
}

TEST_F(StartupTest, CompanionNameGoesIntoTheTexts) {
    // The name, not its arguments, as written; a name with a directory as
    // it stands in the message, the hint without the directory.
    const struct {
        const char* command;
        const char* hint;
        const char* message;
    } cases[] = {
        {nullptr, "F4-ncdu \x11", " ncdu not present ~ Key 2001 in VOLMETER.CFG names the program that F4 starts ~"},
        {"verylongname", "F4-verylong \x11", " verylongname not present ~ Key 2001 in VOLMETER.CFG names the program that F4 starts ~"},
        {"fm.com", "F4-fm.com \x11", " fm.com not present ~ Key 2001 in VOLMETER.CFG names the program that F4 starts ~"},
        {"C:\\OPT\\ncdu\\bin\\ncdu.exe -x --si", "F4-ncdu.exe \x11",
         " C:\\OPT\\ncdu\\bin\\ncdu.exe not present ~ Key 2001 in VOLMETER.CFG names the program that F4 starts ~"},
        {"\"my tool\" -a", "F4-my tool \x11", " my tool not present ~ Key 2001 in VOLMETER.CFG names the program that F4 starts ~"},
    };
    for (const auto& c : cases) {
        reset_program_state();
        // Must come before the start, which builds the hint line from the name.
        if (c.command != nullptr) launch_state.companion_name = c.command;
        start({});
        const std::string command = c.command != nullptr ? c.command : "(default)";
        const std::string& hints = main_loop_state.main_hints;
        // The hint begins at offset 26 whatever the name is, and shows no more than its first
        // eight characters: "verylongname" becomes "verylong". The message keeps the full name.
        EXPECT_EQ(hints.substr(26, std::string(c.hint).size()), c.hint) << command;
        // The texts after the name must follow unchanged, however long or short the name in front
        // of them is.
        EXPECT_EQ(hints.substr(hints.find('\x11')), "\x11\xD9/ESC-Exit \x1b\x1a-Sort(..) [char]\x18\x19-Drive") << command;
        EXPECT_EQ(companion_missing_message(), c.message) << command;
    }
    // No new start is needed, since companion_program goes by the name as it stands at the call.
    launch_state.companion_name = "verylongname";
    EXPECT_EQ(companion_program(), "VERYLONGNAME"); // searched for whatever its case
}

TEST_F(StartupTest, LoadingHintIsCutAfterStartUp) {
    start({});
    // One byte for the arrow, two for "!-", six for "Please", one for \xFF and four for "Wait"
    // make 14.
    EXPECT_EQ(status_line.loading_hints.size(), 14u);
    EXPECT_EQ(status_line.loading_hints, std::string("\x11!-Please\xFFWait"));
}

} // namespace
} // namespace vm
