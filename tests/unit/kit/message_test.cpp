// The message window, the message box and the beep.
#include "kit_fixture.h"

#include "interact/help_file.h"
#include "interact/keyboard.h"
#include "interact/message.h"

namespace vm {
namespace {

using test::KitTest;
using test::Picture;
using test::repeat;

// The tilde ends the item and is not drawn. The 73 characters before it, outer blanks included,
// give the window its width of 73.
constexpr auto kHlpText = cp437(" Unable to locate this program's .HLP file - Help WILL NOT be available. ~");

// A PC that looks at the screen when the speaker sounds.
class WatchedPC : public SimPC {
public:
    // The screen is copied before the base class sounds the tone, so a test can tell whether the
    // box was drawn before or after the beep. A later beep overwrites the copy.
    void speaker_on(std::uint16_t divisor) override {
        screen_at_beep = screen_text();
        SimPC::speaker_on(divisor);
    }
    std::string screen_at_beep;
};

int help_calls = 0;
void count_help() { ++help_calls; }

class MessageTest : public ::testing::Test {
protected:
    // The simulated PC has to be in place before popup(-7), which initialises the kit for mode 7
    // on it; the window passed is only a placeholder.
    void SetUp() override {
        reset_program_state();
        set_platform(pc);
        PopupWindow init;
        popup(-7, init, "", "");
        help_calls = 0;
        help_hook = &count_help;
        help_file.available = 1;
    }
    // Each key wait adds one picture, so the size of seen also counts the waits.
    void watch_waits() {
        pc.on_wait = [this](SimPC& p) { seen.push_back(p.screen_text()); };
    }
    WatchedPC pc;
    std::vector<std::string> seen;
};

TEST_F(MessageTest, MessageBoxShowsWindowAndHintsAndLeavesTheScreenAsItWas) {
    for (int y = 1; y <= 24; ++y) {
        for (int x = 1; x <= 80; ++x) write_cell(x, y, 0x1E, '.');
    }
    draw_status_line("F2-Range ESC-Quit");
    // Copied after the status line is drawn, so the comparison afterwards covers row 25 as well,
    // where the box puts its key hints.
    const VideoMemory before = pc.video;
    const std::string screen_before = pc.screen_text();
    watch_waits();
    // The key is queued beforehand because message_box returns only once its wait is over. Lower
    // case comes back as upper case: 'y' gives 89, which is 'Y'.
    pc.key('y');
    EXPECT_EQ(message_box(kHlpText.view()), 89);

    ASSERT_EQ(seen.size(), 1u);
    Picture during(std::string(80, '.'));
    // The frame takes columns 2 to 76, the text's 73 plus 2. The shadow changes attributes only,
    // so the dots beneath it stay.
    during.put(2, 20, "┌─┤ MESSAGE ├" + repeat("─", 61) + "┐")
        .put(2, 21, "│ Unable to locate this program's .HLP file - Help WILL NOT be available. │")
        .put(2, 22, "└" + repeat("─", 73) + "┘")
        .put(1, 25, "F1►Help│ESC►Cancel│ANY OTHER KEY►Continue│" + std::string(38, ' '));
    EXPECT_EQ(seen[0], during.str());
    EXPECT_TRUE(pc.video == before);
    EXPECT_EQ(status_line.depth, 0);

    // The beep sounds first, on the screen as it was.
    EXPECT_EQ(pc.screen_at_beep, screen_before);
    ASSERT_GE(pc.events.size(), 3u);
    EXPECT_EQ(pc.events[0].what, "beep 596");
    EXPECT_EQ(pc.events[1].what, "pause 50");
    EXPECT_EQ(pc.events[2].what, "speaker off");
}

TEST_F(MessageTest, MessageWindowColoursComeFromPaletteEntryFour) {
    ASSERT_EQ(open_message(kHlpText.view()), 0);
    // White on red, frame and text alike: light grey on red would not read.
    EXPECT_EQ(message_window.frame_attr, 0x4F);
    EXPECT_EQ(message_window.item_attr, 0x4F);
    EXPECT_EQ(message_window.body_attr, 0x4F);
    EXPECT_EQ(message_window.row, 20);
    EXPECT_EQ(message_window.width, 73);
    EXPECT_EQ(pc.attr_at(2, 20), 0x4F);
    EXPECT_EQ(pc.attr_at(3, 21), 0x4F);
    close_message();
    EXPECT_FALSE(message_window.saved.has_value());
}

TEST_F(MessageTest, ThreeLinesGrowUpwardsFromRow21) {
    // The bottom border stays on row 22 and the top sits on row 21 less the number of lines: 21 -
    // 3 = 18 here, 20 for a single line. The widest item, 17 characters with its blanks, sets the
    // width.
    ASSERT_EQ(open_message(" First line ~ Second ~ Third line here ~"), 0);
    EXPECT_TRUE(test::screen_is(pc, Picture()
                                        .put(2, 18, "┌─┤ MESSAGE ├─────┐")
                                        .put(2, 19, "│ First line      │")
                                        .put(2, 20, "│ Second          │")
                                        .put(2, 21, "│ Third line here │")
                                        .put(2, 22, "└─────────────────┘")
                                        .str()));
    EXPECT_EQ(pc.attr_at(21, 19), 0x08); // shadow column, over black
    EXPECT_EQ(pc.attr_at(3, 23), 0x08);  // shadow row
    close_message();
    EXPECT_TRUE(test::screen_is(pc, Picture().str()));

    // A short text still gets a window as wide as its title plus two.
    ASSERT_EQ(open_message(" Hi ~"), 0);
    EXPECT_EQ(message_window.width, 13);
    EXPECT_TRUE(test::screen_is(pc, Picture()
                                        .put(2, 20, "┌─┤ MESSAGE ├─┐")
                                        .put(2, 21, "│ Hi          │")
                                        .put(2, 22, "└─────────────┘")
                                        .str()));
    close_message();
}

TEST_F(MessageTest, Results) {
    struct Case {
        const char* what;
        int key;  // a character, or an extended key as its negative code
        // Codes from 'a' up lose 32, even past the letters: '{' is 123 and returns 91. Digits and
        // Enter return unchanged, and extended keys return their scan code.
        int result;
    } cases[] = {
        {"y", 'y', 89}, {"Y", 'Y', 89}, {"Esc", 27, 0}, {"F2", -scan::F2, 60}, {"Up", -scan::Up, 72},
        {"digit", '1', 49}, {"Enter", 13, 13}, {"z", 'z', 90}, {"brace", '{', 91},
    };
    for (const auto& c : cases) {
        if (c.key < 0) {
            pc.press(-c.key);
        } else {
            pc.key(c.key);
        }
        EXPECT_EQ(message_box(" Test ~"), c.result) << c.what;
    }
    EXPECT_EQ(message_box(" Test ~"), 0); // keyboard at its end: Esc
}

TEST_F(MessageTest, F1OpensHelpAndTheBoxKeepsWaiting) {
    // F1 runs the hook and does not count as an answer; the 'n' behind it ends the box, as 78.
    pc.press(scan::F1);
    pc.key('n');
    EXPECT_EQ(message_box(" Test ~"), 78);
    EXPECT_EQ(help_calls, 1);
}

TEST_F(MessageTest, TimeOutClosesTheBoxAfterFiveSeconds) {
    // By default an empty keyboard answers Esc, whose result 0 would look the same as a time-out.
    pc.keyboard_ends_when_empty = false;
    std::string countdown;
    pc.on_wait = [&countdown](SimPC& p) { countdown += static_cast<char>(p.char_at(80, 25)); };
    set_key_timeout(5, 0);
    const long long start = pc.now_ms();
    const VideoMemory before = pc.video;
    EXPECT_EQ(message_box(" Test ~"), 0);
    // The wait counts whole seconds of the clock; the beep's 50 ms fall
    // into the first of them.
    EXPECT_EQ(pc.now_ms() - start, 5000);
    // One wait for each second left, with the digit in column 80 of the status row; the box closes
    // without showing 0.
    EXPECT_EQ(countdown, "54321");
    EXPECT_TRUE(pc.video == before);
}

TEST_F(MessageTest, BoxThatCannotOpenStillWaitsAndRestoresTheStatusLine) {
    draw_status_line("F2-Range");
    const VideoMemory before = pc.video;
    // The window cannot save what it would cover, so opening fails with a notice that uses up the
    // first key; the box then waits for the second.
    pc.allocations_fail = true;
    watch_waits();
    pc.key(' '); // ends the notice
    pc.key('q');
    EXPECT_EQ(message_box(" Test ~"), 81);
    // One notice only: no complaint about closing the window that never opened.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_NE(seen[0].find("Menu buffer overflow - menu ingored"), std::string::npos);
    EXPECT_EQ(seen[1].find("Cannot close"), std::string::npos);
    EXPECT_TRUE(pc.video == before);
    EXPECT_EQ(status_line.depth, 0);
}

TEST_F(MessageTest, BeepIsA2000HzToneOf50Ms) {
    beep();
    ASSERT_EQ(pc.events.size(), 3u);
    // 596 is the timer divisor: the PC's timer clock of about 1193182 Hz divided by 596 gives
    // roughly 2002 Hz.
    EXPECT_EQ(pc.events[0].what, "beep 596");
    EXPECT_EQ(pc.events[1].what, "pause 50");
    EXPECT_EQ(pc.events[2].what, "speaker off");
    EXPECT_EQ(pc.events[2].time_ms - pc.events[0].time_ms, 50);
}

} // namespace
} // namespace vm
