/*
 * Runs a survey and keeps what it found in program-wide state. read_drive_data asks the platform
 * for the filesystems, copies the lettered ones that answered within the range into drive_table,
 * adds them to totals and rebuilds the display order. Table, totals and order are remade by each
 * survey, so figures read earlier are stale after it.
 */
#include "survey/drives.h"
#include "base/program_state.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "base/figures.h"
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

VM_PROGRAM_WIDE(SurveyResult, survey_result)

namespace {
struct SurveyNotes {
    int said_without_letter = 0;
};
VM_PROGRAM_WIDE(SurveyNotes, survey_notes)
} // namespace

namespace {

// The line that says why a drive is missing from an unattended survey.
std::string left_out_line(const Filesystem& fs) {
    std::string line(1, static_cast<char>(0x40 + fs.letter));
    line += ":";
    if (!fs.mount.empty()) line += " " + shown_mount(fs);
    line += " left out: ";
    // The record's error text wins; the status decides the wording only when there is none.
    line += !fs.error.empty() ? fs.error : fs.status == Filesystem::Status::timeout ? "no answer in time" : "not ready";
    return line;
}

// Said once, and again when the count changes: the screen has room for
// 24 filesystems, the outputs for scripts list them all.
void say_filesystems_without_letter(int count) {
    if (count == survey_notes.said_without_letter) return;
    // Stored even when zero, so counts of 2, 0, 2 are announced twice.
    survey_notes.said_without_letter = count;
    if (count <= 0) return;
    add_notice(std::to_string(count) + (count == 1 ? " filesystem has" : " filesystems have") +
                   " no drive letter (C: to Z: are taken); volmeter --json lists every filesystem",
               false);
}

} // namespace

const Filesystem* surveyed_drive(int d) {
    if (d < 1 || d > 26) return nullptr;
    // The result points into survey_result, which the next survey is given to fill, so it must not
    // be kept across one.
    for (const Filesystem& fs : survey_result.filesystems) {
        if (fs.letter == d) return &fs;
    }
    return nullptr;
}

void query_drive(const Filesystem& fs) {
    const auto i = static_cast<std::size_t>(fs.letter);
    if (fs.letter < 1 || fs.letter > 26 || fs.status != Filesystem::Status::ok) return;
    // avail <= free <= size: the boundary's figures nest.
    drive_table.capacity[i] = fs.size;
    // Size 100, free 30 and avail 25 give used 70 and free 25; the other 5 are the reserve.
    drive_table.used[i] = fs.size - fs.free;
    drive_table.free[i] = fs.avail;
    drive_table.present[i] = true;
}

int drive_use_percent(int d) {
    const auto i = static_cast<std::size_t>(d);
    return use_percent(drive_table.used[i], drive_table.free[i]);
}

namespace {
void add_to_totals(std::uint64_t capacity, std::uint64_t used, std::uint64_t free) {
    // The sums stop at the largest value rather than wrap round.
    totals.capacity = saturating_sum(totals.capacity, capacity);
    totals.used = saturating_sum(totals.used, used);
    totals.free = saturating_sum(totals.free, free);
    if (capacity > totals.largest) totals.largest = capacity;
    ++totals.drives;
}
} // namespace

void read_drive_data() {
    ++survey_count;
    totals = Totals{};
    // query_drive leaves the entry of a silent drive alone, so without this reset the last
    // survey's figures would stay. The reset also clears the end sentinels, which are set again
    // below.
    drive_table = DriveTable{};
    drive_table.capacity[0] = 1;
    drive_table.capacity[27] = 1;

    static constexpr auto reading = cp437(" Reading Drive . Data ~");
    open_message(reading.view());
    SurveyRequest request;
    request.first = drive_range.first;
    // The last letter is not known until the survey returns; asking only up to the old one would
    // miss a filesystem mounted since.
    request.last = drive_range.follows_table ? 26 : drive_range.last;
    request.unlettered = drive_range.follows_table && drive_range.totals_of_all;
    // Taken before the survey, so that a difference afterwards shows the count changed meanwhile.
    const int fails = notice_state.fail_answers;
    // The "." of the message names the drive being read.
    platform().survey(request, survey_result, [](int d) { write_char(18, 21, static_cast<std::uint8_t>(0x40 + d)); });
    // This must precede the loop, which filters by the new last. With no letter found it becomes 0
    // and every lettered drive is skipped.
    if (drive_range.follows_table) {
        // As the start-up takes the number of drives.
        drive_range.last = static_cast<std::int16_t>(std::clamp(survey_result.last_letter, 0, 26));
    }
    say_filesystems_without_letter(survey_result.without_letter);
    for (const Filesystem& fs : survey_result.filesystems) {
        if (fs.letter == 0) {
            // Avail <= free <= size: the boundary's figures nest.
            if (request.unlettered && fs.status == Filesystem::Status::ok) add_to_totals(fs.size, fs.size - fs.free, fs.avail);
            continue;
        }
        if (fs.letter < drive_range.first || fs.letter > drive_range.last || fs.letter < 1 || fs.letter > 26) continue;
        // The critical-error handler let the query fail: the drive is left out.
        if (fs.status != Filesystem::Status::ok) {
            if (notice_state.fail_answers != fails) add_notice(left_out_line(fs), true);
            continue;
        }
        query_drive(fs);
        const auto i = static_cast<std::size_t>(fs.letter);
        add_to_totals(drive_table.capacity[i], drive_table.used[i], drive_table.free[i]);
    }
    // Needs the finished table, since it ranks by presence and figures.
    sort_drives();
    close_message();
}

} // namespace vm
