// The panels drawn on their own over a blank screen: switched off, placed
// partly off the screen, and the detail panel's volume labels.
#include <gtest/gtest.h>

#include "display/panels.h"
#include "base/colors.h"
#include "frame/startup.h"
#include "frame/volmeter.h"
#include "survey/drives.h"
#include "tests/unit/screen/drive_fixture.h"
#include "tests/unit/screen_compare.h"
#include "textwin/console.h"
#include "textwin/popup.h"
#include "textwin/screen.h"

namespace vm {
namespace {

class PanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        reset_program_state();
        set_platform(pc);
        test::add_fixture_drives(pc);
    }
    // What start-up and the first survey leave behind, on a blank screen.
    void prepare(int mode = 7) {
        PopupWindow init;
        startup_state.video_mode = static_cast<std::int16_t>(popup(-mode, init, "", ""));
        if (startup_state.video_mode != 3) enable_bright_backgrounds();
        adjust_colors_for_mode(startup_state.video_mode);
        drive_range.first = 1;
        drive_range.last = 8;
        read_drive_data();
        console_set_attr(0x07);
        console_clear();
    }
    void draw_all(int drive) {
        draw_drive_list();
        draw_totals_box();
        draw_bar_rows();
        draw_scale();
        draw_detail_panel(drive);
    }
    SimPC pc;
};

TEST_F(PanelTest, ARowOfZeroLeavesTheScreenAsItWas) {
    prepare();
    std::int16_t* rows[] = {&color_scheme.list_row, &color_scheme.totals_row, &color_scheme.scale_row,
                            &color_scheme.bars_row, &color_scheme.detail_row};
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const ColorScheme defaults = color_scheme;
        for (std::size_t j = 0; j < std::size(rows); ++j) {
            if (j != i) *rows[j] = 0;
        }
        console_set_attr(0x1E);
        console_clear();
        const VideoMemory blank = pc.video;
        // Alone, the panel draws something...
        draw_all(3);
        EXPECT_NE(pc.video, blank) << "row field " << i;
        // ...and nothing once its row is 0.
        *rows[i] = 0;
        console_set_attr(0x1E);
        console_clear();
        draw_all(3);
        EXPECT_EQ(pc.video, blank) << "row field " << i;
        color_scheme = defaults;
    }
}

