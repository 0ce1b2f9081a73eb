// Figures of the main screen: byte counts with their groups, the drive
// list's fields and their larger units, the bar chart's scale, the scale
// bar, and the two text helpers of the frame.
#include <gtest/gtest.h>

#include <cctype>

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

TEST(FormatBytes, FiguresTooWideForTheirFieldTakeTheSmallestUnitThatFits) {
    struct Case {
        double value;
        std::size_t width, reserve;
        const char* text;
    } cases[] = {
        {4294967295.0, 13, 0, "4,294,967,295"}, // exactly fills the detail field
        {3000000000000.0, 13, 0, "3,000,000 MB"},
        {1234567890123.0, 13, 0, "1,234,568 MB"}, // rounded to the nearest unit
        {99999999000000.0, 13, 0, "99,999,999 MB"},
        {99999999999999.0, 13, 0, "100,000 GB"}, // rounding up makes MB too wide
        {100000000000000.0, 13, 0, "100,000 GB"},
        {11000000000.0, 20, 6, "11,000,000,000"},      // totals: fits with " (45%)"
        {111669149696.0, 20, 6, "111,669,150 KB"},     // one character too many in bytes
        {3234567890123.0, 20, 7, "3,234,568 MB"},      // " (100%)"
        {0, 20, 6, "0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fit_bytes(c.value, c.width, c.reserve), c.text) << c.value;
        EXPECT_LE(fit_bytes(c.value, c.width, c.reserve).size() + c.reserve, c.width) << c.value;
    }
}

TEST(DriveListFields, CapacityInWholeMegabytesBelow1000ThenOneUnitUpAsSoonAsTheFieldWouldFill) {
    const std::pair<std::uint64_t, const char*> cases[] = {
        {1457664, "   1"}, // 1.457664 + 0.5 truncates to 1
        {362496, "   0"},
        {8000000, "   8"},
        {900000000, " 900"},
        {999499999, " 999"},
        {999500000, "1.0G"}, // 1000 would touch the drive letter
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
    constexpr std::uint64_t kSmall = 300000000;         // a drive below 1000 MB
    constexpr std::uint64_t kLarge = 300000000000000ULL; // 300 TB
    const struct {
        std::uint64_t bytes, capacity;
        const char* text;
    } cases[] = {
        {0, kSmall, "   0.0k"},
        {999999, kSmall, "1000.0k"}, // a small drive shows as it always did
        {999999, kLarge, "   1.0m"}, // a larger one would touch the percentage
        {999949, kLarge, " 999.9k"},
        {1000000, kSmall, "   1.0m"},
        {7000000, kSmall, "   7.0m"},
        {258300000, kSmall, " 258.3m"},
        {900000000, kLarge, " 900.0m"},
        {999949999, kLarge, " 999.9m"},
        {999950000, kLarge, "   1.0g"}, // 1000.0m would fill the field
        {1363100000, kLarge, "   1.4g"},
        {999949999999ULL, kLarge, " 999.9g"},
        {999950000000ULL, kLarge, "   1.0t"},
        {3000000000000ULL, kLarge, "   3.0t"},
        {300000000000000ULL, kLarge, " 300.0t"},
        {999950000000000ULL, kLarge, "   1.0p"},
        {UINT64_MAX, UINT64_MAX, "  18.4e"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(list_amount_text(c.bytes, c.capacity), c.text) << c.bytes;
        EXPECT_EQ(list_amount_text(c.bytes, c.capacity).size(), 7u) << c.bytes;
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
            drive_table.capacity[4] = cap;
            drive_table.free[4] = cap - static_cast<std::uint64_t>(static_cast<double>(cap) * used);
            sort_order.key = 1;
            sort_drives();
            draw_drive_list();
            const std::string entry = test::cells(pc, 34, 2 + 2 + 3, 22);
            SCOPED_TRACE(entry);
            EXPECT_EQ(entry[0], 'D');
            // Capacity: whole megabytes after a blank, or a figure with its unit.
            EXPECT_TRUE(entry[1] == ' ' || std::isupper(static_cast<unsigned char>(entry[4]))) << cap;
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
        {9999999.0, "Kb", 9999},         {10000000.0, "Mb", 10},          {4000000000.0, "Mb", 4000},
        {9999999999.0, "Mb", 9999},      {10000000000.0, "Gb", 10},       {3000000000000.0, "Gb", 3000},
        {10000000000000.0, "Tb", 10},    {0.0, "Kb", 0},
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

TEST(ScaleBar, InUseCells) {
    reset_program_state();
    struct Case {
        double capacity, free;
        int cells;
    } cases[] = {
        {100, 100, 0},       // nothing in use: P = 100
        {100, 0, 43},        // everything in use
        {100000, 99999, 1},  // 0.001 % in use still shows one cell
        {1000, 495, 21},     // 50.5 % in use: P = 50
        {0, 0, 0},           // no drive in the range
    };
    for (const auto& c : cases) {
        totals.capacity = c.capacity;
        totals.free = c.free;
        totals.used = c.capacity - c.free;
        EXPECT_EQ(scale_used_cells(), c.cells) << c.capacity << " " << c.free;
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
