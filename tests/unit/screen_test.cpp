// Screen cells, attributes, the monochrome mapping, shadows, fills, cursor
// and display detection.
#include <gtest/gtest.h>

#include "frame/volmeter.h"
#include "sim/sim_pc.h"
#include "textwin/console.h"
#include "base/cp437.h"
#include "textwin/screen.h"

namespace vm {
namespace {

// Calls the cell, fill, cursor and console routines and looks at the video memory and cursor
// registers of the simulated PC afterwards. detect_display in SetUp derives
// screen_state.display_class from the adapter, and that class decides whether attributes are
// mapped for monochrome. Tests that need the monochrome behaviour set the class to 0 by hand after
// SetUp. The code page test at the end works on strings alone and needs no fixture.
class ScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        reset_program_state();
        set_platform(pc);
        detect_display();
    }
    SimPC pc;
};

// In these cases a background of 1 or 2 turns black and leaves normal or bright text (0x17 gives
// 0x07, 0x1F gives 0x0F), while a background of 4 or 5 turns into reverse video. The blink bit is
// dropped: 0x87 gives 0x07.
TEST_F(ScreenTest, MonoAttrExamples) {
    const std::pair<int, int> cases[] = {{0x07, 0x07}, {0x0F, 0x0F}, {0x70, 0x70}, {0x08, 0x08}, {0x87, 0x07},
                                         {0x1F, 0x0F}, {0x17, 0x07}, {0x2F, 0x0F}, {0x0E, 0x0F}, {0x4F, 0x70},
                                         {0x47, 0x78}, {0x5E, 0x70}, {0x74, 0x78}};
    for (const auto& [in, out] : cases) EXPECT_EQ(mono_attr(in), out) << std::hex << in;
}

// In these cases a background from 1 to 7 becomes the text colour on black, as 0x4E gives 0x04. On
// a black or bright background, bright text falls to 0x07 and darker text to 0x08. The character
// stays.
TEST_F(ScreenTest, ShadowCellExamples) {
    const std::pair<int, int> cases[] = {{0x70, 0x07}, {0x1F, 0x01}, {0x4E, 0x04}, {0x0F, 0x07},
                                         {0x07, 0x08}, {0x00, 0x08}, {0xF0, 0x08}, {0x9F, 0x07}};
    for (const auto& [in, out] : cases) {
        write_cell(10, 10, in, 'Q');
        shadow_cell(10, 10);
        EXPECT_EQ(pc.attr_at(10, 10), out) << std::hex << in;
        EXPECT_EQ(pc.char_at(10, 10), 'Q');
    }
    screen_state.display_class = 0;
    // The raw write leaves 0x1F in memory even on a monochrome display, where write_cell would
    // have stored 0x0F. The shadow is therefore worked out from the colour value.
    write_attr_raw(10, 10, 0x1F);
    shadow_cell(10, 10);
    EXPECT_EQ(pc.attr_at(10, 10), 0x07); // 0x01 mapped for monochrome
}

TEST_F(ScreenTest, CellWritesAndMonochromeMapping) {
    write_cell(1, 1, 0x1F, 'A');
    // A cell takes two bytes in video memory, the character first and then its attribute.
    EXPECT_EQ(pc.video[0], 'A');
    EXPECT_EQ(pc.video[1], 0x1F);
    screen_state.display_class = 0;
    write_cell(1, 1, 0x1F, 'A');
    EXPECT_EQ(pc.video[1], 0x0F);
    write_attr_raw(1, 1, 0x1F);
    EXPECT_EQ(pc.video[1], 0x1F);
}

TEST_F(ScreenTest, WriteStringWrapsIntoNextRowButNeverLeavesTheBuffer) {
    write_string(79, 1, "xyz");
    EXPECT_EQ(pc.char_at(79, 1), 'x');
    EXPECT_EQ(pc.char_at(80, 1), 'y');
    EXPECT_EQ(pc.char_at(1, 2), 'z');
    // Taken after the wrapped write, so that the loop below finds only what the writes at the
    // edges change. It leaves out the last 4 bytes, which are the two cells of row 25 that receive
    // a and b.
    const VideoMemory before = pc.video;
    write_string(79, 25, "abcdef");   // runs off the last cell
    write_cell(0, 1, 0x1F, 'q');      // before the first cell
    write_cell(1, 26, 0x1F, 'q');
    write_cell(-500, -500, 0x1F, 'q');
    EXPECT_EQ(pc.char_at(79, 25), 'a');
    EXPECT_EQ(pc.char_at(80, 25), 'b');
    for (std::size_t i = 0; i < before.size() - 4; ++i) EXPECT_EQ(pc.video[i], before[i]) << i;
    EXPECT_EQ(read_char(0, 0), ' ');
    EXPECT_EQ(read_char(81, 25), ' ');
}

TEST_F(ScreenTest, FillRowsCoversColumns2To78) {
    screen_state.fill_char = 0xB0;
    screen_state.fill_attr = 0x1E;
    fill_rows(2, 23);
    int filled = 0;
    for (int y = 1; y <= 25; ++y) {
        for (int x = 1; x <= 80; ++x) {
            const bool inside = y >= 2 && y <= 23 && x >= 2 && x <= 78;
            if (pc.char_at(x, y) == 0xB0) ++filled;
            EXPECT_EQ(pc.char_at(x, y) == 0xB0, inside) << x << "," << y;
        }
    }
    // Rows 2 to 23 and columns 2 to 78 make 22 * 77 = 1694 cells; column 1 and columns 79 and 80
    // keep what they had.
    EXPECT_EQ(filled, 22 * 77);
}

