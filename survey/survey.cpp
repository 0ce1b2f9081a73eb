#include "survey/drives.h"

#include <algorithm>
#include <cstdint>

#include "frame/platform.h"
#include "interact/message.h"
#include "textwin/cp437.h"
#include "textwin/screen.h"

namespace vm {

DriveTable drive_table;
DriveRange drive_range;
Totals totals;
SortOrder sort_order;
unsigned survey_count = 0;

void reset_survey_state() {
    drive_table = DriveTable{};
    drive_range = DriveRange{};
    totals = Totals{};
    sort_order = SortOrder{};
    survey_count = 0;
}

namespace {
// A drive too large to count in 64 bits shows as the largest count there
// is, never as a wrapped-around small one.
std::uint64_t saturated_product(std::uint64_t a, std::uint64_t b) {
    if (a != 0 && b > UINT64_MAX / a) return UINT64_MAX;
    return a * b;
}
} // namespace

void query_drive(int d) {
    DiskGeometry g;
    if (platform().disk_free_space(d, g) != 0) return;
    const std::uint64_t bytes_per_cluster = std::uint64_t{g.sectors_per_cluster} * g.bytes_per_sector;
    const std::uint64_t capacity = saturated_product(bytes_per_cluster, g.total_clusters);
    drive_table.capacity[static_cast<std::size_t>(d)] = capacity;
    drive_table.free[static_cast<std::size_t>(d)] = std::min(saturated_product(bytes_per_cluster, g.available_clusters), capacity);
}

void read_drive_data() {
    ++survey_count;
    totals = Totals{};
    for (int d = 1; d <= 26; ++d) {
        drive_table.capacity[static_cast<std::size_t>(d)] = 0;
        drive_table.free[static_cast<std::size_t>(d)] = 0;
    }
    drive_table.capacity[0] = 1;
    drive_table.capacity[27] = 1;

    static constexpr auto reading = cp437(" Reading Drive . Data ~");
    open_message(reading.view());
    for (int d = drive_range.first; d <= drive_range.last; ++d) {
        // The "." of the message names the drive being read.
        write_char(18, 21, static_cast<std::uint8_t>(0x40 + d));
        if (d < 1 || d > 26) continue;
        query_drive(d);
        const auto i = static_cast<std::size_t>(d);
        if (drive_table.capacity[i] != 0) {
            const auto cap = static_cast<double>(drive_table.capacity[i]);
            totals.capacity += cap;
            totals.used += static_cast<double>(drive_table.capacity[i] - drive_table.free[i]);
            totals.free += static_cast<double>(drive_table.free[i]);
            if (cap > totals.largest) totals.largest = cap;
        }
    }
    sort_drives();
    close_message();
}

} // namespace vm
