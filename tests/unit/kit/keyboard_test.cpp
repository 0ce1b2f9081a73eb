// Key reading with the count-down time-out and the F1 hook; the status line
// and its save stack.
#include "kit_fixture.h"

#include "interact/help_file.h"
#include "interact/help_viewer.h"
#include "interact/keyboard.h"

namespace vm {
namespace {

using test::KitTest;

SimPC* hook_pc = nullptr;
std::vector<long long> help_times;
void stand_in_help() { help_times.push_back(hook_pc->now_ms()); }

class KeyboardTest : public KitTest {
protected:
    void SetUp() override {
        KitTest::SetUp();
        hook_pc = &pc;
        help_times.clear();
        help_hook = &stand_in_help;
        base = pc.now_ms();
        write_cell(80, 25, 0x1E, 'X'); // the count-down cell, as the caller left it
    }
    // The count-down cell at every wait, on a keyboard that waits on the
    // virtual clock when its script is empty.
    void watch_countdown() {
        pc.keyboard_ends_when_empty = false;
        pc.on_wait = [this](SimPC& p) {
            cells += utf8_glyph(p.char_at(80, 25));
            attrs.push_back(p.attr_at(80, 25));
        };
    }
    long long elapsed() const { return pc.now_ms() - base; }

    long long base = 0;
    std::string cells;
    std::vector<int> attrs;
};

TEST_F(KeyboardTest, FiveSecondsCountDownFiveToOneAndEnd) {
    watch_countdown();
    set_key_timeout(5, 0);
    EXPECT_EQ(get_key(), 0);
    EXPECT_EQ(key_state.scan_code, 0);
    EXPECT_EQ(key_state.ascii_code, 0);
    EXPECT_EQ(cells, "54321"); // one wait per second, no 0 shown
    for (const int a : attrs) EXPECT_EQ(a, 0x0F);
    EXPECT_EQ(elapsed(), 5000);
    EXPECT_EQ(pc.char_at(80, 25), 'X');
    EXPECT_EQ(pc.attr_at(80, 25), 0x1E);
}

TEST_F(KeyboardTest, FifteenSecondsShowTheAlternatingBlockThenNineToOne) {
    watch_countdown();
    set_key_timeout(15, 0);
    EXPECT_EQ(get_key(), 0);
    EXPECT_EQ(cells, "▄▀▄▀▄▀987654321");
    EXPECT_EQ(elapsed(), 15000);
    EXPECT_EQ(pc.char_at(80, 25), 'X');
}

TEST_F(KeyboardTest, HiddenCountDownLeavesTheCellAlone) {
    watch_countdown();
    set_key_timeout(3, 1);
    EXPECT_EQ(get_key(), 0);
    EXPECT_EQ(cells, "XXX");
    EXPECT_EQ(elapsed(), 3000);
}

TEST_F(KeyboardTest, TypedAheadKeyIsTakenAtOnceWithoutDrawing) {
    watch_countdown();
    pc.key('x');
    set_key_timeout(5, 0);
    EXPECT_EQ(get_key(), 'x');
    EXPECT_EQ(cells, "X"); // the one look is the key read itself
    EXPECT_EQ(elapsed(), 0);
}

TEST_F(KeyboardTest, KeyDuringTheCountDownEndsItAndPutsTheCellBack) {
    watch_countdown();
    pc.key('y', base + 2500);
    set_key_timeout(5, 0);
    EXPECT_EQ(get_key(), 'y');
    EXPECT_EQ(cells, "543X");
    EXPECT_EQ(elapsed(), 2500);
    EXPECT_EQ(pc.char_at(80, 25), 'X');
}

TEST_F(KeyboardTest, F1OpensHelpAndRestartsTheFullTimeOut) {
    watch_countdown();
    pc.press(scan::F1, base + 2000);
    set_key_timeout(5, 0);
    EXPECT_EQ(get_key(), 0);
    EXPECT_EQ(cells, "54XX54321"); // the two bytes of F1 are read with the cell put back
    ASSERT_EQ(help_times.size(), 1u);
    EXPECT_EQ(help_times[0] - base, 2000);
    EXPECT_EQ(elapsed(), 7000);
}

// The time-out runs on the monotonic clock: the date and time set back an
// hour, or on a day, during the wait change nothing.
TEST_F(KeyboardTest, TimeOutIgnoresTheDateAndTimeBeingSet) {
    for (const int hour : {13, 15}) {
        watch_countdown();
        cells.clear();
        base = pc.now_ms();
        const long long start = pc.monotonic_ms();
        bool moved = false;
        pc.on_wait = [&](SimPC& p) {
            cells += utf8_glyph(p.char_at(80, 25));
            if (!moved) p.set_date_time(1993, 3, hour == 13 ? 9 : 10, hour, 5, 0);
            moved = true;
        };
        set_key_timeout(5, 0);
        EXPECT_EQ(get_key(), 0);
        EXPECT_EQ(cells, "54321") << "set to " << hour << ":05";
        EXPECT_EQ(pc.monotonic_ms() - start, 5000);
    }
}

TEST_F(KeyboardTest, KeysWithoutTimeOut) {
    pc.press(scan::F1);
    pc.key('a');
    EXPECT_EQ(get_key(), 'a'); // F1 never reaches the caller
    EXPECT_EQ(help_times.size(), 1u);
    EXPECT_EQ(key_state.scan_code, 0);

    pc.press(scan::Down);
    EXPECT_EQ(get_key(), 0);
    EXPECT_EQ(key_state.scan_code, 80);
    EXPECT_EQ(key_state.ascii_code, 0);

    // With no help file the viewer returns at once: F1 is swallowed.
    help_hook = &show_help;
    pc.press(scan::F1);
    pc.key('b');
    EXPECT_EQ(get_key(), 'b');
}

TEST_F(KeyboardTest, EndOfKeyboardGivesEscOrATimeOutAtOnce) {
    EXPECT_EQ(get_key(), 27);
    EXPECT_TRUE(key_state.keyboard_ended);

    set_key_timeout(5, 0);
    EXPECT_EQ(get_key(), 0);
    EXPECT_EQ(key_state.scan_code, 0);
    EXPECT_EQ(key_state.ascii_code, 0);
    EXPECT_TRUE(key_state.keyboard_ended);
    EXPECT_EQ(elapsed(), 0);
    EXPECT_EQ(pc.char_at(80, 25), 'X');
    EXPECT_EQ(pc.attr_at(80, 25), 0x1E);

    pc.key('k');
    EXPECT_EQ(get_key(), 'k');
    EXPECT_FALSE(key_state.keyboard_ended);
}

TEST_F(KeyboardTest, TimeOutSettings) {
    EXPECT_EQ(key_state.timeout_seconds, 0);
    EXPECT_EQ(key_state.countdown_hidden, -1);
    set_key_timeout(7, 0);
    EXPECT_EQ(key_state.timeout_seconds, 7);
    EXPECT_EQ(key_state.countdown_hidden, 0);
    clear_key_timeout();
    EXPECT_EQ(key_state.timeout_seconds, 0);
    EXPECT_EQ(key_state.countdown_hidden, 1);
}

constexpr auto kBoxHints = cp437("F1-Help ESC-Cancel ANY OTHER KEY-Continue");

TEST_F(KeyboardTest, StatusLineExampleCellByCell) {
    help_file.available = 1;
    draw_status_line(kBoxHints.view());
    struct Run {
        int first, last;
        const char* shows; // one glyph per column, or a single glyph for the whole run
        int attr;
    } runs[] = {
        {1, 2, "F1", 0x74},       {3, 3, "►", 0x74},         {4, 7, "Help", 0x70}, {8, 8, "│", 0x70},
        {9, 11, "ESC", 0x74},     {12, 12, "►", 0x74},       {13, 18, "Cancel", 0x70}, {19, 19, "│", 0x70},
        {20, 32, "ANY OTHER KEY", 0x74}, {33, 33, "►", 0x74}, {34, 41, "Continue", 0x70}, {42, 42, "│", 0x70},
        {43, 79, " ", 0x70},
    };
    for (const auto& r : runs) {
        const std::string glyphs = cp437_from_utf8(r.shows);
        for (int x = r.first; x <= r.last; ++x) {
            const char want = glyphs.size() == 1 ? glyphs[0] : glyphs[static_cast<std::size_t>(x - r.first)];
            EXPECT_EQ(pc.char_at(x, 25), static_cast<std::uint8_t>(want)) << "column " << x;
            EXPECT_EQ(pc.attr_at(x, 25), r.attr) << "column " << x;
        }
    }
    EXPECT_EQ(pc.char_at(80, 25), 'X'); // never written
    EXPECT_EQ(pc.attr_at(80, 25), 0x1E);
}

TEST_F(KeyboardTest, StatusLineTexts) {
    struct Case {
        int help;
        std::string text;
        const char* row;
    } cases[] = {
        {0, kBoxHints.str(), "ESC►Cancel│ANY OTHER KEY►Continue│"}, // no help: from the 9th character
        {0, "F1-Help", "F1►Help│"},                                // shorter than 8: whole
        {0, "Esc-Quit F1-Help", "Esc►Quit│F1►Help│"},              // not beginning with F: whole
        {1, "", "│"},
        {1, "A-b-c D", "A►b-c│D│"}, // '-' in a description stays, a text ending in a key part has no ►
        {1, "K-x\xFFy", "K►x\u00A0y│"}, // FFh is a blank that does not end the hint
    };
    for (const auto& c : cases) {
        help_file.available = c.help;
        draw_status_line(c.text);
        std::string want = cp437_from_utf8(c.row);
        want.resize(79, ' ');
        EXPECT_EQ(pc.row_text(25), utf8_from_cp437(want) + "X") << c.text;
    }
    help_file.available = 0;
    draw_status_line(kBoxHints.view());
    EXPECT_EQ(pc.attr_at(1, 25), 0x74);
    EXPECT_EQ(pc.char_at(4, 25), 0x10);
    EXPECT_EQ(pc.char_at(34, 25), 0xB3);
    EXPECT_EQ(pc.attr_at(34, 25), 0x70);
    draw_status_line("");
    EXPECT_EQ(pc.attr_at(1, 25), 0x70);
    EXPECT_EQ(pc.attr_at(79, 25), 0x70);
}

TEST_F(KeyboardTest, StatusLineOnMonochromeMapsTheKeyColour) {
    start_mode(0);
    help_file.available = 1;
    draw_status_line("F1-Help");
    EXPECT_EQ(pc.attr_at(1, 25), 0x78);
    EXPECT_EQ(pc.attr_at(4, 25), 0x70);
}

TEST_F(KeyboardTest, SaveAndRestoreLeaveRowTwentyFiveIdentical) {
    paint_digits();
    write_attr_raw(5, 25, 0x9C); // a colour attribute written raw stays raw
    write_cell(80, 25, 0x1E, 'X');
    const VideoMemory before = pc.video;
    save_status_line();
    EXPECT_EQ(status_line.depth, 1);
    EXPECT_EQ(test::rstrip(pc.row_text(25)), std::string(79, ' ') + "X");
    for (int x = 1; x <= 79; ++x) EXPECT_EQ(pc.attr_at(x, 25), 0x70) << x;
    EXPECT_EQ(pc.attr_at(80, 25), 0x1E);

    help_file.available = 1;
    draw_status_line(kBoxHints.view());
    const VideoMemory first = pc.video;
    save_status_line();
    draw_status_line("ESC-Back");
    save_status_line();
    EXPECT_EQ(status_line.depth, 3);
    restore_status_line();
    restore_status_line();
    EXPECT_TRUE(pc.video == first);
    restore_status_line();
    EXPECT_EQ(status_line.depth, 0);
    EXPECT_TRUE(pc.video == before);

    start_mode(0); // monochrome: restoring must not remap what was there
    save_status_line();
    restore_status_line();
    EXPECT_TRUE(pc.video == before);
}

TEST_F(KeyboardTest, SixthSaveIsRefusedAndItsRestoreStaysPaired) {
    help_file.available = 1;
    draw_status_line("L0-original");
    std::vector<VideoMemory> lines{pc.video};
    for (int level = 1; level <= 5; ++level) {
        save_status_line();
        draw_status_line("L" + std::to_string(level) + "-level");
        lines.push_back(pc.video);
    }
    EXPECT_EQ(status_line.depth, 5);
    save_status_line(); // a sixth: nothing moves, nothing is blanked
    EXPECT_EQ(status_line.depth, 5);
    EXPECT_EQ(status_line.refused, 1);
    EXPECT_TRUE(pc.video == lines[5]);
    restore_status_line(); // pairs with the refused save
    EXPECT_EQ(status_line.refused, 0);
    EXPECT_TRUE(pc.video == lines[5]);
    for (int level = 4; level >= 0; --level) {
        restore_status_line();
        EXPECT_TRUE(pc.video == lines[static_cast<std::size_t>(level)]) << level;
    }
    restore_status_line(); // more restores than saves change nothing
    EXPECT_EQ(status_line.depth, 0);
    EXPECT_TRUE(pc.video == lines[0]);
}

} // namespace
} // namespace vm
