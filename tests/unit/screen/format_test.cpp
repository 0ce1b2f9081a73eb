// Figures of the main screen: byte counts with their groups, the drive
// list's fields and their larger units, the bar chart's scale, the scale
// bar, and the two text helpers of the frame.
#include <gtest/gtest.h>

#include <cctype>

#include "base/figures.h"
#include "display/panels.h"
#include "frame/main_screen.h"
#include "frame/volmeter.h"
#include "sim/sim_pc.h"
#include "survey/drives.h"
#include "tests/unit/screen_compare.h"

namespace vm {
namespace {

TEST(FormatBytes, WholeNumbersWithGroupsOfThree) {
    const std::pair<double, const char*> cases[] = {
        {0, "0"},
        {7, "7"},
        {1000, "1,000"},
        {65536, "65,536"},
        {1000000, "1,000,000"},
        {1000000000, "1,000,000,000"},
        {123456789012.0, "123,456,789,012"},
        {4294967295.0, "4,294,967,295"},
        {1000.75, "1,000"},                          // the fraction is dropped
        {1234567890123456.0, "1,234,567,890,123,456"}, // beyond a thousand G, still grouped
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(format_bytes(value), text) << value;
}

TEST(FormatBytes, APanelSpeaksTheSmallestUnitInWhichAllItsFiguresFit) {
    const struct {
        double value;
        int unit;
        const char* text;
    } in_unit[] = {
        {8000000, 0, "8,000,000 B"},
        {0, 0, "0 B"},
        {7309457664.0, 1, "7,309,458 kB"}, // rounded to the nearest unit
        {999999, 1, "1,000 kB"},
        {1234567890123.0, 2, "1,234,568 MB"},
        {3000000000000.0, 3, "3,000 GB"},
        {28672, 3, "29 kB"}, // a new filesystem's use in a panel of GB: not 0
        {0, 3, "0 GB"},
    };
    for (const auto& c : in_unit) EXPECT_EQ(bytes_in_unit(c.value, c.unit), c.text) << c.value;

    // The detail panel's four figures of eleven columns; the totals' of
    // twenty less their share.
    EXPECT_EQ(common_unit({{8000000, 11}, {7000000, 11}, {0, 11}, {1000000, 11}}), 0);   // 8,000,000 B
    EXPECT_EQ(common_unit({{4294967295.0, 11}, {0, 11}}), 2);                           // 4,295 MB
    EXPECT_EQ(common_unit({{3000000000000.0, 11}, {1234567890123.0, 11}}), 3);          // 3,000 GB
    EXPECT_EQ(common_unit({{11000000000.0, 20}, {900000000.0, 14}}), 0);               // 900,000,000 B (9%)
    EXPECT_EQ(common_unit({{111669149696.0, 20}, {71669149696.0, 14}}), 1);            // one column too many in B
    EXPECT_EQ(common_unit({{1e30, 11}}), kLastByteUnit);                                // beyond every unit

    // The F6 axis and growth: one decimal in the unit where the figure
    // lies between 1 and 1000.
    const std::pair<double, const char*> decimal[] = {
        {512, "512 B"}, {999, "999 B"}, {1000, "1.0 kB"}, {14899140, "14.9 MB"}, {192332255000.0, "192.3 GB"},
    };
    for (const auto& [value, text] : decimal) EXPECT_EQ(decimal_in_unit(value, unit_of(value)), text) << value;
    EXPECT_EQ(decimal_in_unit(180100000000.0, 3), "180.1 GB");
    EXPECT_EQ(decimal_in_unit(46386000, 3), "0.0 GB"); // the low end of an axis in the top's unit
}

TEST(UsePercent, DfsUseSharpRoundedUp) {
    const struct {
        std::uint64_t used, avail;
        int percent;
    } cases[] = {
        {0, 0, 0},                           // a filesystem without blocks
        {0, 100, 0},                         // nothing in use
        {1, 99999, 1},                       // any use at all shows
        {7000000, 1000000, 88},              // 87.5 rounds up
        {50, 50, 50},                        // an exact share stays
        {2, 1, 67},
        {99999, 1, 100},                     // almost full
        {100, 0, 100},                       // nothing left for a user, whatever the reserve
        {24584863744ULL, 78160416768ULL, 24}, // a root filesystem with a large reserve: df says 24 %
        {UINT64_MAX, UINT64_MAX, 50},         // no overflow
    };
    for (const auto& c : cases) EXPECT_EQ(use_percent(c.used, c.avail), c.percent) << c.used << " " << c.avail;
}

TEST(DriveListFields, CapacityInThreeColumnsAndItsUnitLetter) {
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "0.0k"},
        {512, "0.5k"},
        {362496, "362k"},
        {1457664, "1.5M"},
        {8000000, "8.0M"},
        {900000000, "900M"},
        {999499999, "999M"},
        {999500000, "1.0G"}, // 1000M would touch the drive letter
        {1000000000, "1.0G"},
        {4294967295ULL, "4.3G"},
        {9949999999ULL, "9.9G"},
        {9960000000ULL, " 10G"}, // 10.0 would fill the field
        {26211000000ULL, " 26G"},
        {500000000000ULL, "500G"},
        {999499999999ULL, "999G"},
        {999500000000ULL, "1.0T"},
        {3000000000000ULL, "3.0T"},
        {9940000000000ULL, "9.9T"},
        {9960000000000ULL, " 10T"},
        {300000000000000ULL, "300T"},
        {999500000000000ULL, "1.0P"},
        {UINT64_MAX, " 18E"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(list_capacity_text(bytes), text) << bytes;
}

TEST(DriveListFields, AmountsOneUnitUpFrom1000InTheirUnitOn) {
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "   0.0k"},
        {512, "   0.5k"},
        {999949, " 999.9k"},
        {999999, "   1.0M"}, // 1000.0k would touch the figure before it
        {1000000, "   1.0M"},
        {7000000, "   7.0M"},
        {258300000, " 258.3M"},
        {900000000, " 900.0M"},
        {999949999, " 999.9M"},
        {999950000, "   1.0G"},
        {1363100000, "   1.4G"},
        {999949999999ULL, " 999.9G"},
        {999950000000ULL, "   1.0T"},
        {3000000000000ULL, "   3.0T"},
        {300000000000000ULL, " 300.0T"},
        {999950000000000ULL, "   1.0P"},
        {UINT64_MAX, "  18.4E"},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(list_amount_text(bytes), text) << bytes;
        EXPECT_EQ(list_amount_text(bytes).size(), 7u) << bytes;
    }
}

// Every entry of drives from 900 MB to 300 TB, with all kinds of use: no
// figure runs into the one before it.
TEST(DriveListFields, NoFigureTouchesTheOneBeforeIt) {
    reset_program_state();
    SimPC pc;
    set_platform(pc);
    std::vector<std::uint64_t> sizes;
    for (double s = 9e8; s <= 3e14; s *= 1.37) sizes.push_back(static_cast<std::uint64_t>(s));
    sizes.push_back(999500000);
    sizes.push_back(300000000000000ULL);
    for (const std::uint64_t cap : sizes) {
        for (const double used : {0.0, 0.000001, 0.01, 0.482, 0.5, 0.9996, 1.0}) {
            drive_table = DriveTable{};
            drive_table.capacity[0] = drive_table.capacity[27] = 1;
            drive_table.present[4] = true;
            drive_table.capacity[4] = cap;
            drive_table.used[4] = static_cast<std::uint64_t>(static_cast<double>(cap) * used);
            drive_table.free[4] = cap - drive_table.used[4];
            sort_order.key = 1;
            sort_drives();
            draw_drive_list();
            const std::string entry = test::cells(pc, 34, 2 + 2 + 3, 22);
            SCOPED_TRACE(entry);
            EXPECT_EQ(entry[0], 'D');
            // Capacity: a figure with its unit letter.
            EXPECT_TRUE(std::isalpha(static_cast<unsigned char>(entry[4]))) << cap;
            EXPECT_EQ(entry[5], ' ') << "in use " << cap << " " << used;
            EXPECT_EQ(entry[15], ' ') << "free " << cap << " " << used;
        }
    }
}

TEST(BarScale, UnitTopAndLabels) {
    struct Case {
        double largest;
        std::string_view unit;
        int top;
    } cases[] = {
        {9999999.0, "kB", 9999},         {10000000.0, "MB", 10},          {4000000000.0, "MB", 4000},
        {9999999999.0, "MB", 9999},      {10000000000.0, "GB", 10},       {3000000000000.0, "GB", 3000},
        {10000000000000.0, "TB", 10},    {0.0, "kB", 0},
    };
    for (const auto& c : cases) {
        const BarScale s = bar_scale(c.largest);
        EXPECT_EQ(s.unit_label, c.unit) << c.largest;
        EXPECT_EQ(s.top, c.top) << c.largest;
        EXPECT_EQ(s.labels[0], 0);
        EXPECT_EQ(s.labels[19], c.top);
    }
    const BarScale ten = bar_scale(10000000.0);
    const std::array<std::int16_t, 20> labels = {0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 10};
    EXPECT_EQ(ten.labels, labels);
}

TEST(BarScale, HeightCountsTheLabelsReachedAndFillsToTheTopFromTheNextToLast) {
    const BarScale s = bar_scale(10000000.0); // labels 0,0,1,1,...,8,8,9,10
    const std::pair<int, int> cases[] = {{0, 2}, {1, 4}, {7, 16}, {8, 18}, {9, 20}, {10, 20}};
    for (const auto& [value, height] : cases) EXPECT_EQ(bar_height(s, value), height) << value;
}

TEST(ScaleBar, InUseCellsByTheShareInUseOfWhatCanBeFilled) {
    reset_program_state();
    struct Case {
        std::uint64_t capacity, used, free;
        int cells;
    } cases[] = {
        {100, 0, 100, 0},          // nothing in use
        {100, 100, 0, 43},         // everything in use
        {100000, 1, 99999, 1},     // 0.001 % in use still shows one cell
        {1000, 505, 495, 21},      // 50.5 % in use: 51 % of 43 cells
        {100, 19, 76, 8},          // a 5 % reserve: 20 % in use, not 24
        {100, 95, 0, 43},          // nothing left for a user: full
        {0, 0, 0, 0},              // no drive, or one without blocks
    };
    for (const auto& c : cases) {
        totals.capacity = c.capacity;
        totals.used = c.used;
        totals.free = c.free;
        EXPECT_EQ(scale_used_cells(), c.cells) << c.capacity << " " << c.used << " " << c.free;
    }
}

TEST(TextHelpers, PutNumberFieldAndOverlayText) {
    const struct {
        int width, value;
        const char* before;
        const char* after;
    } cases[] = {
        {2, 7, "mm/dd", "07/dd"}, {2, 123, "mm/dd", "23/dd"}, {4, 5, "xxxxx", "0005x"},
        {1, 9, "ab", "9b"},       {2, 100, "yy", "00"},
    };
    for (const auto& c : cases) {
        std::string text = c.before;
        put_number_field(c.width, text, c.value);
        EXPECT_EQ(text, c.after) << c.width << " " << c.value;
    }
    std::string dest = "abcde";
    EXPECT_EQ(overlay_text(dest, "TWELVE_CHARS"), 12);
    EXPECT_EQ(dest, "TWELV"); // never longer than it was
    dest = "abcde";
    overlay_text(dest, "XY");
    EXPECT_EQ(dest, "XYcde");
}

} // namespace
} // namespace vm
