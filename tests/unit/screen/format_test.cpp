// Figures of the main screen: byte counts with their groups, the drive
// list's fields and their larger units, the bar chart's scale, the scale
// bar, and the two text helpers of the frame.
#include <gtest/gtest.h>

#include "display/panels.h"
#include "frame/main_screen.h"
#include "frame/volmeter.h"
#include "survey/drives.h"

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

TEST(DriveListFields, CapacityInWholeMegabytesThenLargerUnits) {
    const std::pair<std::uint64_t, const char*> cases[] = {
        {1457664, "   1"}, // 1.457664 + 0.5 truncates to 1
        {362496, "   0"},
        {8000000, "   8"},
        {4294967295ULL, "4295"},
        {9999499999ULL, "9999"},
        {9999500000ULL, " 10G"}, // 10,000 MB would not fit four columns
        {500000000000ULL, "500G"},
        {999400000000ULL, "999G"},
        {999500000000ULL, "1.0T"},
        {3000000000000ULL, "3.0T"},
        {9940000000000ULL, "9.9T"},
        {9960000000000ULL, " 10T"},
        {999400000000000ULL, "999T"},
        {1000000000000000ULL, "  1P"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(list_capacity_text(bytes), text) << bytes;
}

TEST(DriveListFields, AmountsInKilobytesOrMegabytesThenLargerUnits) {
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "   0.0k"},
        {999999, "1000.0k"}, // below a megabyte, rounded to one decimal
        {1000000, "   1.0m"},
        {7000000, "   7.0m"},
        {1234567890, "1234.6m"},
        {9999949999ULL, "9999.9m"},
        {9999950000ULL, "  10.0g"}, // 10000.0m would take seven columns
        {500000000000ULL, " 500.0g"},
        {3000000000000ULL, "3000.0g"},
        {9999950000000ULL, "  10.0t"},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(list_amount_text(bytes), text) << bytes;
        EXPECT_EQ(list_amount_text(bytes).size(), 7u) << bytes;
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
