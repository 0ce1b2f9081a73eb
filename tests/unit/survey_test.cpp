// The drive survey, its totals and sentinels, and the six sort orders.
#include <gtest/gtest.h>

#include "frame/volmeter.h"
#include "sim/sim_pc.h"
#include "survey/drives.h"

namespace vm {
namespace {

// Surveys simulated drives and checks the table of sizes, the totals and the sort orders. Drives
// are numbered from 1 for A to 26 for Z. survey sets a given range and calls read_drive_data,
// which fills drive_table and totals; sort_drives then arranges the drive numbers by
// sort_order.key. Tests that look at the resulting order therefore survey first, then set the key
// and sort.
class SurveyTest : public ::testing::Test {
protected:
    void SetUp() override {
        reset_program_state();
        set_platform(pc);
    }
    void survey(int first, int last) {
        drive_range.first = static_cast<std::int16_t>(first);
        drive_range.last = static_cast<std::int16_t>(last);
        drive_range.follows_table = false; // a range given
        read_drive_data();
    }
    std::vector<int> order() const {
        std::vector<int> o;
        for (const auto d : sort_order.order) o.push_back(d);
        return o;
    }
    SimPC pc;
};

TEST_F(SurveyTest, OnePresentDriveMakesTheTotals) {
    pc.add_drive(3, 512, 4, 1000, 250); // 2,048,000 bytes, 512,000 free
    survey(3, 26);
    EXPECT_EQ(drive_table.capacity[3], 2048000u);
    EXPECT_EQ(drive_table.free[3], 512000u);
    EXPECT_DOUBLE_EQ(totals.capacity, 2048000.0);
    EXPECT_DOUBLE_EQ(totals.used, 1536000.0);
    EXPECT_DOUBLE_EQ(totals.free, 512000.0);
    EXPECT_DOUBLE_EQ(totals.largest, 2048000.0);
    // Slots 0 and 27 lie on either side of the drives and hold a capacity of 1 after a survey. The
    // totals above do not include them.
    EXPECT_EQ(drive_table.capacity[0], 1u);
    EXPECT_EQ(drive_table.capacity[27], 1u);
    EXPECT_EQ(drive_table.free[0], 0u);
}

TEST_F(SurveyTest, OnlyInvalidDrivesGiveZeroTotals) {
    survey(1, 26);
    for (int d = 1; d <= 26; ++d) EXPECT_EQ(drive_table.capacity[static_cast<std::size_t>(d)], 0u);
    EXPECT_EQ(totals.capacity, 0.0);
    EXPECT_EQ(totals.used, 0.0);
    EXPECT_EQ(totals.free, 0.0);
    EXPECT_EQ(totals.largest, 0.0);
}

TEST_F(SurveyTest, FirstAfterLastQueriesNothing) {
    pc.add_drive_bytes(3, 1'000'000, 0);
    pc.add_drive_bytes(5, 1'000'000, 0);
    // Fills the table first, so that the zeros after the reversed range show old figures being
    // cleared.
    survey(3, 5);
    EXPECT_NE(drive_table.capacity[5], 0u);
    survey(5, 3);
    for (int d = 1; d <= 26; ++d) EXPECT_EQ(drive_table.capacity[static_cast<std::size_t>(d)], 0u);
    EXPECT_EQ(totals.capacity, 0.0);
    EXPECT_EQ(drive_table.capacity[27], 1u);
}

TEST_F(SurveyTest, ShrinkingTheRangeClearsTheRest) {
    for (int d = 3; d <= 26; ++d) pc.add_drive_bytes(d, 2'000'000, 1'000'000);
    survey(3, 26);
    // The other drives still exist on the PC; only the narrower range takes them out of the table.
    survey(3, 3);
    for (int d = 1; d <= 26; ++d) EXPECT_EQ(drive_table.capacity[static_cast<std::size_t>(d)] != 0, d == 3) << d;
}

TEST_F(SurveyTest, EmptyDriveAndEqualCapacities) {
    pc.add_drive_bytes(3, 5'000'000, 5'000'000);
    pc.add_drive_bytes(4, 5'000'000, 1'000'000);
    survey(3, 4);
    EXPECT_EQ(drive_table.capacity[3], drive_table.free[3]);
    // C: is empty and adds nothing, so the sum is what D: has in use: 5,000,000 - 1,000,000.
    EXPECT_DOUBLE_EQ(totals.used, 4'000'000.0);
    EXPECT_DOUBLE_EQ(totals.largest, 5'000'000.0);
}

TEST_F(SurveyTest, AFilesystemWithoutBlocksIsPresentWithZeros) {
    // A capacity of 0 alone does not mean that a drive is absent, so presence has to be asked for
    // separately. The percentage must come out as 0 although there is nothing to divide by.
    pc.add_drive(3, 512, 1, 0, 0);
    survey(3, 3);
    EXPECT_TRUE(drive_present(3));
    EXPECT_EQ(drive_table.capacity[3], 0u);
    EXPECT_EQ(drive_use_percent(3), 0);
    EXPECT_EQ(totals.capacity, 0u);
    EXPECT_EQ(totals.drives, 1);
}

// df's figures: Used is size - free, what is free to users is avail, and
// the root reserve between them is neither.
TEST_F(SurveyTest, TheRootReserveIsNeitherUsedNorFree) {
    pc.add_drive_bytes(3, 1'000'000'000, 250'000'000);
    // The reserve comes on top of the 250 MB for users, so 1000 - 300 = 700 MB are in use. The
    // percentage sets this against 700 + 250, leaving the reserve out.
    pc.set_reserve(3, 50'000'000); // free 300 MB, of which 250 MB for users
    pc.add_drive_bytes(4, 16'000'000'000'000ULL, 15'199'999'972'000ULL);
    pc.set_reserve(4, 800'000'000'000ULL); // a new 16 TB ext4: 28 kB in use
    survey(3, 4);
    EXPECT_EQ(drive_table.capacity[3], 1'000'000'000u);
    EXPECT_EQ(drive_table.used[3], 700'000'000u);
    EXPECT_EQ(drive_table.free[3], 250'000'000u);
    EXPECT_EQ(drive_use_percent(3), 74); // 700 / 950, rounded up
    EXPECT_EQ(drive_table.used[4], 28'000u);
    // Rounding up makes even 28 kB on 16 TB show as 1 percent, so a drive with something in use
    // does not look empty.
    EXPECT_EQ(drive_use_percent(4), 1);
    EXPECT_EQ(totals.used, 700'028'000u);
    // The sum of what users may take: 250,000,000 + 15,199,999,972,000. The two reserves appear in
    // neither this total nor the one in use.
    EXPECT_EQ(totals.free, 15'200'249'972'000u);
}

TEST_F(SurveyTest, FiguresThatCannotBeTrueAreSaturatedOrClamped) {
    struct Case {
        std::uint32_t bytes_per_sector, sectors_per_cluster;
        std::uint64_t total, available;
        std::uint64_t capacity, free;
    };
    // In the first case the free space, 2^71 bytes, is also too big to count, so both figures stop
    // at the top. In the second, 5000 free clusters are cut to the 1000 that exist, 4,096,000
    // bytes. In the third, one cluster of (2^32 - 1)^2 bytes still fits into 64 bits but two do
    // not, so only the capacity is saturated.
    const Case cases[] = {
        {4096, 1, 1ULL << 60, 1ULL << 59, UINT64_MAX, UINT64_MAX},        // 2^72 bytes: too big to count, still present
        {4096, 1, 1000, 5000, 4096000, 4096000},                          // more free than there is
        {0xFFFFFFFF, 0xFFFFFFFF, 2, 1, UINT64_MAX, 0xFFFFFFFE00000001ULL}, // the cluster itself near the top
    };
    for (const auto& c : cases) {
        pc.add_drive(3, c.bytes_per_sector, c.sectors_per_cluster, c.total, c.available);
        survey(3, 3);
        EXPECT_TRUE(drive_present(3));
        EXPECT_EQ(drive_table.capacity[3], c.capacity) << c.total;
        EXPECT_EQ(drive_table.free[3], c.free) << c.total;
        // Free space is never above the capacity in these cases, so the subtraction cannot fall
        // below zero.
        EXPECT_GE(totals.used, 0.0);
    }
    // The survey tells the system which range it asks, before it asks.
    ASSERT_FALSE(pc.surveys.empty());
    EXPECT_EQ(pc.surveys.back(), std::make_pair(3, 3));
}

TEST_F(SurveyTest, TerabyteDrivesKeepTheirExactSize) {
    const std::uint64_t tb3 = 3'000'000'000'000ULL;
    const std::uint64_t tb3_free = 1'234'567'890'123ULL - 123; // multiple of 1? use one-byte clusters
    // The drive is described in whole clusters of 4096 bytes. The size divides evenly, but the
    // free figure loses 1,104 bytes, and the checks below repeat this rounding.
    pc.add_drive(3, 4096, 1, tb3 / 4096, tb3_free / 4096);
    pc.add_drive_bytes(4, 2'000'000'000ULL, 1'500'000'000ULL);
    pc.add_drive_bytes(5, 2'147'483'648ULL + 512, 512); // just above 2^31
    survey(3, 5);
    EXPECT_EQ(drive_table.capacity[3], tb3 / 4096 * 4096);
    EXPECT_EQ(drive_table.free[3], tb3_free / 4096 * 4096);
    EXPECT_DOUBLE_EQ(totals.largest, static_cast<double>(tb3 / 4096 * 4096));
    EXPECT_GT(totals.capacity, 3.0e12);
    EXPECT_DOUBLE_EQ(totals.capacity, static_cast<double>(tb3 / 4096 * 4096) + 2e9 + 2147484160.0);
    // Drive 3 leads clearly by capacity (3.0e12), by use (about 1.77e12) and by free space (about
    // 1.23e12), so a figure cut to 32 bits on the way could upset the order.
    for (int key : {2, 3, 5}) {
        sort_order.key = static_cast<std::int16_t>(key);
        sort_drives();
        EXPECT_EQ(sort_order.order[0], 3) << "key " << key;
    }
}

TEST_F(SurveyTest, NotReadyDriveAsksTheHandlerUntilItAnswers) {
    // The handler captures nothing, so its counter is static. It is set to 0 separately because
    // the initializer runs only once in a process.
    static int calls = 0;
    calls = 0;
    pc.add_drive_bytes(1, 1'457'664, 1'000'000);
    pc.drives[1].not_ready_attempts = 2;
    // As with DOS critical errors, a clear bit 7 marks a disk error and the answer 1 asks for
    // another try. The two failed attempts bring two calls, and the next attempt gets the figures.
    pc.set_critical_error_handler([](int info) {
        EXPECT_EQ(info & 0x80, 0);
        ++calls;
        return 1;
    });
    survey(1, 1);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(drive_table.capacity[1], 1'457'664u);
}

TEST_F(SurveyTest, SortKeyOneListsEveryDriveNumber) {
    pc.add_drive_bytes(5, 1'000'000, 0);
    survey(3, 26);
    sort_order.key = 1;
    sort_drives();
    // Only drive 5 exists, yet key 1 lists all 26 numbers in letter order.
    for (int i = 0; i < 26; ++i) EXPECT_EQ(sort_order.order[static_cast<std::size_t>(i)], i + 1);
}

TEST_F(SurveyTest, SortKeysWithNoPresentDrive) {
    survey(3, 26);
    for (int key = 2; key <= 6; ++key) {
        sort_order.key = static_cast<std::int16_t>(key);
        sort_drives();
        // Keys 2 to 6 list only drives that are present, and -1 marks a place without one.
        for (const auto d : sort_order.order) EXPECT_EQ(d, -1);
    }
}

TEST_F(SurveyTest, SortOrdersAndTheirTieRules) {
    // C: 10 MB, 4 MB free; D: 10 MB, full; E: 20 MB, empty; F: 1 MB, 0.5 MB free.
    pc.add_drive_bytes(3, 10'000'000, 4'000'000);
    pc.add_drive_bytes(4, 10'000'000, 0);
    pc.add_drive_bytes(5, 20'000'000, 20'000'000);
    pc.add_drive_bytes(6, 1'000'000, 500'000);
    survey(3, 26);
    // The shares in use are 60 percent for C:, 100 for D:, 0 for E: and 50 for F:. Key 4 therefore
    // gives D, C, F, E, and key 6, by free share, gives the reverse.
    struct Case {
        int key;
        std::vector<int> first;
    } cases[] = {
        {2, {5, 4, 3, 6}},  // capacity; D: before C: at equal size
        {3, {4, 3, 6, 5}},  // in use; the empty drive still listed with value 1
        {4, {4, 3, 6, 5}},  // share in use
        {5, {5, 3, 6, 4}},  // free; the full drive last with value 1
        {6, {5, 6, 3, 4}},  // free share
    };
    for (const auto& c : cases) {
        sort_order.key = static_cast<std::int16_t>(c.key);
        sort_drives();
        const auto o = order();
        EXPECT_EQ(std::vector<int>(o.begin(), o.begin() + 4), c.first) << "key " << c.key;
        for (std::size_t i = 4; i < o.size(); ++i) EXPECT_EQ(o[i], -1);
    }
}

TEST_F(SurveyTest, TinySharesTieAndTheHigherLetterComesFirst) {
    pc.add_drive_bytes(3, 100'000'000, 100'000'000 - 4'000);  // 0.004 % in use
    pc.add_drive_bytes(4, 100'000'000, 100'000'000 - 10'000); // 0.01 % in use
    survey(3, 4);
    sort_order.key = 4;
    sort_drives();
    EXPECT_EQ(sort_order.order[0], 4);
    EXPECT_EQ(sort_order.order[1], 3);
}

TEST_F(SurveyTest, SortKeyOutsideTheRangeBecomesOne) {
    sort_order.key = 9;
    sort_drives();
    // The sort corrects the stored key itself, so whoever reads it afterwards sees 1 as well.
    EXPECT_EQ(sort_order.key, 1);
    EXPECT_STREQ(sort_label(1), "DR");
    EXPECT_STREQ(sort_label(6), "%F");
}

TEST_F(SurveyTest, AFleetsTotalsSumItsFilesystemsWithoutALetterToo) {
    pc.add_drive(3, 512, 4, 1000, 250); // 2,048,000 bytes, 512,000 free
    Filesystem past_z;
    past_z.mount = "/srv/far";
    past_z.status = Filesystem::Status::ok;
    past_z.size = 1000000;
    // Size less free gives 600,000 in use. The 100,000 between free and avail are a reserve, and
    // the free total takes avail.
    past_z.free = 400000;
    past_z.avail = 300000;
    pc.unlettered.push_back(past_z);
    // A copy with the same figures, which would show up in the sums below if its status were
    // ignored.
    Filesystem dead = past_z;
    dead.status = Filesystem::Status::timeout;
    pc.unlettered.push_back(dead);
    // Locally the totals are the range's.
    drive_range = DriveRange{};
    read_drive_data();
    EXPECT_EQ(totals.capacity, 2048000u);
    EXPECT_EQ(totals.drives, 1);
    // A fleet's: every filesystem that answered, lettered or not.
    drive_range = DriveRange{};
    drive_range.totals_of_all = true;
    read_drive_data();
    EXPECT_EQ(totals.capacity, 3048000u);
    EXPECT_EQ(totals.used, 1536000u + 600000u);
    EXPECT_EQ(totals.free, 512000u + 300000u);
    EXPECT_EQ(totals.drives, 2);
    // The filesystem without a letter counts in the totals but must not turn up in the table as a
    // drive 0.
    EXPECT_FALSE(drive_present(0));
    // A range given is the range's again.
    drive_range.follows_table = false;
    drive_range.last = 26;
    read_drive_data();
    EXPECT_EQ(totals.capacity, 2048000u);
}

} // namespace
} // namespace vm
