// The screen on terminals of other sizes: 24 rows without the 24th, taller
// ones with the screen at the top, wider ones with lines beside it; the
// notice of a terminal too small; outside text cut to its columns.
#include <gtest/gtest.h>

#include <clocale>
#include <fcntl.h>
#include <unistd.h>

#include "host/linux/term/term_notice.h"
#include "host/linux/term/term_text.h"
#include "host/linux/term/term_writer.h"
#include "term_emulator.h"

namespace vm::host {
namespace {

using test::Emulator;

// Runs what TermWriter writes through an Emulator of the terminal and compares the cells that
// result. SetUp() loads the capabilities into caps, from which each Layout test makes its writer;
// it then sets the size, invalidates and calls frame(). Later frames may hold only changes, so
// they go to the same emulator in order, while a new emulator shows whether a frame was complete.
// The plain tests at the end check the text helpers without a writer: cutting to a width,
// wrapping, and the notice of a terminal too small.
class Layout : public ::testing::Test {
protected:
    TermCaps caps;

    void SetUp() override {
        ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr) << "the tests need the C.UTF-8 locale";
        const int fd = ::open("/dev/null", O_WRONLY);
        // load_term_caps() reads the entry that setup_terminfo() has selected, hence the order. A
        // failure here keeps the test body from running with empty capabilities.
        ASSERT_TRUE(setup_terminfo(fd, "xterm-256color") && load_term_caps(caps, true));
        ::close(fd);
    }

