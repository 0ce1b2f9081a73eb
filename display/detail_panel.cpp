// The detail panel: the selected drive's letter, volume label, capacity,
// space in use, the root reserve and free space, in one unit, and the
// shares in use and free.
#include <algorithm>
#include <cstdio>

#include "display/panels.h"
#include "base/colors.h"
#include "base/cp437.h"
#include "base/dos_match.h"
#include "base/platform.h"
#include "survey/drives.h"
#include "textwin/console.h"

namespace vm {

namespace {

constexpr auto kTop = cp437("╒╡ DRIVE x ╞══╡ CAPACITY ╞╡ UTILIZED (   %) ╞╡ RESERVED ╞╡ FREE (   %) ╞╕");
constexpr auto kBottom = cp437("╘╡             ╞╡            ╞╡            ╞╡            ╞╡            ╞╛");
constexpr auto kNoDriveTop = cp437("╒╡ no drive in this range ╞");
static_assert(kTop.size() == 73 && kBottom.size() == 73);

// Columns from the panel's left edge, and the width of each field.
constexpr int kLetterAt = 9;
constexpr int kLabelAt = 3;
constexpr int kCapacityAt = 18;
constexpr int kUsedAt = 32;
constexpr int kReservedAt = 46;
constexpr int kFreeAt = 60;
constexpr int kUsedShareAt = 38;
constexpr int kFreeShareAt = 65;
constexpr std::size_t kLabelField = 11;
constexpr std::size_t kField = 10; // a blank on either side inside its compartment
static_assert(kTop[kLetterAt] == 'x' && kTop[kUsedShareAt - 1] == '(' && kTop[kUsedShareAt + 3] == '%' &&
              kTop[kFreeShareAt - 1] == '(' && kTop[kFreeShareAt + 3] == '%');
constexpr unsigned char at(int i) { return static_cast<unsigned char>(kBottom[static_cast<std::size_t>(i)]); }
// Each field has "╡ " before it and " ╞" after it.
constexpr bool field_in_frame(int start, std::size_t width) {
    return at(start - 2) == 0xB5 && at(start - 1) == ' ' && at(start + static_cast<int>(width)) == ' ' &&
           at(start + static_cast<int>(width) + 1) == 0xC6;
}
static_assert(field_in_frame(kLabelAt, kLabelField) && field_in_frame(kCapacityAt, kField) &&
              field_in_frame(kUsedAt, kField) && field_in_frame(kReservedAt, kField) && field_in_frame(kFreeAt, kField));

// The volume label as up to eleven characters without the dot of its 8.3
// form; blank when there is none.
std::string volume_label(int drive) {
    const Filesystem* fs = surveyed_drive(drive);
    if (fs == nullptr || fs->label.empty()) return {};
    std::string name = dos_volume_label(fs->label);
    if (name.size() > 8) name.erase(8, 1);
    if (name.size() > kLabelField) name.resize(kLabelField);
    return name;
}

void write_field(int x, int y, const std::string& text, std::size_t width = kField) {
    console_goto(x, y);
    console_print("%-*s", static_cast<int>(width), text.c_str());
}

void write_share(int x, int y, int percent) {
    console_goto(x, y);
    console_print("%3d", percent);
}

} // namespace

void draw_detail_frame(bool any_drive) {
    const ColorScheme& c = color_scheme;
    if (c.detail_row == 0) return;
    console_set_attr(c.detail_bg ^ c.text_fg);
    console_goto(c.detail_column, c.detail_row);
    if (any_drive) {
        console_write(kTop.view());
    } else {
        // Nothing to fill in: no placeholder that would read as a figure.
        std::string top = kNoDriveTop.str();
        top.resize(kTop.size() - 1, static_cast<char>(0xCD));
        console_write(top + static_cast<char>(0xB8));
    }
    console_goto(c.detail_column, c.detail_row + 1);
    if (any_drive) {
        console_write(kBottom.view());
    } else {
        std::string bottom(kBottom.size(), static_cast<char>(0xCD));
        bottom.front() = static_cast<char>(0xD4);
        bottom.back() = static_cast<char>(0xBE);
        console_write(bottom);
    }
}

void draw_detail_panel(int d) {
    const ColorScheme& c = color_scheme;
    const int x = c.detail_column;
    const int y = c.detail_row;
    if (y == 0 || !drive_present(d)) return;

    const auto i = static_cast<std::size_t>(d);
    const auto capacity = static_cast<double>(drive_table.capacity[i]);
    const auto used = static_cast<double>(drive_table.used[i]);
    const auto free = static_cast<double>(drive_table.free[i]);
    const auto reserved = static_cast<double>(drive_table.capacity[i] - drive_table.used[i] - drive_table.free[i]);
    const int unit = common_unit({{capacity, kField}, {used, kField}, {reserved, kField}, {free, kField}});
    const int used_percent = drive_use_percent(d);

    console_set_attr(c.detail_bg ^ c.letter_fg);
    console_goto(x + kLetterAt, y);
    console_putc(static_cast<std::uint8_t>(0x40 + d));
    write_field(x + kLabelAt, y + 1, volume_label(d), kLabelField);

    console_set_attr(c.detail_bg ^ c.capacity_fg);
    write_field(x + kCapacityAt, y + 1, bytes_in_unit(capacity, unit));
    console_set_attr(c.detail_bg ^ c.used_fg);
    write_field(x + kUsedAt, y + 1, bytes_in_unit(used, unit));
    write_share(x + kUsedShareAt, y, used_percent);
    console_set_attr(c.detail_bg ^ c.text_fg);
    write_field(x + kReservedAt, y + 1, bytes_in_unit(reserved, unit));
    console_set_attr(c.detail_bg ^ c.free_fg);
    write_field(x + kFreeAt, y + 1, bytes_in_unit(free, unit));
    write_share(x + kFreeShareAt, y, 100 - used_percent);
}

} // namespace vm