TEST_F(PanelTest, PanelsPartlyOffTheScreenDrawTheirVisiblePartOnly) {
    prepare();
    color_scheme.panel_column = 60; // drive list and totals box run off the right edge
    color_scheme.list_row = 14;     // and the list off the bottom
    color_scheme.totals_row = 24;
    color_scheme.scale_row = 0;
    color_scheme.bars_column = -5; // labels and the first bars off the left edge
    color_scheme.bars_row = 8;     // base line below the last row
    color_scheme.detail_column = 40;
    color_scheme.detail_row = 25;
    draw_all(7);
    color_scheme.panel_column = 66;
    color_scheme.scale_row = 11;
    color_scheme.list_row = 0;
    color_scheme.totals_row = 0;
    color_scheme.bars_row = 0;
    color_scheme.detail_row = 0;
    draw_scale();
    EXPECT_TRUE(test::screen_is(pc, R"(






▒▒▒▒G▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒
    │
▒▒▒▒│▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒
    │                                                            ┌0%  10  20  30
▒▒▒▒│▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒                                         └▄▄▄▄▄▄▄▄▄▄▄▄▄▄
    │
▒▒▒▒║▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒                                   D Cap  Utilized   Fre
    ║                                                      R             %
▒▒▒▒║▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒                                   A1.5M 727.6k 50 730.1
    ║                                                      ░░░░░░░░░░░░░░░░░░░░░
▓D▓▓║▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓                                   C8.0M   7.0M 88   1.0
 │  ║                                                      D2.0G   0.0k  0   2.0
▒│▒▒║▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒                                   ░░░░░░░░░░░░░░░░░░░░░
 │  ║                                                      F1.0G   1.0G100   0.0
▒│▒▒║▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒                                   G4.0G   2.8G 70   1.2
 │ F║                                                      H300M 299.0M100   1.0
▒│▒║║▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒                                   ┌──────Total CAPACITY
 │ ║║                                           G          │      Total UTILI 70
)"));
}

TEST_F(PanelTest, DetailPanelShowsTheVolumeLabelWithoutItsDot) {
    // E: keeps 50 MB for root: neither in use nor free to users.
    pc.add_drive_bytes(5, 1'000'000'000, 250'000'000, "RESERVE");
    pc.set_reserve(5, 50'000'000);
    prepare();
    struct Case {
        int drive;
        const char* row22;
        const char* row23;
    } cases[] = {
        // eleven characters, found as DISKLABE.LXY; "8,000,000 B" would
        // fill its field, so the panel is in kB
        {3, "            C                             88                         12",
         "      DISKLABELXY    8,000 kB      7,000 kB      0 kB          1,000 kB"},
        // four characters, then blanks
        {4, "            D                              0                        100",
         "      DATA           2,000 MB      0 MB          0 MB          2,000 MB"},
        // exactly eight; a full drive
        {6, "            F                            100                          0",
         "      FULLDISK       1,000 MB      1,000 MB      0 MB          0 MB"},
        // none: the earlier label disappears; 69.1 % in use rounds up
        {7, "            G                             70                         30",
         "                     4,000 MB      2,765 MB      0 MB          1,235 MB"},
        {1, "            A                             50                         50",
         "                     1,458 kB      728 kB        0 kB          730 kB"},
        // 99.7 % in use shows 100, as df does, though 999,999 bytes are free
        {8, "            H                            100                          0",
         "                     300,000 kB    299,000 kB    0 kB          1,000 kB"},
        // the reserve a figure of its own: 700 of the 950 MB users can fill
        {5, "            E                             74                         26",
         "      RESERVE        1,000 MB      700 MB        50 MB         250 MB"},
    };
    for (const auto& c : cases) {
        draw_detail_panel(c.drive);
        EXPECT_EQ(test::rstrip(pc.row_text(22)), c.row22) << c.drive;
        EXPECT_EQ(test::rstrip(pc.row_text(23)), c.row23) << c.drive;
    }
    // Attributes: letter and label, capacity, in use, the reserve in the
    // frame's colour, free.
    draw_detail_panel(3);
    EXPECT_EQ(pc.attr_at(13, 22), 0x1F);
    EXPECT_EQ(pc.attr_at(7, 23), 0x1F);
    EXPECT_EQ(pc.attr_at(23, 23), 0x1B);
    EXPECT_EQ(pc.attr_at(40, 23), 0x1E);
    EXPECT_EQ(pc.attr_at(43, 22), 0x1E);
    EXPECT_EQ(pc.attr_at(52, 23), 0x1F);
    EXPECT_EQ(pc.attr_at(65, 23), 0x1A);
    EXPECT_EQ(pc.attr_at(70, 22), 0x1A);
}

// Filesystems too large to count in 64 bits, and one that reports more
// free than total: the survey saturates and clamps, and every panel draws
// them without a conversion out of range (the sanitizer build checks).
TEST_F(PanelTest, ExtremeFiguresSaturateAndStayInRange) {
    pc.add_drive(3, 4096, 1, std::uint64_t{1} << 60, 0, "HUGE");                             // 2^72 bytes, full
    pc.add_drive(4, 4096, 1, std::uint64_t{1} << 60, std::uint64_t{1} << 60);                 // 2^72 bytes, empty
    pc.add_drive(6, 512, 1, 1000, 5000, "LIAR");                                               // free above total
    pc.add_drive(7, 1, 1, UINT64_MAX, UINT64_MAX / 3);
    prepare();
    EXPECT_EQ(drive_table.capacity[3], UINT64_MAX);
    EXPECT_EQ(drive_table.free[6], drive_table.capacity[6]);
    for (int key = 1; key <= 6; ++key) {
        sort_order.key = static_cast<std::int16_t>(key);
        sort_drives();
        draw_all(3);
        draw_detail_panel(4);
        draw_detail_panel(6);
    }
    sort_order.key = 1;
    sort_drives();
    draw_all(6);
    EXPECT_EQ(test::cells(pc, 34, 6, 22), "C 18E  18.4E100   0.0k");
    EXPECT_EQ(test::cells(pc, 34, 7, 22), "D 18E   0.0k  0  18.4E");
    EXPECT_EQ(test::cells(pc, 34, 9, 22), "F512k   0.0k  0 512.0k");
    EXPECT_EQ(test::cells(pc, 34, 10, 22), "G 18E  12.3E 67   6.1E");
    EXPECT_EQ(test::rstrip(pc.row_text(22)), "            F                              0                        100");
}

} // namespace
} // namespace vm