    // Each row says which row it is, so a row shown in the wrong place shows.
    static std::u32string row(int n) {
        std::u32string text;
        for (const char c : "row " + std::to_string(n)) text += static_cast<char32_t>(c);
        // Dots rather than blanks fill the row, because row_text() gives no trailing blanks and a
        // missing end of the row would go unnoticed.
        text.resize(80, U'.');
        return text;
    }
    static VideoMemory numbered() {
        VideoMemory v{};
        for (int y = 0; y < 25; ++y) {
            const std::string text = "row " + std::to_string(y + 1);
            for (int x = 0; x < 80; ++x) {
                // Each cell is a character byte followed by its attribute byte: column 11 of row
                // 24 (x 10, y 23) is at (23 * 80 + 10) * 2 = 3700, its attribute at 3701.
                const auto i = static_cast<std::size_t>((y * 80 + x) * 2);
                v[i] = x < static_cast<int>(text.size()) ? static_cast<std::uint8_t>(text[static_cast<std::size_t>(x)]) : '.';
                v[i + 1] = 0x1F;
            }
        }
        return v;
    }
};

TEST_F(Layout, TwentyFourRowsShowAllButTheTwentyFourth) {
    TermWriter w(caps, ColorDepth::vga);
    w.set_size(80, 24);
    w.invalidate();
    VideoMemory v = numbered();
    std::string out;
    // The cursor is given as column and row counted from 1, the emulator counts from 0: column 5
    // becomes x 4, and row 25 becomes y 23 because row 24 is left out.
    w.frame(v, false, 5, 25, CursorShape::underline, out);
    Emulator emu(80, 24);
    emu.run(out);
    // The message is built only when the assertion fails, so front() is not called on an empty
    // list.
    ASSERT_TRUE(emu.unknown.empty()) << emu.unknown.front();
    for (int y = 0; y < 23; ++y) EXPECT_EQ(emu.row_text(y), row(y + 1));
    EXPECT_EQ(emu.row_text(23), row(25)) << "the status line is the terminal's last row";
    EXPECT_EQ(emu.x, 4);
    EXPECT_EQ(emu.y, 23) << "the cursor of row 25 is on the last row";
    EXPECT_TRUE(emu.cursor_visible);

    // A change on the row left out costs nothing; a cursor there is hidden.
    v[static_cast<std::size_t>((23 * 80 + 10) * 2)] = 'X';
    out.clear();
    w.frame(v, false, 5, 25, CursorShape::underline, out);
    EXPECT_EQ(out, "");
    w.frame(v, false, 5, 24, CursorShape::underline, out);
    emu.run(out);
    EXPECT_FALSE(emu.cursor_visible);

    // 25 rows again: painted whole, the 24th row among them.
    w.set_size(80, 25);
    // invalidate() is not called here: the change of size alone must bring the full repaint,
    // including the X stored while its row was not shown.
    out.clear();
    w.frame(v, false, 5, 25, CursorShape::underline, out);
    Emulator full(80, 25);
    full.run(out);
    std::u32string changed = row(24);
    changed[10] = U'X';
    EXPECT_EQ(full.row_text(23), changed);
    EXPECT_EQ(full.row_text(24), row(25));
}

TEST_F(Layout, TallerAndWiderTerminalsKeepTheScreenTopLeft) {
    TermWriter w(caps, ColorDepth::vga);
    w.set_size(100, 30);
    w.invalidate();
    const VideoMemory v = numbered();
    std::string out;
    w.frame(v, false, 1, 1, CursorShape::hidden, out);
    Emulator emu(100, 30);
    emu.run(out);
    // The whole terminal row is compared, so this also proves columns 81 to 100 blank.
    for (int y = 0; y < 25; ++y) EXPECT_EQ(emu.row_text(y), row(y + 1));
    for (int y = 25; y < 30; ++y) EXPECT_EQ(emu.row_text(y), U"");
}

TEST_F(Layout, LinesBesideTheScreen) {
    TermWriter w(caps, ColorDepth::vga);
    // 120 columns leave 40 beside the screen: column 81 stays blank and 39 hold text. The E: line
    // fills them exactly, with 8 for "E: /mnt/", 4 for the two wide characters and 27 for the
    // rest.
    w.set_size(120, 27);
    w.invalidate();
    const VideoMemory v = numbered();
    const std::vector<std::string> lines = {
        "C: /  ext4  /dev/sda1",
        "D: /mnt/\x1b]0;owned\x07\x9b" "2J  vfat",              // control bytes from a mount point
        "E: /mnt/\xe4\xb8\xad\xe6\x96\x87/a-very-long-directory-name-indeed  ext4", // wide characters, too long
        "F: \xff\xfe broken",                                       // not UTF-8
    };
    // The second argument is the index of the marked line, counted from 0, so 1 marks the D: line;
    // -1 marks none.
    w.set_side_lines(lines, 1);
    std::string out;
    w.frame(v, false, 1, 1, CursorShape::hidden, out);
    Emulator emu(120, 27);
    emu.run(out);
    ASSERT_TRUE(emu.unknown.empty()) << emu.unknown.front();
    EXPECT_EQ(emu.row_text(0, 80), U" C: /  ext4  /dev/sda1");
    EXPECT_EQ(emu.row_text(1, 80), U" D: /mnt/?]0;owned??2J  vfat");
    // 39 columns from column 82, cut by display width: the two wide
    // characters take four.
    EXPECT_EQ(emu.row_text(2, 80), U" E: /mnt/\u4e2d\u6587/a-very-long-directory-name");
    // Each of the two invalid bytes becomes a question mark of its own.
    EXPECT_EQ(emu.row_text(3, 80), U" F: ?? broken");
    for (int y = 4; y < 27; ++y) EXPECT_EQ(emu.row_text(y, 80), U"") << "row " << y + 1;
    // Starts at x 81, past the blank column, and runs to the terminal's edge, well beyond the end
    // of the text.
    for (int x = 81; x < 120; ++x) {
        EXPECT_TRUE(emu.at(x, 1).reverse) << "the marked line stands out across its width, column " << x + 1;
        EXPECT_FALSE(emu.at(x, 0).reverse);
    }
    EXPECT_EQ(emu.row_text(0, 0).substr(0, 80), row(1)) << "the screen itself is untouched";

    // The mark moves: only those two lines are written again.
    w.set_side_lines(lines, 2);
    out.clear();
    // Forgets which cells were written, so that touched records the next frame alone.
    emu.untouch();
    w.frame(v, false, 1, 1, CursorShape::hidden, out);
    emu.run(out);
    for (int y = 0; y < 27; ++y) {
        bool touched = false;
        for (int x = 0; x < 120; ++x) touched = touched || emu.touched[static_cast<std::size_t>(y * 120 + x)];
        // Row 2 loses the mark and row 3 gains it; a write to any other row, the DOS screen's part
        // included, fails here.
        EXPECT_EQ(touched, y == 1 || y == 2) << "row " << y + 1;
    }
    EXPECT_FALSE(emu.at(100, 1).reverse);
    EXPECT_TRUE(emu.at(100, 2).reverse);

    // No lines: the area is cleared.
    w.set_side_lines({}, -1);
    out.clear();
    w.frame(v, false, 1, 1, CursorShape::hidden, out);
    // The same emulator still holds the old lines, so blank rows prove that the frame erased them.
    emu.run(out);
    for (int y = 0; y < 27; ++y) EXPECT_EQ(emu.row_text(y, 80), U"") << "row " << y + 1;
    EXPECT_EQ(emu.row_text(2), row(3));
}

TEST(FitToWidth, CutsByDisplayWidthAndMakesTextSafe) {
    ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    // used counts columns, not bytes: the two wide characters and the x are 7 bytes but 5 columns.
    // At width 3 only the first wide character fits, giving 2 and leaving a column free. Without
    // UTF-8 each character outside ASCII becomes one question mark, whatever its width.
    struct Case {
        const char* text;
        int width;
        bool utf8;
        const char* shown;
        int used;
    } cases[] = {
        {"/mnt/usb", 20, true, "/mnt/usb", 8},
        {"/mnt/usb", 4, true, "/mnt", 4},
        {"", 5, true, "", 0},
        {"abc", 0, true, "", 0},
        {"\xe4\xb8\xad\xe6\x96\x87x", 3, true, "\xe4\xb8\xad", 2},      // a wide character never half shown
        {"\xe4\xb8\xad\xe6\x96\x87x", 5, true, "\xe4\xb8\xad\xe6\x96\x87x", 5},
        {"e\xcc\x81t\xc3\xa9", 3, true, "e\xcc\x81t\xc3\xa9", 3},        // a combining accent takes no column
        {"a\x1b[2Jb\tc\x7f", 20, true, "a?[2Jb?c?", 9},
        {"\xc2\x9b" "31m", 20, true, "?31m", 4},                      // C1 control in UTF-8
        {"\xc0\xaf \xed\xa0\x80 \xe4\xb8", 20, true, "? ? ?", 5},       // overlong, surrogate, cut short
        {"caf\xc3\xa9 \xe4\xb8\xad", 20, false, "caf? ?", 6},          // no UTF-8 terminal: ASCII alone
    };
    for (const Case& c : cases) {
        // Starts at a value no row expects, so a call that does not set it fails even where 0 is
        // right.
        int used = -1;
        EXPECT_EQ(fit_to_width(c.text, c.width, c.utf8, used), c.shown) << c.text;
        EXPECT_EQ(used, c.used) << c.text;
    }
}

TEST(Notice, WrapsToTheWidthItHas) {
    EXPECT_TRUE(screen_fits(80, 24));
    EXPECT_TRUE(screen_fits(200, 60));
    EXPECT_FALSE(screen_fits(79, 25));
    EXPECT_FALSE(screen_fits(80, 23));

    // A line may fill the width exactly, as "one two" does at 7. A word longer than the width is
    // cut into pieces, and the next word joins the last piece only if it fits: "gh ij" would need
    // 5 columns of 3. Width 0 gives no lines.
    struct Case {
        const char* text;
        int width;
        std::vector<std::string> lines;
    } cases[] = {
        {"one two three", 20, {"one two three"}},
        {"one two three", 7, {"one two", "three"}},
        {"  one   two  ", 3, {"one", "two"}},
        {"abcdefgh ij", 3, {"abc", "def", "gh", "ij"}},
        {"abc", 0, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(wrap_words(c.text, c.width), c.lines) << c.text << " in " << c.width;

    for (const auto& [cols, rows] : {std::pair{79, 25}, {40, 10}, {12, 40}, {5, 3}}) {
        const std::vector<std::string> lines = notice_lines(cols, rows);
        std::string all;
        for (const std::string& l : lines) {
            // Strictly less, so the terminal's last column stays free.
            EXPECT_LT(static_cast<int>(l.size()), cols) << l;
            all += (all.empty() ? "" : " ") + l;
        }
        EXPECT_LE(static_cast<int>(lines.size()), rows);
        // Joining the lines with blanks restores the sentence only if no word was cut. At 12
        // columns a line holds up to 11 characters, enough for the longest word, "characters" with
        // 10; at 5 x 3 only the size limits are checked.
        if (cols >= 12) {
            EXPECT_EQ(all, "VOLMETER needs a terminal of at least 80 x 24 characters (this one is " + std::to_string(cols) +
                               " x " + std::to_string(rows) + "): enlarge it, or press Esc to leave.");
        }
    }
}

} // namespace
} // namespace vm::host
