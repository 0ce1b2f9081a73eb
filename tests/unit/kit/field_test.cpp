// The one-line field editor: its key table, modes, fillers, the '+' mark,
// scrolling, Esc, and what stays on the screen afterwards.
#include "kit_fixture.h"

#include <map>

#include "interact/keyboard.h"
#include "textwin/console.h"
#include "textwin/field.h"

namespace vm {
namespace {

using test::KitTest;
using test::Picture;

// A key of a script: a character, or an extended key as its negative code.
constexpr int ext(int scan_code) { return -scan_code; }
constexpr int kEnter = 13, kEsc = 27, kBackspace = 8;

int help_calls = 0;
void count_help() { ++help_calls; }

struct Seen {
    std::string row;
    int cursor_x;
    int cursor_start;
};

class FieldTest : public KitTest {
protected:
    void SetUp() override {
        KitTest::SetUp();
        help_calls = 0;
        help_hook = &count_help;
    }
    // Keys one second apart, so that what the screen showed before key i
    // can be looked up at (i - 1) seconds (the first look at 0).
    void script(const std::vector<int>& keys) {
        base = pc.now_ms();
        long long t = base + 1000;
        for (const int k : keys) {
            if (k < 0) {
                pc.press(-k, t);
            } else {
                pc.key(k, t);
            }
            t += 1000;
        }
    }
    void watch_row(int y) {
        pc.on_wait = [this, y](SimPC& p) {
            seen[(p.now_ms() - base) / 1000] = Seen{test::rstrip(p.row_text(y)), p.cursor_x, p.cursor_start};
        };
    }
    // The last look of each second wins: the second byte of an extended
    // key is read at its own moment, before the key has been acted on.
    std::map<long long, Seen> seen;
    long long base = 0;
};

FieldSpec range_field() {
    FieldSpec s;
    s.column = 41;
    s.row = 12;
    s.visible_width = 3;
    s.max_length = 3;
    s.attribute = 0x0F;
    s.restore = 0;
    return s;
}

TEST_F(FieldTest, DriveRangeKeyTable) {
    struct Case {
        const char* what;
        std::vector<int> keys;
        int result;
        std::string text;
    } cases[] = {
        {"overwrite first", {'D', kEnter}, 0, "D-Z"},
        {"insert into a full text does nothing", {ext(scan::Ins), 'Q', kEnter}, 0, "C-Z"},
        {"overwrite the last position", {ext(scan::End), 'Q', kEnter}, 0, "C-Q"},
        {"right stops at the last position", {ext(scan::Right), ext(scan::Right), ext(scan::Right), ext(scan::Right), 'Q', kEnter}, 0, "C-Q"},
        {"left at the start does nothing", {ext(scan::Left), 'B', kEnter}, 0, "B-Z"},
        {"home", {ext(scan::End), ext(scan::Home), 'A', kEnter}, 0, "A-Z"},
        {"del", {ext(scan::Right), ext(scan::Del), kEnter}, 0, "CZ"},
        {"del at the end does nothing", {ext(scan::Right), ext(scan::Del), ext(scan::End), ext(scan::Del), kEnter}, 0, "CZ"},
        {"del then ins and '-'", {ext(scan::Right), ext(scan::Del), ext(scan::Ins), '-', kEnter}, 0, "C-Z"},
        {"backspace", {ext(scan::End), kBackspace, kEnter}, 0, "CZ"},
        {"backspace at the start does nothing", {kBackspace, kEnter}, 0, "C-Z"},
        {"ctrl+end, ins, A-B", {ext(scan::CtrlEnd), ext(scan::Ins), 'A', '-', 'B', kEnter}, 0, "A-B"},
        {"ctrl+end then enter", {ext(scan::CtrlEnd), kEnter}, 0, ""},
        {"ctrl+home then a letter", {ext(scan::CtrlHome), 'A', kEnter}, 0, "A"},
        {"esc after changes", {'X', ext(scan::Del), ext(scan::CtrlEnd), 'Q', kEsc}, 100, "C-Z"},
        {"up", {'X', ext(scan::Up)}, 20, "X-Z"},
        {"down", {'X', ext(scan::Down)}, 30, "X-Z"},
        {"f5", {ext(scan::F5)}, 5, "C-Z"},
        {"f10", {ext(scan::End), 'A', ext(scan::F10)}, 10, "C-A"},
        {"keys without a use", {ext(scan::PgUp), 1, kEnter}, 0, "C-Z"},
        {"f1 opens help and editing goes on", {ext(scan::F1), 'D', kEnter}, 0, "D-Z"},
    };
    for (const auto& c : cases) {
        SetUp();
        script(c.keys);
        std::string text = "C-Z";
        EXPECT_EQ(edit_field(range_field(), text), c.result) << c.what;
        EXPECT_EQ(text, c.text) << c.what;
        EXPECT_EQ(pc.keys_left(), 0u) << c.what;
    }
    EXPECT_EQ(help_calls, 1);
}

TEST_F(FieldTest, DriveRangeCursorFillerAndModesOnTheScreen) {
    watch_row(12);
    console_goto(7, 9);
    script({'D', ext(scan::End), ext(scan::Home), ext(scan::Right), ext(scan::Del), ext(scan::Ins), '-', kEnter});
    std::string text = "C-Z";
    EXPECT_EQ(edit_field(range_field(), text), 0);
    EXPECT_EQ(text, "D-Z");

    struct Look {
        long long second;
        const char* field;
        int cursor_x;
        int cursor_start; // 6 normal (overwrite), 0 block (insert)
    } looks[] = {
        {0, "C-Z", 41, 6}, // no '+' mark: the length is the width
        {1, "D-Z", 42, 6}, {2, "D-Z", 43, 6}, // End stays on the last position
        {3, "D-Z", 41, 6}, {4, "D-Z", 42, 6}, {5, "DZ·", 42, 6}, {6, "DZ·", 42, 0}, {7, "D-Z", 43, 0},
    };
    for (const auto& l : looks) {
        ASSERT_TRUE(seen.count(l.second)) << l.second;
        const Seen& s = seen[l.second];
        EXPECT_EQ(s.row, test::rstrip(std::string(40, ' ') + utf8_from_cp437(cp437_from_utf8(l.field)))) << l.second;
        EXPECT_EQ(s.cursor_x, l.cursor_x) << l.second;
        EXPECT_EQ(s.cursor_start, l.cursor_start) << l.second;
    }
    EXPECT_TRUE(test::screen_is(pc, Picture().put(41, 12, "D-Z").str()));
    EXPECT_EQ(pc.attr_at(41, 12), 0x0F);
    EXPECT_EQ(pc.attr_at(43, 12), 0x0F);
    EXPECT_EQ(pc.cursor_start, 0x20); // hidden again
    EXPECT_EQ(console_cursor_x(), 7);
    EXPECT_EQ(console_cursor_y(), 9);
}

TEST_F(FieldTest, EscShowsTheTextAsItWasOnEntry) {
    script({'Q', 'Q', kEsc});
    std::string text = "C-Z";
    EXPECT_EQ(edit_field(range_field(), text), 100);
    EXPECT_EQ(text, "C-Z");
    EXPECT_TRUE(test::screen_is(pc, Picture().put(41, 12, "C-Z").str()));

    SetUp();
    script({'A', 'B', kEsc});
    text = "C";
    FieldSpec s = range_field();
    EXPECT_EQ(edit_field(s, text), 100);
    EXPECT_EQ(text, "C");
    EXPECT_TRUE(test::screen_is(pc, Picture().put(41, 12, "C").str())); // blanks after, no fillers
}

TEST_F(FieldTest, LongTextScrollsInAFieldOfTen) {
    watch_row(5);
    FieldSpec s;
    s.column = 10;
    s.row = 5;
    s.visible_width = 10;
    s.max_length = 30;
    s.attribute = 0x1E;
    std::vector<int> keys;
    for (char c = 'A'; c <= 'J'; ++c) keys.push_back(c);
    keys.push_back(ext(scan::Home));
    keys.push_back(ext(scan::End));
    keys.push_back(kEnter);
    script(keys);
    std::string text;
    EXPECT_EQ(edit_field(s, text), 0);
    EXPECT_EQ(text, "ABCDEFGHIJ");

    const std::string pad(9, ' ');
    EXPECT_EQ(seen[0].row, pad + "··········+");
    EXPECT_EQ(seen[0].cursor_x, 10);
    EXPECT_EQ(seen[9].row, pad + "ABCDEFGHI·+"); // nine typed: cursor in the last cell
    EXPECT_EQ(seen[9].cursor_x, 19);
    EXPECT_EQ(seen[10].row, pad + "BCDEFGHIJ·+"); // the tenth scrolls one position
    EXPECT_EQ(seen[10].cursor_x, 19);
    EXPECT_EQ(seen[11].row, pad + "ABCDEFGHIJ+"); // Home
    EXPECT_EQ(seen[11].cursor_x, 10);
    EXPECT_EQ(seen[12].row, pad + "BCDEFGHIJ·+"); // End: after the text
    EXPECT_EQ(seen[12].cursor_x, 19);

    // The final text from the scroll position, without fillers or mark.
    EXPECT_TRUE(test::screen_is(pc, Picture().put(10, 5, "BCDEFGHIJ").str()));
}

TEST_F(FieldTest, CtrlInsInsertsACopyOfTheCharacterAtTheCursor) {
    FieldSpec s;
    s.column = 10;
    s.row = 5;
    s.visible_width = 10;
    s.max_length = 30;
    script({ext(scan::CtrlIns), ext(scan::End), ext(scan::CtrlIns), kEnter});
    std::string text = "AB";
    EXPECT_EQ(edit_field(s, text), 0);
    EXPECT_EQ(text, "AAB\xFA"); // after the text the copy is the filler itself
}

TEST_F(FieldTest, RestoreNonZeroPutsBackWhatWasUnderTheField) {
    paint_digits();
    const VideoMemory before = pc.video;
    FieldSpec s = range_field();
    s.restore = 1;
    script({'D', 'E', kEnter});
    std::string text = "C-Z";
    EXPECT_EQ(edit_field(s, text), 0);
    EXPECT_EQ(text, "DEZ");
    EXPECT_TRUE(pc.video == before);

    // Even a background that shows the filler's glyph comes back as it was.
    write_cell(42, 12, 0x1E, 0xFA);
    const VideoMemory dotted = pc.video;
    script({ext(scan::CtrlEnd), kEnter});
    EXPECT_EQ(edit_field(s, text), 0);
    EXPECT_EQ(text, "");
    EXPECT_TRUE(pc.video == dotted);
}

TEST_F(FieldTest, RestoreZeroKeepsTheTextAndGivesBackTheMarkCellOnly) {
    paint_digits();
    write_cell(17, 5, background_attr(5), 0xFA); // a '·' beyond the field is not the editor's
    FieldSpec s;
    s.column = 10;
    s.row = 5;
    s.visible_width = 5;
    s.max_length = 8;
    s.attribute = 0x0F;
    script({ext(scan::End), 'C', kEnter});
    std::string text = "AB";
    EXPECT_EQ(edit_field(s, text), 0);
    EXPECT_EQ(text, "ABC");
    EXPECT_TRUE(test::screen_is(pc, Picture::digits().put(10, 5, "ABC  ").put(17, 5, "·").str()));
    EXPECT_EQ(pc.attr_at(10, 5), 0x0F);
    EXPECT_EQ(pc.attr_at(14, 5), 0x0F);
    EXPECT_EQ(pc.attr_at(15, 5), background_attr(5)); // the mark's cell as it was
}

TEST_F(FieldTest, TimeOutsChangeNothingAndAnEndedKeyboardLeavesAsEsc) {
    set_key_timeout(3, 1);
    pc.key('D', pc.now_ms() + 10000);
    pc.key(kEnter, pc.now_ms() + 11000);
    std::string text = "C-Z";
    EXPECT_EQ(edit_field(range_field(), text), 0);
    EXPECT_EQ(text, "D-Z");

    // With a time-out and no keyboard left the editor must not spin.
    script({'Q'});
    EXPECT_EQ(edit_field(range_field(), text), 100);
    EXPECT_EQ(text, "D-Z");
    clear_key_timeout();
    EXPECT_EQ(edit_field(range_field(), text), 100); // untimed: the end gives Esc
}

} // namespace
} // namespace vm
