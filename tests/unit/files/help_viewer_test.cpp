// The help viewer, screen by screen.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "frame/startup.h"
#include "base/search.h"
#include "frame/volmeter.h"
#include "interact/help_file.h"
#include "interact/help_viewer.h"
#include "interact/keyboard.h"
#include "sim/sim_pc.h"
#include "tests/unit/screen_compare.h"
#include "textwin/console.h"
#include "base/cp437.h"
#include "textwin/popup.h"
#include "textwin/screen.h"

namespace vm {
namespace {

using Topics = std::vector<std::pair<std::string, std::vector<std::string>>>;

// Runs the help viewer on a simulated PC and compares the screens it draws, its beeps and the
// state it leaves behind with scripted expectations. show_help() does not return until the viewer
// closes, so a test queues its keys first, each with an optional check, and the checks run from
// the simulator's wait hook while the viewer is open. The usual order is to install a help file,
// set the topic, queue the keys, call show_help() and then look at what is left. Keys and checks
// are matched only by counting keyboard reads, so a key queued with the wrong read count shifts
// the checks after it.
std::vector<std::string> numbered(int n) {
    std::vector<std::string> v;
    for (int i = 1; i <= n; ++i) v.push_back("Line " + std::to_string(i) + " of the text.");
    return v;
}

// Builds the bytes of a help file. A topic starts with a form feed, a two-digit number and its
// heading, and a form feed with "   end" closes the file. A topic's number is its position in the
// vector, so the first heading becomes "\f00 Index of topics\r\n". The % 100 keeps the number at
// two digits.
std::string help_text_of(const Topics& topics) {
    std::string out;
    int k = 0;
    for (const auto& [heading, lines] : topics) {
        char number[16];
        std::snprintf(number, sizeof number, "%02d", k++ % 100);
        out += "\f" + std::string(number) + " " + heading + "\r\n";
        for (const auto& l : lines) out += l + "\r\n";
    }
    return out + "\f   end\r\n";
}

using Check = std::function<void(SimPC&)>;

// Holds the simulated machine, the painted background and the script of keys and checks that the
// tests share.
class HelpViewerTest : public ::testing::Test {
protected:
    // The program state is reset and the simulated PC put in place before anything draws. The
    // background and status line come next, so that snapshots taken by the tests include them.
    void SetUp() override {
        reset_program_state();
        set_platform(pc);
        // open_help_file() finds the help file by way of this PATH, and install() writes it to the
        // same directory. Pointing PATH elsewhere is how a test gets a machine without help.
        pc.env["PATH"] = "C:\\TOOLS";
        pc.add_drive_bytes(3, 100 * 1024 * 1024, 50 * 1024 * 1024);
        PopupWindow init;
        startup_state.video_mode = static_cast<std::int16_t>(popup(-7, init, "", ""));
        enable_bright_backgrounds();
        // A screen to come back to.
        console_set_attr(0x1E);
        console_clear();
        // Numbered rows show at once which part of the background is covered, uncovered or wrongly
        // restored. The help frame starts in column 2, so the "r" that begins the framed rows of
        // the expected screens is the first letter of this text, still visible in column 1. Row 25
        // is left to the status line.
        for (int y = 1; y <= 24; ++y) {
            console_goto(1, y);
            console_print("row %02d ......................................................................", y);
        }
        draw_status_line("F1-Help ESC-Exit");
        status_line.loading_hints.resize(14);
        // The hook numbers the keyboard waits from 0 and runs the check planned for that number,
        // if there is one. It runs before the awaited key is taken, so a check sees the result of
        // the keys before it, not of the key it was queued with.
        pc.on_wait = [this](SimPC& m) {
            const auto it = checks.find(reads_seen);
            ++reads_seen;
            if (it != checks.end()) it->second(m);
        };
    }
    // Puts the bytes on the simulated disk and opens them as the program would. The file has to be
    // written before open_help_file() looks for it.
    void install(const std::string& bytes) {
        pc.write_file("C:\\TOOLS\\VOLMETER.HLP", bytes);
        open_help_file();
        ASSERT_EQ(help_file.available, 1);
    }
    // Fourteen topics, 0 to 13, reached with the keys 0 to 9 and A to D. Their lengths are chosen
    // around the 20 text rows of a full page: 20 lines fit on one page, 21 need two, and 45 need
    // three (20 + 20 + 5). Changing a length or the order changes the page counts and topic
    // numbers the tests expect.
    void install_standard() {
        Topics topics;
        // The ">" in the last line is expected on the screen as "►", so this line also covers the
        // replacement of that character in page text.
        topics.push_back({"Index of topics", {"  1  Twenty-one lines", "  2  Twenty lines", "  3  Three pages", "  C  Topic twelve", "The end > here."}});
        topics.push_back({"Twenty-one lines", numbered(21)});
        topics.push_back({"Twenty lines", numbered(20)});
        topics.push_back({"Three pages", numbered(45)});
        for (int k = 4; k <= 13; ++k) topics.push_back({"Topic number " + std::to_string(k), numbered(3)});
        install(help_text_of(topics));
    }
    // A key, and what must hold while the viewer waits for it.
    void key(int c, Check check = nullptr) {
        // The check is filed under the number of the read that will fetch this key. Only keys
        // queued through key() and ext() are counted; a key given straight to pc does not move
        // reads_planned.
        if (check) checks[reads_planned] = check;
        reads_planned += 1;
        pc.key(c);
    }
    // An extended key counts as two reads, and its check belongs to the first of them. With two
    // ext() calls and then a key(), the checks sit at reads 0, 2 and 4.
    void ext(int code, Check check = nullptr) {
        if (check) checks[reads_planned] = check;
        reads_planned += 2;
        pc.press(code);
    }
    // Expected screens write the hard blank (FFh) of the hints as '_'.
    static std::string hard_blanks(std::string s) {
        std::string out;
        for (const char c : s) {
            if (c == '_') out += "\u00A0"; else out += c;
        }
        return out;
    }
    // The converted text is captured by value, because the check runs later, inside show_help(),
    // when the argument may be gone.
    static Check screen(const std::string& expected) {
        return [e = hard_blanks(expected)](SimPC& m) { EXPECT_TRUE(test::screen_is(m, e)); };
    }
    SimPC pc;
    // Checks by read number, counted from 0. One whose read never comes would simply not run,
    // which is why tests also assert that no keys are left.
    std::map<std::size_t, Check> checks;
    // Reads that the keys queued so far will use up. It runs on across several show_help() calls
    // in one test, in step with reads_seen.
    std::size_t reads_planned = 0;
    std::size_t reads_seen = 0;
};

// Five lines give a frame from row 2 to row 8: the title, five text rows and the bottom edge. The
// only key is ESC, so its check sees the viewer just as it opened. Text and attributes are both
// compared afterwards, since a restore could bring back the characters and lose the colours.
TEST_F(HelpViewerTest, AFiveLineTopicHangsFromRowTwoLikeEveryOther) {
    install_standard();
    const std::string before = pc.screen_text();
    const std::string before_attrs = pc.attr_text();
    set_help_topic(0);
    key(27, [&](SimPC& m) {
        EXPECT_TRUE(test::screen_is(m, hard_blanks(R"(row 01 ......................................................................
r╒═╡ Help Page 0 ═► Index of topics                                        ╞═╕
r│   1  Twenty-one lines                                                     ▲
r│   2  Twenty lines                                                         ▒
r│   3  Three pages                                                          ▒
r│   C  Topic twelve                                                         ▒
r│ The end ► here.                                                           ▼
r╘═══════════════════════════════════════════════════════════════════════════╛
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
row 19 ......................................................................
row 20 ......................................................................
row 21 ......................................................................
row 22 ......................................................................
row 23 ......................................................................
row 24 ......................................................................
F1►Help_Index│◄┘/ESC►Exit_Help│[1↔9_A↔Z]►Help_Page│
)")));
        // Frame and title 4F with the title's text highlighted F4; the page
        // text and the interior white on red too (light grey on red would
        // not read); the shadow in column 79 and row 9.
        std::string top = "1E4F4F4F";
        // The title sits between the "╡" in column 4 and the "╞" in column 76, which leaves the 71
        // columns 5 to 75 for the highlighted text.
        for (int x = 5; x <= 75; ++x) top += "F4";
        top += "4F4F4F1E1E";
        std::string text_row = "1E";
        // The frame and interior are 77 columns wide, 2 to 78. The shadow takes column 79, and
        // column 80 keeps the background's 1E.
        for (int x = 2; x <= 78; ++x) text_row += "4F";
        text_row += "011E";
        std::string bottom = "1E";
        for (int x = 2; x <= 78; ++x) bottom += "4F";
        bottom += "011E";
        std::string shadow = "1E1E";
        // The shadow row starts one column to the right of the frame, at column 3, and changes
        // attributes only: the expected screen above still has the text of row 09 in it.
        for (int x = 3; x <= 79; ++x) shadow += "01";
        shadow += "1E";
        // An attribute row is 80 columns of two hex digits, so 160 dots fill the place of a row
        // whose colours are not spelled out here. The rows run from 1 to 9: title in 2, text in 3
        // to 7, bottom edge in 8, shadow in 9.
        std::string rows = std::string(160, '.') + "\n" + top + "\n" + text_row + "\n";
        for (int y = 4; y <= 7; ++y) rows += std::string(160, '.') + "\n";
        rows += bottom + "\n" + shadow + "\n";
        EXPECT_TRUE(test::attrs_are(m, rows));
    });
    show_help();
    EXPECT_EQ(pc.keys_left(), 0u);
    EXPECT_TRUE(test::screen_is(pc, before));
    EXPECT_EQ(pc.attr_text(), before_attrs);
}

// The upper limit of a single page. Twenty lines fill rows 3 to 22 exactly, the bottom edge in row
// 23 has no MORE box, and the status line leaves out the paging hints.
TEST_F(HelpViewerTest, OnePageTopicShowsNoMoreBox) {
    install_standard();
    set_help_topic(2);
    key(27, screen(R"(row 01 ......................................................................
r╒═╡ Help Page 2 ═► Twenty lines                                           ╞═╕
r│ Line 1 of the text.                                                       ▲
r│ Line 2 of the text.                                                       ▒
r│ Line 3 of the text.                                                       ▒
r│ Line 4 of the text.                                                       ▒
r│ Line 5 of the text.                                                       ▒
r│ Line 6 of the text.                                                       ▒
r│ Line 7 of the text.                                                       ▒
r│ Line 8 of the text.                                                       ▒
r│ Line 9 of the text.                                                       ▒
r│ Line 10 of the text.                                                      ▒
r│ Line 11 of the text.                                                      ▒
r│ Line 12 of the text.                                                      ▒
r│ Line 13 of the text.                                                      ▒
r│ Line 14 of the text.                                                      ▒
r│ Line 15 of the text.                                                      ▒
r│ Line 16 of the text.                                                      ▒
r│ Line 17 of the text.                                                      ▒
r│ Line 18 of the text.                                                      ▒
r│ Line 19 of the text.                                                      ▒
r│ Line 20 of the text.                                                      ▼
r╘═══════════════════════════════════════════════════════════════════════════╛
row 24 ......................................................................
F1►Help_Index│◄┘/ESC►Exit_Help│[1↔9_A↔Z]►Help_Page│
)"));
    show_help();
    EXPECT_EQ(pc.keys_left(), 0u);
}

// One line past the limit gives two pages, the MORE box and the paging hints. The marked stretch
// of the right edge runs from row 3 to 13 on page 1 and from row 13 to 22 on page 2. The second
// PgDn finds no further page, and its beep is seen by the check queued with ESC.
TEST_F(HelpViewerTest, TwentyOneLinesShowOneOfTwo) {
    install_standard();
    set_help_topic(1);
    ext(scan::PgDn, [](SimPC& m) {
        EXPECT_TRUE(test::screen_is(m, hard_blanks(R"(row 01 ......................................................................
r╒═╡ Help Page 1 ═► Twenty-one lines                                       ╞═╕
r│ Line 1 of the text.                                                       ▲
r│ Line 2 of the text.                                                       ▒
r│ Line 3 of the text.                                                       ▒
r│ Line 4 of the text.                                                       ▒
r│ Line 5 of the text.                                                       ▒
r│ Line 6 of the text.                                                       ▒
r│ Line 7 of the text.                                                       ▒
r│ Line 8 of the text.                                                       ▒
r│ Line 9 of the text.                                                       ▒
r│ Line 10 of the text.                                                      ▒
r│ Line 11 of the text.                                                      ▼
r│ Line 12 of the text.                                                      │
r│ Line 13 of the text.                                                      │
r│ Line 14 of the text.                                                      │
r│ Line 15 of the text.                                                      │
r│ Line 16 of the text.                                                      │
r│ Line 17 of the text.                                                      │
r│ Line 18 of the text.                                                      │
r│ Line 19 of the text.                                                      │
r│ Line 20 of the text.                                                      │
r╘════════════════════════════════════════════════════════════╡ MORE  1/2  ╞═╛
row 24 ......................................................................
F1►Help_Index│◄┘/ESC►Exit_Help│[1↔9_A↔Z]►Help_Page│Pageup Pagedown Home End│
)")));
        // The digits of the MORE box lie at fixed columns of row 23, the current page in 71 and
        // the page count in 73. Other tests read just these two cells instead of a whole screen.
        EXPECT_EQ(m.char_at(71, 23), '1');
        EXPECT_EQ(m.char_at(73, 23), '2');
        EXPECT_EQ(m.beeps(), 0);
    });
    // The second page keeps the window of 20 rows.
    ext(scan::PgDn, screen(R"(row 01 ......................................................................
r╒═╡ Help Page 1 ═► Twenty-one lines                                       ╞═╕
r│ Line 21 of the text.                                                      │
r│                                                                           │
r│                                                                           │
r│                                                                           │
r│                                                                           │
r│                                                                           │
r│                                                                           │
r│                                                                           │
r│                                                                           │
r│                                                                           │
r│                                                                           ▲
r│                                                                           ▒
r│                                                                           ▒
r│                                                                           ▒
r│                                                                           ▒
r│                                                                           ▒
r│                                                                           ▒
r│                                                                           ▒
r│                                                                           ▒
r│                                                                           ▼
r╘════════════════════════════════════════════════════════════╡ MORE  2/2  ╞═╛
row 24 ......................................................................
F1►Help_Index│◄┘/ESC►Exit_Help│[1↔9_A↔Z]►Help_Page│Pageup Pagedown Home End│
)"));
    key(27, [](SimPC& m) { EXPECT_EQ(m.beeps(), 1) << "PgDn on the last page"; });
    show_help();
    EXPECT_EQ(pc.keys_left(), 0u);
}

TEST_F(HelpViewerTest, PagingKeys) {
    install_standard();
    set_help_topic(3);
    // Builds a check for the page shown and the total of beeps so far. Both describe the moment
    // before the key on the same line acts: at(1, 1) beside Up reports the beep made by the PgUp
    // above it. The arithmetic on '0' works for single-digit page numbers.
    const auto at = [](int page, int beeps) {
        return [page, beeps](SimPC& m) {
            EXPECT_EQ(m.char_at(71, 23), '0' + page) << "page shown";
            EXPECT_EQ(m.char_at(73, 23), '3');
            EXPECT_EQ(m.beeps(), beeps);
        };
    };
    ext(scan::PgUp, at(1, 0));   // beeps: first page
    ext(scan::Up, at(1, 1));     // beeps again
    ext(scan::End, at(1, 2));
    ext(scan::PgDn, at(3, 2));   // beeps: last page
    ext(scan::Down, at(3, 3));   // beeps again
    ext(scan::Home, at(3, 4));
    // The arrows move by whole pages, as PgUp and PgDn do: Down on page 1 leads to page 2, which
    // the next check confirms.
    ext(scan::Down, at(1, 4));
    ext(scan::PgDn, at(2, 4));
    ext(scan::PgUp, at(3, 4));
    ext(scan::F5, at(2, 4));     // other extended keys do nothing
    key(27, at(2, 4));
    show_help();
    EXPECT_EQ(pc.keys_left(), 0u);
}

TEST_F(HelpViewerTest, TopicKeys) {
    install_standard();
    set_help_topic(3);
    // Checks the topic character in the title, the matching number in help_context and the total
    // of beeps. The title starts in column 4 and "╡ Help Page " takes 12 cells, so the character
    // is in column 16. 'C' must go with topic 'C' - 'A' + 10 = 12.
    const auto title = [](char topic, int beeps) {
        return [topic, beeps](SimPC& m) {
            EXPECT_EQ(m.char_at(16, help_context.top), static_cast<std::uint8_t>(topic)) << m.screen_text();
            EXPECT_EQ(help_context.topic, topic <= '9' ? topic - '0' : topic - 'A' + 10);
            EXPECT_EQ(m.beeps(), beeps);
        };
    };
    // A lower-case letter chooses the same topic as its capital, so the next check expects 'C'.
    key('c', title('3', 0));
    key('?', title('C', 0));   // beeps, stays
    key('C', title('C', 1));   // the topic shown: keeps waiting
    ext(scan::F1, title('C', 1));
    ext(scan::F1, title('0', 1)); // the index's first page already: nothing
    key('5', title('0', 1));
    key('d', title('5', 1));
    key('Z', title('D', 1));     // no such topic: beeps and stays
    ext(scan::PgDn, title('D', 2));
    // Topic 13 has three lines and so one page, which makes the PgDn before this beep for the
    // third time. Enter then leaves the viewer just as ESC does.
    key(13, title('D', 3));
    show_help();
    EXPECT_EQ(pc.keys_left(), 0u);
    // While the viewer is open, help_context.topic follows the topic shown. On leaving it must go
    // back to what the caller set, or the next F1 would open the wrong page.
    EXPECT_EQ(help_context.topic, 3) << "the caller's topic again";
    EXPECT_EQ(help_file.loaded_topic, -1);

    // The title of topic 12.
    set_help_topic(12);
    key(27, [](SimPC& m) {
        const std::string& t = help_context.help_title;
        ASSERT_EQ(t.size(), 73u);
        EXPECT_EQ(t.substr(0, 16), cp437("╡ Help Page C ═\x10").str());
        // The title is always 73 cells: 16 up to the arrow, 56 for a blank and the padded heading,
        // and 1 for the closing "╞". The strings are in code page 437, one byte per cell, so
        // size() counts columns.
        EXPECT_EQ(t.substr(16), " Topic number 12" + std::string(56 - 16, ' ') + cp437("╞").str());
        EXPECT_EQ(m.row_text(2).rfind("r╒═╡ Help Page C ═► Topic number 12   ", 0), 0u); // from row 2, as every topic
    });
    show_help();
}

// Topics 0 to 6 exist. A request for 9 from the program falls back to the last one, 6, while a key
// for a missing topic beeps and leaves the page as it was. The caller's 9 is still in help_context
// afterwards, so the fallback does not overwrite the request.
TEST_F(HelpViewerTest, ATopicTheFileDoesNotHaveBeepsAndChangesNothing) {
    Topics seven;
    for (int k = 0; k < 7; ++k) seven.push_back({"Topic " + std::to_string(k), numbered(2)});
    install(help_text_of(seven));
    set_help_topic(9); // the program asks for more than there is: the last one
    const auto shows = [](char topic, int beeps) {
        return [topic, beeps](SimPC& m) {
            EXPECT_EQ(m.char_at(16, help_context.top), static_cast<std::uint8_t>(topic));
            EXPECT_EQ(m.beeps(), beeps);
        };
    };
    key('Z', shows('6', 0));
    key('0', shows('6', 1)); // Z: no such topic
    key('9', shows('0', 1));
    key('g', shows('0', 2)); // 9: none either
    key(27, shows('0', 3));
    show_help();
    EXPECT_EQ(pc.keys_left(), 0u);
    EXPECT_EQ(help_context.topic, 9);
}

// The keys go through windows of different heights: three text rows for topic 4, twenty for topics
// 1 and 3, five for the index. Rows covered by a tall window are uncovered again by a short one,
// and the background must still come back exactly.
TEST_F(HelpViewerTest, LeavingPutsEverythingBack) {
    install_standard();
    save_status_line(); // help opens inside a message box, say
    draw_status_line("F1-Help ESC-Cancel ANY OTHER KEY-Continue");
    const std::string before = pc.screen_text();
    const std::string before_attrs = pc.attr_text();
    set_help_topic(4);
    key('1');
    ext(scan::PgDn);
    key('3');
    ext(scan::End);
    key('0');
    key(27);
    show_help();
    EXPECT_EQ(pc.keys_left(), 0u);
    EXPECT_TRUE(test::screen_is(pc, before));
    EXPECT_EQ(pc.attr_text(), before_attrs);
    // The depth is 1 because the test itself saved the status line once. The viewer must drop only
    // what it saved, and not the caller's level.
    EXPECT_EQ(status_line.depth, 1);
    EXPECT_EQ(help_context.topic, 4);
    EXPECT_EQ(help_context.page, 0);
    EXPECT_FALSE(help_frame_window.saved.has_value());
    EXPECT_FALSE(help_text_window.saved.has_value());

    // The next opening starts afresh on the caller's topic, first page.
    key(27, [](SimPC& m) { EXPECT_EQ(m.char_at(16, help_context.top), '4'); });
    // Both read counters have carried on from the first opening, so the check queued just above
    // belongs to the first wait of this one.
    show_help();
    EXPECT_TRUE(test::screen_is(pc, before));
}

// With no file available, show_help() must return without reading the keyboard: the queued 'x' is
// still there and the screen is unchanged.
TEST_F(HelpViewerTest, WithoutAHelpFileNothingOpens) {
    pc.env["PATH"] = "C:\\NOWHERE";
    open_help_file();
    ASSERT_EQ(help_file.available, 0);
    const std::string before = pc.screen_text();
    pc.key('x');
    show_help();
    EXPECT_EQ(pc.keys_left(), 1u);
    EXPECT_TRUE(test::screen_is(pc, before));
    // F1 in a key wait is swallowed.
    pc.press(scan::F1);
    EXPECT_EQ(get_key(), 'x');
}

// get_key() handles F1 itself by running the viewer, and goes on waiting once it closes. Its
// caller gets neither the F1 nor the ESC, only the 'x'. F1 counts as two reads, so the check on
// the ESC is at read 2.
TEST_F(HelpViewerTest, F1InAKeyWaitOpensTheViewer) {
    install_standard();
    set_help_topic(2);
    ext(scan::F1);
    key(27, [](SimPC& m) { EXPECT_EQ(m.char_at(16, 2), '2'); });
    key('x');
    EXPECT_EQ(get_key(), 'x');
    EXPECT_EQ(pc.keys_left(), 0u);
}

// Topic 1 is a heading with no lines. The window still has one blank text row, and a single "♦"
// stands in the right edge where the arrows would be.
TEST_F(HelpViewerTest, AnEmptyTopicShowsAnEmptyPage) {
    // "\f" is a complete escape, so the digits after it are the topic number as text and not an
    // octal zero byte.
    install(std::string("\f00 Index\r\nx\r\n\f01 Nothing here\r\n\f   end\r\n"));
    set_help_topic(1);
    key(27, screen(R"(row 01 ......................................................................
r╒═╡ Help Page 1 ═► Nothing here                                           ╞═╕
r│                                                                           ♦
r╘═══════════════════════════════════════════════════════════════════════════╛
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
row 19 ......................................................................
row 20 ......................................................................
row 21 ......................................................................
row 22 ......................................................................
row 23 ......................................................................
row 24 ......................................................................
F1►Help_Index│◄┘/ESC►Exit_Help│[1↔9_A↔Z]►Help_Page│
)"));
    show_help();
    EXPECT_EQ(pc.keys_left(), 0u);
}

// Covers two ways out of the viewer that need no leaving key. In both the screen must come back
// and the status line depth must return to 0.
TEST_F(HelpViewerTest, NeverHangs) {
    install_standard();
    const std::string before = pc.screen_text();
    // The keyboard at its end leaves the viewer.
    set_help_topic(1);
    show_help();
    EXPECT_TRUE(test::screen_is(pc, before));
    EXPECT_EQ(status_line.depth, 0);

    // So does a window the kit cannot open.
    pc.allocations_fail = true;
    // The keyboard no longer reports an end, so the viewer cannot leave by the way just tested.
    // The two spaces answer the two notices, and show_help() has to return without asking for a
    // third key.
    pc.keyboard_ends_when_empty = false;
    pc.key(' '); // for the kit's notice of the frame window
    pc.key(' '); // and of the page window
    show_help();
    EXPECT_EQ(pc.keys_left(), 0u);
    EXPECT_TRUE(test::screen_is(pc, before));
    EXPECT_EQ(status_line.depth, 0);
}

// The help file the build makes, in the viewer.
TEST_F(HelpViewerTest, TheRealHelpFile) {
    std::string bytes;
    {
        // Binary mode keeps the form feeds and CR LF pairs as they are in the file. The bytes are
        // read from the real disk and then installed on the simulated one.
        std::FILE* f = std::fopen(VOLMETER_HELP_FILE, "rb");
        ASSERT_NE(f, nullptr);
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
        std::fclose(f);
    }
    install(bytes);
    set_help_topic(0);
    key('2', [](SimPC& m) {
        // rfind() with position 0 can match only at the start, so this is a test for a prefix. It
        // leaves the rest of the title open.
        EXPECT_EQ(m.row_text(help_context.top).rfind("r╒═╡ Help Page 0 ═► Index of", 0), 0u);
    });
    ext(scan::End, [](SimPC& m) { EXPECT_EQ(m.row_text(2).rfind("r╒═╡ Help Page 2 ═► The configuration fi", 0), 0u); });
    const int last = help_file.last_topic;
    // The page count is taken from the file itself, so the test need not change with the text.
    // last_page counts from 0, hence the + 1. Loading the topic here happens outside the viewer,
    // so loaded_topic is set back to -1, the value the viewer leaves behind on closing.
    const int pages = [&] {
        load_help_topic(2);
        const int n = help_file.last_page + 1;
        help_file.loaded_topic = -1;
        return n;
    }();
    // After End the current page and the page count must be the same digit. This needs topic 2 to
    // have between two and nine pages: with one there would be no MORE box, and with ten or more
    // the single characters would not match.
    ext(scan::F1, [pages](SimPC& m) {
        EXPECT_EQ(m.char_at(71, 23), '0' + pages);
        EXPECT_EQ(m.char_at(73, 23), '0' + pages);
    });
    // Turns a topic number into its key: 9 gives '9', 10 gives 'A' and 12 gives 'C'.
    const auto topic_char = [](int k) { return static_cast<std::uint8_t>(k < 10 ? '0' + k : 'A' + k - 10); };
    // Every topic opens; while the key of topic k is awaited, k - 1 shows.
    for (int k = 1; k <= last; ++k) {
        // k and topic_char are captured by value, since the loop is over long before show_help()
        // runs the checks. The first pass checks nothing, as the index and not a topic from this
        // loop is on the screen then.
        key(topic_char(k), [k, topic_char](SimPC& m) {
            if (k > 1) {
                EXPECT_EQ(m.char_at(16, help_context.top), topic_char(k - 1));
            }
        });
    }
    key(27, [last, topic_char](SimPC& m) { EXPECT_EQ(m.char_at(16, help_context.top), topic_char(last)); });
    show_help();
    EXPECT_EQ(pc.keys_left(), 0u);
}

} // namespace
} // namespace vm