TEST_F(ScreenTest, CursorShapes) {
    set_cursor_shape(1);
    EXPECT_EQ(pc.cursor_start, 0x06);
    EXPECT_EQ(pc.cursor_end, 0x07);
    set_cursor_shape(2);
    EXPECT_EQ(pc.cursor_start, 0x00);
    // Bit 5 of the start line turns the cursor off on the display hardware. The unknown shape that
    // follows must leave this 0x20 as it is.
    set_cursor_shape(0);
    EXPECT_EQ(pc.cursor_start, 0x20);
    set_cursor_shape(3); // no such shape
    EXPECT_EQ(pc.cursor_start, 0x20);
    screen_state.display_class = 0;
    set_cursor_shape(1);
    EXPECT_EQ(pc.cursor_start, 0x0B);
    EXPECT_EQ(pc.cursor_end, 0x0C);
}

TEST_F(ScreenTest, BlinkAndBrightBackgrounds) {
    enable_bright_backgrounds();
    EXPECT_FALSE(screen_state.blink_enabled);
    EXPECT_FALSE(pc.blinking);
    enable_blinking();
    EXPECT_TRUE(screen_state.blink_enabled);
    EXPECT_TRUE(pc.blinking);
}

TEST_F(ScreenTest, DisplayDetection) {
    struct Case {
        Adapter adapter;
        int expected;
    } cases[] = {{Adapter::monochrome, 0}, {Adapter::colour, 3}, {Adapter::ega_vga, 15}};
    for (const auto& c : cases) {
        pc.adapter = c.adapter;
        detect_display();
        EXPECT_EQ(screen_state.display_class, c.expected);
    }
}

TEST_F(ScreenTest, EveryCellOperationWaitsForTheScreenFlag) {
    pc.screen_flag_busy_reads = 7;
    write_cell(5, 5, 0x1F, 'Z');
    // The single write above must have read the flag until the seven busy answers were used up.
    EXPECT_EQ(pc.screen_flag_busy_reads, 0);
    EXPECT_EQ(pc.char_at(5, 5), 'Z');
}

TEST_F(ScreenTest, ConsoleClipsWhatFallsOffTheScreen) {
    console_set_attr(0x4F);
    console_goto(78, 3);
    console_write("abcdef");
    EXPECT_EQ(pc.row_text(3).substr(77), "abc");
    EXPECT_EQ(pc.char_at(1, 4), 0); // nothing wrapped
    // The digits 1, 2 and 3 fall on columns -2, -1 and 0 and are lost, so 4 is the first to
    // appear, in column 1.
    console_goto(-2, 5);
    console_print("%s", "12345");
    EXPECT_EQ(pc.row_text(5).substr(0, 2), "45");
    EXPECT_EQ(pc.attr_at(1, 5), 0x4F);
}

TEST_F(ScreenTest, ConsoleCopiesRectanglesOutAndBack) {
    write_cell(3, 3, 0x1F, 'a');
    std::vector<std::uint8_t> saved;
    ASSERT_TRUE(console_copy_out(2, 2, 4, 4, saved));
    // Both corners belong to the rectangle: 3 * 3 cells of two bytes each are 18 bytes.
    EXPECT_EQ(saved.size(), 18u);
    write_cell(3, 3, 0x70, 'b');
    ASSERT_TRUE(console_copy_in(2, 2, 4, 4, saved));
    EXPECT_EQ(pc.char_at(3, 3), 'a');
    EXPECT_EQ(pc.attr_at(3, 3), 0x1F);
    // Column 81 does not exist, and a rectangle that reaches past the edge is refused rather than
    // clipped.
    EXPECT_FALSE(console_copy_out(70, 1, 81, 2, saved));
}

TEST(Cp437Test, TextsOfTheDesignBecomeTheirBytes) {
    constexpr auto t = cp437("╡ VOLumes ░▒▓ \x11┘ ·");
    EXPECT_EQ(static_cast<unsigned char>(t[0]), 0xB5);
    EXPECT_EQ(static_cast<unsigned char>(t[10]), 0xB0);
    EXPECT_EQ(static_cast<unsigned char>(t[14]), 0x11);
    EXPECT_EQ(static_cast<unsigned char>(t[15]), 0xD9);
    EXPECT_EQ(static_cast<unsigned char>(t[17]), 0xFA);
    // The way back works only if no two of these bytes share a glyph, so the loop also guards
    // against doubles in the table.
    for (int b = 1; b < 256; ++b) {
        const std::string glyph = utf8_glyph(static_cast<std::uint8_t>(b));
        EXPECT_EQ(static_cast<unsigned char>(cp437_from_utf8(glyph)[0]), b) << b;
    }
    // A character that the code page lacks becomes one question mark, although it takes three
    // bytes in UTF-8.
    EXPECT_EQ(cp437_from_utf8("a€b"), "a?b");
}

} // namespace
} // namespace vm
