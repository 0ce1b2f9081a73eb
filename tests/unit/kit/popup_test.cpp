// Pop-up windows: layout, frames, shadows, colours, the saved background and
// the kit's error notice.
#include "kit_fixture.h"

#include "base/colors.h"
#include "textwin/console.h"

namespace vm {
namespace {

using test::AttrPicture;
using test::KitTest;
using test::Picture;
using test::repeat;

constexpr auto kMessageTitle = cp437("┤ MESSAGE ├");
constexpr auto kHlpText = cp437(" Unable to locate this program's .HLP file - Help WILL NOT be available. ~");

// Style 11 is a single-line frame with a shadow. The colour 260 is 256 + 4 and stands for palette
// entry 4. rows counts text rows only, without the frame.
PopupWindow message_like() {
    PopupWindow w;
    w.style = 11;
    w.column = 2;
    w.row = 20;
    w.rows = 1;
    w.body_attr = 260;
    return w;
}

class PopupTest : public KitTest {
protected:
    // Screens seen at every key wait (the error notice waits for a key).
    void watch_waits() {
        // Text and attributes are taken at the same wait, so equal indexes in the two vectors
        // belong to one picture.
        pc.on_wait = [this](SimPC& p) { seen.push_back(p.screen_text()); seen_attrs.push_back(p.attr_text()); };
    }
    std::vector<std::string> seen;
    std::vector<std::string> seen_attrs;
};

TEST_F(PopupTest, MessageWindowDrawsFrameTitleTextShadowAndPutsBackItsFootprint) {
    paint_digits();
    console_state.normal_attr = 0x1F;
    console_goto(33, 7);
    const VideoMemory before = pc.video;
    PopupWindow w = message_like();
    ASSERT_EQ(popup(1, w, kMessageTitle.view(), kHlpText.view()), 0);

    EXPECT_EQ(w.width, 73);
    EXPECT_EQ(w.border, 1);
    EXPECT_EQ(w.item_count, 1);
    EXPECT_EQ(w.item_width, 73);
    ASSERT_TRUE(w.saved.has_value());
    // Two bytes per cell, character and attribute. The block covers the text width of 73 plus 2
    // for the frame and 1 for the shadow, and likewise 1 + 2 + 1 rows: 608 bytes.
    EXPECT_EQ(w.saved->size(), 76u * 4u * 2u);
    EXPECT_EQ(w.saved_column, 33);
    EXPECT_EQ(w.saved_row, 7);
    EXPECT_EQ(w.saved_attr, 0x1F);
    EXPECT_EQ(pc.cursor_start, 0x20); // hidden

    const std::string text = " Unable to locate this program's .HLP file - Help WILL NOT be available. ";
    // The digits under the shadow stay; only attributes show it. On row 21 the background is (21 %
    // 7 + 1) << 4 | 0Eh = 1Eh, so the shadowed cell becomes 01h, the old background as foreground.
    EXPECT_TRUE(test::screen_is(pc, Picture::digits()
                                        .put(2, 20, "┌─┤ MESSAGE ├" + repeat("─", 61) + "┐")
                                        .put(2, 21, "│" + text + "│")
                                        .put(2, 22, "└" + repeat("─", 73) + "┘")
                                        .str()));
    // Frame, title and text 4Fh (light grey on red would not read); the
    // shadow keeps the characters under it in the old background colour
    // on black.
    EXPECT_TRUE(test::attrs_are(pc, AttrPicture(&KitTest::background_attr)
                                        .run(2, 20, 75, 0x4F)
                                        .run(2, 21, 1, 0x4F)
                                        .run(3, 21, 73, 0x4F)
                                        .run(76, 21, 1, 0x4F)
                                        .run(77, 21, 1, 0x01)
                                        .run(2, 22, 75, 0x4F)
                                        .run(77, 22, 1, 0x02)
                                        .run(3, 23, 75, 0x03)
                                        .str()));

    // Cursor and colour are moved away first, so that command 30 has something to put back.
    console_goto(1, 1);
    console_set_attr(0x4E);
    EXPECT_EQ(popup(30, w, "", ""), 0);
    EXPECT_FALSE(w.saved.has_value());
    EXPECT_TRUE(pc.video == before);
    EXPECT_EQ(console_cursor_x(), 33);
    EXPECT_EQ(console_cursor_y(), 7);
    EXPECT_EQ(console_state.attr, 0x1F);
}

TEST_F(PopupTest, MainScreenFrameCoversTheWholeScreenWithoutShadow) {
    paint_digits();
    const std::string title = "╡ VOLumes-METERing Disk (C-E) Summary ╞" + repeat("═", 36);
    PopupWindow w;
    w.style = 2;
    w.column = 1;
    w.row = 1;
    w.rows = 22;
    w.body_attr = 260;
    const std::string title_bytes = cp437_from_utf8(title);
    // popup works on CP437 bytes, one per column; the UTF-8 text is longer, so the width has to be
    // checked after the conversion.
    ASSERT_EQ(title_bytes.size(), 75u);

    const VideoMemory before = pc.video;
    // Command 3 works out size and colours only; saved stays empty because nothing is covered.
    EXPECT_EQ(popup(3, w, title_bytes, "~"), 0);
    EXPECT_EQ(w.width, 77);
    EXPECT_FALSE(w.saved.has_value());
    EXPECT_TRUE(pc.video == before); // laying out draws nothing

    ASSERT_EQ(popup(1, w, title_bytes, "~"), 0);
    ASSERT_TRUE(w.saved.has_value());
    // 77 + 3 columns by 22 + 3 rows is exactly the screen. Space for a shadow is counted though
    // this style draws none, which is why column 80 and row 25 still show digits below.
    EXPECT_EQ(w.saved->size(), 80u * 25u * 2u);
    Picture want = Picture::digits();
    want.put(1, 1, "╒═" + title + "═╕");
    for (int y = 2; y <= 23; ++y) want.put(1, y, "│" + std::string(77, ' ') + "│");
    want.put(1, 24, "╘" + repeat("═", 77) + "╛");
    EXPECT_TRUE(test::screen_is(pc, want.str()));

    // Command 31 gives up the saved cells without putting them back, so the old picture can no
    // longer be restored from w.
    EXPECT_EQ(popup(31, w, "", ""), 0);
    EXPECT_FALSE(w.saved.has_value());
    EXPECT_TRUE(test::screen_is(pc, want.str())); // drawn for good
}

TEST_F(PopupTest, WindowPastTheRightOrBottomEdgeMovesLeftAndUp) {
    PopupWindow w;
    w.style = 1;
    w.column = 75;
    w.row = 20;
    w.rows = 5;
    w.body_attr = 0x70;
    // The footprint is 10 + 3 columns by 5 + 3 rows. From column 75 it would reach column 87, and
    // from row 20 row 27, so both coordinates in w are rewritten.
    ASSERT_EQ(popup(1, w, "", "ABCDEFGHIJ~"), 0);
    EXPECT_EQ(w.column, 66); // footprint ends at column 78
    EXPECT_EQ(w.row, 18);    // and exactly at row 25
    EXPECT_EQ(w.saved->size(), 13u * 8u * 2u);
    Picture want;
    want.put(66, 18, "┌──────────┐").put(66, 19, "│ABCDEFGHIJ│");
    for (int y = 20; y <= 23; ++y) want.put(66, y, "│          │");
    want.put(66, 24, "└──────────┘");
    EXPECT_TRUE(test::screen_is(pc, want.str()));
}

TEST_F(PopupTest, WindowAsWideAsTheScreenIsMovedToColumnOneNotOffTheScreen) {
    PopupWindow w;
    w.style = 1;
    w.column = 2;
    w.rows = 1;
    // The title gives a width of 75 + 2 = 77 and a footprint of 80. Ending that at column 78, as
    // for a narrower window, would put the start at -1, so column 1 is the lower limit.
    ASSERT_EQ(popup(1, w, std::string(75, 'T'), ""), 0);
    EXPECT_EQ(w.width, 77);
    EXPECT_EQ(w.column, 1);
    EXPECT_TRUE(test::screen_is(pc, Picture()
                                        .put(1, 1, "┌─" + std::string(75, 'T') + "─┐")
                                        .put(1, 2, "│" + std::string(77, ' ') + "│")
                                        .put(1, 3, "└" + repeat("─", 77) + "┘")
                                        .str()));
}

TEST_F(PopupTest, TooWideWindowIsRefusedWithTheNoticeOnRow12) {
    paint_digits();
    watch_waits();
    const VideoMemory before = pc.video;
    PopupWindow w = message_like();
    // 76 + 2 + 3 = 81 columns is one more than the screen has. The refusal is code 2, yet width
    // and colours are already filled in. No key is queued: the simulated keyboard answers Esc at
    // its end, and that dismisses the notice.
    EXPECT_EQ(popup(1, w, std::string(76, 'T'), ""), 2);
    EXPECT_EQ(w.width, 78);
    EXPECT_EQ(w.border, 1);
    EXPECT_EQ(w.frame_attr, 0x4F); // colours worked out all the same
    EXPECT_FALSE(w.saved.has_value());

    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(test::split_rows(seen[0])[11],
              test::split_rows(Picture::digits().put(6, 12, "Menu too wide for the screen  ═►PRESS ANY KEY TO CONTINUE").str())[11]);
    const std::string attrs12 = test::split_rows(seen_attrs[0])[11];
    // Two hex digits per cell: offset 10 is column 6, and 56 digits are the 28 characters of the
    // message. The prompt's 29 cells follow from offset 66, with bit 7 set.
    EXPECT_EQ(attrs12.substr(10, 56), repeat("70", 28));
    EXPECT_EQ(attrs12.substr(66, 58), repeat("F0", 29));
    EXPECT_EQ(pc.beeps(), 1);
    EXPECT_TRUE(pc.video == before); // the notice's cells are put back

    // The widest title that fits: 75 + 2 + 3 = 80.
    PopupWindow fits;
    fits.style = 1;
    fits.rows = 1;
    EXPECT_EQ(popup(1, fits, std::string(75, 'T'), ""), 0); // width 77
}

TEST_F(PopupTest, FailedAllocationShowsTheOverflowNoticeAndLeavesTheWindowClosed) {
    paint_digits();
    watch_waits();
    const VideoMemory before = pc.video;
    // The window would fit, so the failed allocation is the only reason for code 3. The unchanged
    // video memory at the end shows that no part of the window is left behind.
    pc.allocations_fail = true;
    PopupWindow w = message_like();
    EXPECT_EQ(popup(1, w, kMessageTitle.view(), kHlpText.view()), 3);
    EXPECT_FALSE(w.saved.has_value());
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(test::split_rows(seen[0])[11],
              test::split_rows(Picture::digits().put(6, 12, "Menu buffer overflow - menu ingored  ═►PRESS ANY KEY TO CONTINUE").str())[11]);
    EXPECT_TRUE(pc.video == before);
}

TEST_F(PopupTest, ClosingAClosedWindowReportsAndMarksIt) {
    paint_digits();
    watch_waits();
    const VideoMemory before = pc.video;
    PopupWindow w = message_like();
    // Closing without saved cells still returns 0; the caller can tell only from current, set to
    // -1, while the user gets the notice.
    EXPECT_EQ(popup(30, w, "", ""), 0);
    EXPECT_EQ(w.current, -1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(test::split_rows(seen[0])[11],
              test::split_rows(Picture::digits().put(6, 12, "Cannot close this window  ═►PRESS ANY KEY TO CONTINUE").str())[11]);
    EXPECT_TRUE(pc.video == before);

    // Command 31 keeps the picture; the window is closed afterwards.
    ASSERT_EQ(popup(1, w, kMessageTitle.view(), kHlpText.view()), 0);
    EXPECT_EQ(w.current, 0);
    const VideoMemory open = pc.video;
    EXPECT_EQ(popup(31, w, "", ""), 0);
    EXPECT_TRUE(pc.video == open);
    // The first 31 emptied saved, so this one finds nothing to close and raises the second notice;
    // the successful 31 raised none.
    EXPECT_EQ(popup(31, w, "", ""), 0);
    EXPECT_EQ(w.current, -1);
    EXPECT_EQ(seen.size(), 2u);
}

TEST_F(PopupTest, NestedWindowsCloseInReverseOrderAndGiveBackEachLayer) {
    paint_digits();
    const VideoMemory bare = pc.video;
    PopupWindow outer = message_like();
    outer.row = 10;
    outer.rows = 5;
    ASSERT_EQ(popup(1, outer, kMessageTitle.view(), "one~two~three~"), 0);
    const VideoMemory with_outer = pc.video;
    PopupWindow inner;
    inner.style = 13;
    inner.column = 6;
    inner.row = 12;
    inner.rows = 2;
    inner.body_attr = 261;
    ASSERT_EQ(popup(1, inner, "", "inner window~"), 0);
    EXPECT_FALSE(pc.video == with_outer);
    // The inner window overlaps the outer, so its saved cells hold part of the outer's picture.
    // Closed the other way round, the inner would paint those pieces back onto the bare screen.
    popup(30, inner, "", "");
    EXPECT_TRUE(pc.video == with_outer);
    popup(30, outer, "", "");
    EXPECT_TRUE(pc.video == bare);
}

TEST_F(PopupTest, PaletteEntriesGiveTheFourColours) {
    struct Case {
        int mode;
        bool bright_backgrounds;
        // palette is the raw entry, the others are the final colours. The item flips the
        // foreground's intensity, 9Fh to 97h; the highlight exchanges the two halves, 9Fh to F1h,
        // with the intensity dropped from the new foreground. A result that would not read is
        // replaced: 4Fh would give the item 47h, so it stays 4Fh.
        int palette, frame, item, highlight;
    } cases[] = {
        // Light grey on red, and red on blinking grey, do not read: the
        // item goes white, the highlight black.
        {7, false, 0x4F, 0x4F, 0x4F, 0xF0}, {7, false, 0x0F, 0x0F, 0x07, 0xF0}, {7, false, 0xF0, 0xF0, 0xF0, 0x0F},
        {7, false, 0x9F, 0x9F, 0x97, 0xF1}, {7, true, 0xF0, 0xF0, 0xF8, 0x0F},  {3, false, 0x9F, 0x9F, 0x97, 0xF1},
        // Class 3 with bright backgrounds cannot show bit 7: it goes.
        {3, true, 0x9F, 0x1F, 0x17, 0x71},
        // The program's own palette with bright backgrounds: main window,
        // F6, message and help, range; cyan reads only in black.
        {7, true, 0x0F, 0x0F, 0x07, 0xF0}, {7, true, 0x1F, 0x1F, 0x17, 0xF1}, {7, true, 0x3F, 0x30, 0x30, 0xF0},
        {7, true, 0x4F, 0x4F, 0x4F, 0xF4}, {7, true, 0x5F, 0x5F, 0x5F, 0xF5}, {7, true, 0x6F, 0x6F, 0x6F, 0xF6},
        // Monochrome, bright backgrounds on: the adapter's own attributes.
        {0, true, 0x2F, 0x0F, 0x07, 0x78},
    };
    for (const auto& c : cases) {
        // Each case starts from a fresh mode and then sets what bit 7 means, blinking or a bright
        // background, so neither carries over from the case before.
        start_mode(c.mode);
        if (c.bright_backgrounds) {
            enable_bright_backgrounds();
        } else {
            enable_blinking();
        }
        color_scheme.window_palette[4] = static_cast<std::uint8_t>(c.palette);
        PopupWindow w;
        w.style = 11;
        w.body_attr = 260;
        ASSERT_EQ(popup(3, w, "", "x~"), 0);
        EXPECT_EQ(w.frame_attr, c.frame) << std::hex << c.palette << " mode " << c.mode;
        EXPECT_EQ(w.item_attr, c.item) << std::hex << c.palette << " mode " << c.mode;
        EXPECT_EQ(w.body_attr, c.item) << std::hex << c.palette << " mode " << c.mode;
        EXPECT_EQ(w.highlight_attr, c.highlight) << std::hex << c.palette << " mode " << c.mode;
        // A second pass over final colours changes nothing.
        const PopupWindow first = w;
        // The first call replaced 260 by a plain attribute and filled in frame_attr, so entry 4 is
        // not looked up again; a window can be laid out repeatedly without its colours drifting.
        popup(3, w, "", "x~");
        EXPECT_EQ(w.frame_attr, first.frame_attr);
        EXPECT_EQ(w.highlight_attr, first.highlight_attr);
    }
}

TEST_F(PopupTest, ZeroFrameColourTakesTheDefaults) {
    PopupWindow w;
    // Below 256 the value is an attribute itself, not a palette entry. frame_attr stays at zero,
    // which asks for a derived colour.
    w.body_attr = 0x70;
    popup(3, w, "", "");
    EXPECT_EQ(w.frame_attr, 0x70); // white on light grey would not read
    EXPECT_EQ(w.item_attr, 0x70);
    EXPECT_EQ(w.body_attr, 0x70);
    EXPECT_EQ(w.highlight_attr, 0x0F);
}

TEST_F(PopupTest, ItemsFillTheGridRowByRow) {
    PopupWindow tall;
    tall.style = 1;
    tall.column = 10;
    tall.row = 5;
    tall.rows = 3;
    ASSERT_EQ(popup(1, tall, "", "ABCD~EFGH~IJKL~"), 0);
    EXPECT_EQ(tall.width, 4);
    // In a single column item 3 is at x = 10 + 1, just inside the frame, and y = 5 + 3 = 8.
    EXPECT_EQ(item_position(tall, 3).x, 11);
    EXPECT_EQ(item_position(tall, 3).y, 8);
    EXPECT_TRUE(test::screen_is(pc, Picture()
                                        .put(10, 5, "┌────┐")
                                        .put(10, 6, "│ABCD│")
                                        .put(10, 7, "│EFGH│")
                                        .put(10, 8, "│IJKL│")
                                        .put(10, 9, "└────┘")
                                        .str()));
    popup(30, tall, "", "");

    // The copy is taken after closing, so it holds no saved cells, only position and settings.
    PopupWindow wide = tall;
    wide.rows = 1;
    ASSERT_EQ(popup(1, wide, "", "ABCD~EFGH~IJKL~"), 0);
    // Three items in one row need three columns of 4 with a blank between them: 3 * 4 + 2 = 14.
    // The step of 5 puts the items at columns 11, 16 and 21.
    EXPECT_EQ(wide.width, 14);
    EXPECT_EQ(item_position(wide, 2).x, 16);
    EXPECT_EQ(item_position(wide, 3).x, 21);
    EXPECT_TRUE(test::screen_is(pc, Picture()
                                        .put(10, 5, "┌" + repeat("─", 14) + "┐")
                                        .put(10, 6, "│ABCD EFGH IJKL│")
                                        .put(10, 7, "└" + repeat("─", 14) + "┘")
                                        .str()));
}

TEST_F(PopupTest, StylesFourToNineNeedClassSevenAndFallBackOtherwise) {
    auto draw_styles = [this] {
        // Repainting first wipes the windows of the earlier run, which are not closed.
        paint_digits();
        for (int s = 4; s <= 9; ++s) {
            PopupWindow w;
            w.style = static_cast<std::int16_t>(s);
            // Without title and items a window is 2 wide, 4 with its frame; steps of 6 leave
            // digits showing between neighbours.
            w.column = static_cast<std::int16_t>(1 + (s - 4) * 6);
            w.row = 1;
            w.rows = 1;
            ASSERT_EQ(popup(1, w, "", ""), 0);
        }
        PopupWindow blank; // style 0 is blanks everywhere
        blank.column = 37;
        blank.rows = 1;
        ASSERT_EQ(popup(1, blank, "", ""), 0);
    };
    // Each array holds one screen row of the seven windows, four characters apiece: styles 4 to 9,
    // then the blank one.
    auto expected = [](const std::array<const char*, 7>& top, const std::array<const char*, 7>& mid,
                       const std::array<const char*, 7>& bottom) {
        Picture p = Picture::digits();
        for (int i = 0; i < 7; ++i) {
            p.put(1 + i * 6, 1, top[static_cast<std::size_t>(i)]);
            p.put(1 + i * 6, 2, mid[static_cast<std::size_t>(i)]);
            p.put(1 + i * 6, 3, bottom[static_cast<std::size_t>(i)]);
        }
        return p.str();
    };
    draw_styles();
    EXPECT_TRUE(test::screen_is(pc, expected({"Çääü", "åèèç", "îÉÉì", "Æûûô", "ÿ££Ö", "₧óóƒ", "    "},
                                             {"à  à", "ï  ï", "æ  æ", "ù  ù", "¥  ¥", "ú  ú", "    "},
                                             {"âääé", "ëèèê", "ÅÉÉÄ", "òûûö", "¢££Ü", "íóóá", "    "})));
    // In class 3 the six styles repeat the three line-drawn frames: 4 and 7 get the single line, 5
    // and 8 the mixed one, 6 and 9 the double.
    start_mode(3);
    draw_styles();
    EXPECT_TRUE(test::screen_is(pc, expected({"┌──┐", "╒══╕", "╔══╗", "┌──┐", "╒══╕", "╔══╗", "    "},
                                             {"│  │", "│  │", "║  ║", "│  │", "│  │", "║  ║", "    "},
                                             {"└──┘", "╘══╛", "╚══╝", "└──┘", "╘══╛", "╚══╝", "    "})));
}

TEST_F(PopupTest, FramelessShadowedWindowLeavesNothingBehind) {
    paint_digits();
    const VideoMemory before = pc.video;
    PopupWindow w;
    w.style = 20;
    w.column = 5;
    w.row = 5;
    w.rows = 2;
    w.body_attr = 0x70;
    // With no frame the text starts in the window's own column and row. The three letters take
    // columns 5 to 7, so the shadow falls on column 8, from row 6 down.
    ASSERT_EQ(popup(1, w, "", "abc~"), 0);
    EXPECT_EQ(w.border, 0);
    EXPECT_EQ(pc.char_at(5, 5), 'a');
    EXPECT_EQ(pc.attr_at(8, 6), 0x07); // the background 7Eh in shadow
    popup(30, w, "", "");
    EXPECT_TRUE(pc.video == before);
}

TEST_F(PopupTest, FirstCallDetectsTheDisplayAndInitialiseMasksTheMode) {
    kit_initialised = false;
    // 99 is a marker: reading 15 afterwards proves that popup detected the display even though it
    // was only asked for a layout.
    screen_state.display_class = 99;
    PopupWindow w;
    popup(3, w, "", "");
    EXPECT_EQ(screen_state.display_class, 15);
    EXPECT_EQ(popup(0, w, "", ""), 0); // detects again, then monochrome

    struct Case {
        Adapter adapter;
        int request, result;
    } cases[] = {{Adapter::monochrome, 7, 0}, {Adapter::colour, 7, 3}, {Adapter::colour, 3, 3},
                 {Adapter::ega_vga, 7, 7},    {Adapter::ega_vga, 3, 3}, {Adapter::ega_vga, 0, 0}};
    for (const auto& c : cases) {
        pc.adapter = c.adapter;
        // The request is masked by the detected class: on EGA or VGA 15 & 7 = 7 and 15 & 3 = 3,
        // while a colour adapter limits 7 to 3. A request of 0 negates to 0, the same call as
        // popup(0) above.
        EXPECT_EQ(popup(-c.request, w, "", ""), c.result);
        EXPECT_EQ(screen_state.display_class, c.result);
    }
}

} // namespace
} // namespace vm
