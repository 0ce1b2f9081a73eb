// The detail panel: the selected drive's letter, volume label, capacity,
// space in use and free space in bytes, and both shares to one decimal.
#include <algorithm>
#include <cstdio>

#include "display/panels.h"
#include "base/colors.h"
#include "base/dos_match.h"
#include "base/platform.h"
#include "survey/drives.h"
#include "textwin/console.h"

namespace vm {

namespace {

constexpr std::size_t kByteField = 13;
constexpr std::size_t kLabelField = 12;

// The volume label as up to eleven characters without the dot of its 8.3
// form; blank when there is none.
std::string volume_label(int drive) {
    const Filesystem* fs = surveyed_drive(drive);
    if (fs == nullptr || fs->label.empty()) return std::string(kLabelField, ' ');
    std::string name = dos_volume_label(fs->label);
    if (name.size() > 8) name.erase(8, 1);
    if (name.size() > kLabelField) name.resize(kLabelField);
    return name;
}

void write_bytes(int x, int y, double value) {
    console_goto(x, y);
    console_print("%-13s", fit_bytes(value, kByteField).c_str());
}

void write_share(int x, int y, double share) {
    console_goto(x, y);
    console_print("%5.1f%%", share);
}

} // namespace

void draw_detail_panel(int d) {
    const ColorScheme& c = color_scheme;
    const int x = c.detail_column;
    const int y = c.detail_row;
    if (y == 0 || !drive_present(d)) return;

    const auto cap = drive_table.capacity[static_cast<std::size_t>(d)];
    const auto free = drive_table.free[static_cast<std::size_t>(d)];

    console_set_attr(c.detail_bg ^ c.letter_fg);
    console_goto(x + 9, y);
    console_putc(static_cast<std::uint8_t>(0x40 + d));
    const std::string label = volume_label(d);
    console_goto(x + 3, y + 1);
    console_write(std::string(kLabelField, ' '));
    console_goto(x + 3, y + 1);
    console_write(label);

    console_set_attr(c.detail_bg ^ c.capacity_fg);
    write_bytes(x + 19, y + 1, static_cast<double>(cap));

    console_set_attr(c.detail_bg ^ c.used_fg);
    write_bytes(x + 36, y + 1, static_cast<double>(cap - free));
    const double free_percent = static_cast<double>(free) * 100.0 / static_cast<double>(cap);
    write_share(x + 46, y, 100.0 - free_percent);

    console_set_attr(c.detail_bg ^ c.free_fg);
    write_bytes(x + 57, y + 1, static_cast<double>(free));
    write_share(x + 63, y, free_percent);
}

} // namespace vm
