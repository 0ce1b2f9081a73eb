#include "survey/drives.h"
#include "base/program_state.h"

#include <cstdint>
#include <string>

#include "base/notices.h"
#include "base/platform.h"
#include "interact/message.h"
#include "base/cp437.h"
#include "textwin/screen.h"

namespace vm {

VM_PROGRAM_WIDE(DriveTable, drive_table)
VM_PROGRAM_WIDE(DriveRange, drive_range)
VM_PROGRAM_WIDE(Totals, totals)
VM_PROGRAM_WIDE(SortOrder, sort_order)
VM_PROGRAM_WIDE(unsigned, survey_count)

namespace {

// A drive too big to count shows the largest count, never a wrapped one.
std::uint64_t saturating_product(std::uint64_t a, std::uint64_t b) {
    std::uint64_t r = 0;
    return __builtin_mul_overflow(a, b, &r) ? UINT64_MAX : r;
}

// The line that says why a drive is missing from an unattended survey.
std::string left_out_line(int d) {
    std::string line(1, static_cast<char>(0x40 + d));
    line += ":";
    DriveInfo info;
    if (platform().describe_drive(d, info)) {
        if (!info.mount.empty()) line += " " + info.mount;
        line += " left out: ";
        line += !info.error.empty() ? info.error : info.status == DriveInfo::Status::timeout ? "no answer in time" : "not ready";
    } else {
        line += " left out: not ready";
    }
    return line;
}

} // namespace

void query_drive(int d) {
    DiskGeometry g;
    const int fails = notice_state.fail_answers;
    if (platform().disk_free_space(d, g) != 0) {
        // The critical-error handler let the query fail: the drive is left out.
        if (notice_state.fail_answers != fails) add_notice(left_out_line(d), true);
        return;
    }
    const std::uint64_t bytes_per_cluster = saturating_product(g.sectors_per_cluster, g.bytes_per_sector);
    const std::uint64_t capacity = saturating_product(bytes_per_cluster, g.total_clusters);
    const std::uint64_t free = saturating_product(bytes_per_cluster, g.available_clusters);
    drive_table.capacity[static_cast<std::size_t>(d)] = capacity;
    // More free than there is would make the space in use wrap round.
    drive_table.free[static_cast<std::size_t>(d)] = free < capacity ? free : capacity;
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
    platform().begin_survey(drive_range.first, drive_range.last);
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
