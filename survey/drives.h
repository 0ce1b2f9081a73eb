// The drive table, the surveyed range, the totals and the display order.
#pragma once

#include <array>
#include <cstdint>

#include "base/platform.h"

namespace vm {

// Indexed by drive number 0..27 (1 = A: ... 26 = Z:); entries 0 and 27 are
// sentinels of capacity 1 so that scans for a present drive stop at the
// ends. Counts are 64-bit: drives are terabytes. A drive is present when it
// answered, whatever its size: a filesystem without blocks shows zeros.
// The figures are df's: capacity its Size, used its Used (size - free, the
// root reserve not counted), free its Avail (what an ordinary user can
// fill); the reserve is capacity - used - free.
struct DriveTable {
    std::array<std::uint64_t, 28> capacity{};
    std::array<std::uint64_t, 28> used{};
    std::array<std::uint64_t, 28> free{};
    std::array<bool, 28> present{};
};

struct DriveRange {
    std::int16_t first = 3;
    std::int16_t last = 26;
    // Until a range is given (on the command line or with F2), the range
    // runs to the last drive of the mount table as each survey finds it,
    // so that a filesystem mounted meanwhile shows after F5.
    bool follows_table = true;
    // A fleet's: with the range following the table, the totals sum every
    // filesystem of the source, those without a letter too.
    bool totals_of_all = false;
};

// Sums over the present drives of the range, in the drive table's sense
// (and those without a letter where the range asks for them).
struct Totals {
    std::uint64_t used = 0;
    std::uint64_t free = 0;
    std::uint64_t capacity = 0;
    std::uint64_t largest = 0;
    int drives = 0; // present drives summed
};

struct SortOrder {
    std::int16_t key = 1;                 // 1..6
    std::array<std::int16_t, 26> order{}; // drive numbers, -1 for none
};

// Surveys run so far; what is taken once per survey (the labels beside
// the screen) is taken again when it changes.
extern unsigned survey_count;

extern DriveTable drive_table;
extern DriveRange drive_range;
extern Totals totals;
extern SortOrder sort_order;


inline bool drive_present(int d) { return d >= 1 && d <= 26 && drive_table.present[static_cast<std::size_t>(d)]; }
// The share in use of a present drive, df's Use%.
int drive_use_percent(int d);

// What the last survey found: every filesystem it asked, with its record.
extern SurveyResult survey_result;
// The record of a lettered drive in the last survey; nullptr when the
// letter stood for nothing.
const Filesystem* surveyed_drive(int drive);

// One drive's figures into the table; a drive that did not answer leaves
// its entry as it is.
void query_drive(const Filesystem& fs);
// A complete survey of drive_range: table, totals and display order.
void read_drive_data();

// Rebuild sort_order.order for sort_order.key.
void sort_drives();
// The two-letter label of a sort key ("DR", "Ca", ...).
const char* sort_label(int key);

} // namespace vm
