#include "frame/drive_lines.h"
#include "base/program_state.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "frame/main_screen.h"
#include "base/platform.h"
#include "report/drive_history.h"
#include "survey/drives.h"
#include "textwin/console.h"
#include "base/cp437.h"
#include "textwin/screen.h"
#include "base/text_fit.h"

namespace vm {

namespace {

constexpr auto kLineStart = cp437("╡ ");
constexpr auto kLineEnd = cp437(" ╞");
constexpr std::size_t kLineWidth = 77;
constexpr std::size_t kBody = kLineWidth - 4; // between "╡ " and " ╞"
constexpr std::size_t kMountAtLeast = 36;     // cells a long mount point keeps before the device gives way
constexpr std::size_t kGap = 2;
constexpr int kFullInColumns = 120; // from this width the lines say when each drive is full

struct DriveLinesState {
    std::array<std::string, 27> full_in; // by drive, taken once per survey
    unsigned full_in_of_survey = 0;
    SideLines shown;
};
VM_PROGRAM_WIDE(DriveLinesState, state)

// Mount points and devices are Linux paths; a drive letter's own
// directory (C:\ on a PC) separates with the system's separator.
char separator_in(const std::string& path) {
    return path.find('/') != std::string::npos ? '/' : platform().directory_separator();
}

std::string letter_of(int drive) {
    std::string s = "x:";
    s[0] = static_cast<char>(0x40 + drive);
    return s;
}

// The mount point gets the room; a device too long for what is left keeps
// its end, and a mount point still too long its last component.
void fit_fields(std::string& mount, std::string& device, std::size_t type_cells, std::size_t room, bool utf8) {
    const auto width = [utf8](const std::string& s) { return utf8 ? display_width(s) : s.size(); };
    const std::size_t device_cells = device.empty() ? 0 : kGap + width(device);
    if (width(mount) + type_cells + device_cells <= room) return;
    const std::size_t mount_min = std::min(width(mount), kMountAtLeast);
    if (!device.empty()) {
        const std::size_t left = room > mount_min + type_cells + kGap ? room - mount_min - type_cells - kGap : 0;
        device = left >= 8 ? fit_path(device, left, separator_in(device), utf8) : std::string();
    }
    const std::size_t used = type_cells + (device.empty() ? 0 : kGap + width(device));
    mount = fit_path(mount, room > used ? room - used : 0, separator_in(mount), utf8);
}

// When each drive of the range is full at its pace, from the history:
// read once per survey, like the labels, for all of them at once.
void take_full_in() {
    if (state.full_in_of_survey == survey_count) return;
    state.full_in_of_survey = survey_count;
    std::vector<int> drives;
    for (int d = 1; d <= 26; ++d) {
        state.full_in[static_cast<std::size_t>(d)].clear();
        if (drive_present(d) && d >= drive_range.first && d <= drive_range.last) drives.push_back(d);
    }
    const std::vector<std::string> texts = full_in_texts(drives);
    for (std::size_t i = 0; i < drives.size(); ++i) {
        std::string& text = state.full_in[static_cast<std::size_t>(drives[i])];
        text = texts[i];
        if (text == "-") {
            text.clear(); // not enough history: nothing to say yet
        } else if (!text.empty() && text != "not filling" && text != "full") {
            text = "full in " + text;
        }
    }
}

// The type with the mount's read-only flag as the mount table writes it.
std::string type_text(const std::string& type, bool readonly) {
    if (!readonly) return type;
    return type.empty() ? "ro" : type + " ro";
}

// Pads text with blanks to cells wide.
std::string padded(const std::string& text, std::size_t cells) {
    const std::size_t w = display_width(text);
    return w >= cells ? text : text + std::string(cells - w, ' ');
}

} // namespace

std::string mount_line_text(int drive) {
    const Filesystem* fs = surveyed_drive(drive);
    if (fs == nullptr) return {};
    const Filesystem& info = *fs;
    std::string mount = cp437_from_utf8(shown_mount(info));
    std::string device = cp437_from_utf8(info.device);
    const std::string type = type_text(cp437_from_utf8(info.fstype).substr(0, 12), info.readonly);
    const std::size_t type_cells = type.empty() ? 0 : kGap + type.size();
    const std::string head = letter_of(drive) + " ";
    fit_fields(mount, device, type_cells, kBody - head.size(), false);
    std::string body = head + mount;
    if (!type.empty()) body += "  " + type;
    if (!device.empty()) body += "  " + device;
    body.resize(kBody, ' ');
    return kLineStart.str() + body + kLineEnd.str();
}

void draw_mount_line(int drive) {
    const std::string text = mount_line_text(drive);
    if (text.empty()) {
        draw_version_line();
        return;
    }
    const PopupWindow& w = main_screen.main_window;
    console_set_attr(w.item_attr);
    console_goto(2, 24);
    console_write(text);
    write_attr(2, 24, w.frame_attr);
    write_attr(78, 24, w.frame_attr);
}

namespace {
// "down since 04:20" (local time) for today, "down since 01-02" before.
std::string down_since_text(long long unix_ms) {
    const long long offset = local_utc_offset_ms();
    const long long local = unix_ms + offset;
    const long long day = local_day_start(unix_ms, offset);
    const long long today = local_day_start(platform().unix_time_ms(), offset);
    char buf[32];
    if (day == today) {
        const long long minutes = (local - (day + offset)) / 60000;
        std::snprintf(buf, sizeof buf, "down since %02lld:%02lld", minutes / 60, minutes % 60);
    } else {
        int y = 0, m = 0, d = 0;
        civil_from_days((day + offset) / kDayMs, y, m, d);
        std::snprintf(buf, sizeof buf, "down since %02d-%02d", m, d);
    }
    return buf;
}
} // namespace

SideLines compose_side_lines(int selected, int columns, int rows) {
    SideLines out;
    // One blank column between the screen and the lines.
    const int width = columns - kScreenColumns - 1;
    if (width < 8 || rows < 1) return out;
    const bool with_full_in = columns >= kFullInColumns;
    if (with_full_in) take_full_in();

    struct Row {
        int drive;
        bool readonly;
        std::string mount, type, device, label, full_in;
    };
    std::vector<Row> table;
    for (int d = std::max<int>(drive_range.first, 1); d <= std::min<int>(drive_range.last, 26); ++d) {
        const Filesystem* fs = surveyed_drive(d);
        if (fs == nullptr) continue;
        const Filesystem& info = *fs;
        Row r{d, info.readonly, printable_utf8(shown_mount(info)), type_text(printable_utf8(info.fstype), info.readonly),
              printable_utf8(info.device), {}, {}};
        if (drive_present(d)) {
            r.label = printable_utf8(info.label);
            if (with_full_in) r.full_in = state.full_in[static_cast<std::size_t>(d)];
        } else {
            r.label = info.status == Filesystem::Status::timeout ? "(no answer)" : "(not ready)";
            // A fleet's host that is down: since when, where the day it
            // is full would be.
            if (with_full_in && info.down_since_ms > 0) r.full_in = down_since_text(info.down_since_ms);
        }
        table.push_back(std::move(r));
    }

    // The columns by the width there is: the mount point always, then the
    // type, the device and the label as long as they fit whole.
    std::size_t mount_w = 0, type_w = 0, device_w = 0, label_w = 0, full_w = 0;
    for (const Row& r : table) {
        mount_w = std::max(mount_w, display_width(r.mount));
        type_w = std::max(type_w, display_width(r.type));
        device_w = std::max(device_w, display_width(r.device));
        label_w = std::max(label_w, display_width(r.label));
        full_w = std::max(full_w, display_width(r.full_in));
    }
    // "full in" takes its place at the end first; the mount point the rest.
    const std::size_t full_cells = full_w > 0 ? kGap + full_w : 0;
    const auto room = static_cast<std::size_t>(width) - 3 - full_cells; // "C: "
    std::size_t used = std::min(mount_w, room);
    const auto take = [&](std::size_t w) {
        if (w == 0 || used + kGap + w > room) return false;
        used += kGap + w;
        return true;
    };
    const bool with_type = take(type_w);
    const bool with_device = with_type && take(device_w);
    const bool with_label = with_device && take(label_w);
    // Too narrow for the type: a read-only mount says so after its mount
    // point all the same.
    const bool any_readonly = std::any_of(table.begin(), table.end(), [](const Row& r) { return r.readonly; });
    const std::size_t ro_cells = !with_type && any_readonly ? 3 : 0;

    for (const Row& r : table) {
        const std::size_t mount_cells = std::min(mount_w, room > ro_cells ? room - ro_cells : 0);
        std::string line = letter_of(r.drive) + " " + fit_path(r.mount, mount_cells, separator_in(r.mount));
        if (ro_cells > 0 && r.readonly) line += " ro";
        if (with_type) line = padded(line, 3 + mount_cells) + "  " + r.type;
        if (with_device) line = padded(line, 3 + mount_cells + kGap + type_w) + "  " + r.device;
        if (with_label) line = padded(line, 3 + mount_cells + 2 * kGap + type_w + device_w) + "  " + r.label;
        if (full_cells > 0 && !r.full_in.empty()) line = padded(line, 3 + used) + "  " + r.full_in;
        while (!line.empty() && line.back() == ' ') line.pop_back();
        if (r.drive == selected) out.marked = static_cast<int>(out.lines.size());
        out.lines.push_back(std::move(line));
    }

    // More drives than rows: the part that holds the selected one.
    if (out.lines.size() > static_cast<std::size_t>(rows)) {
        const int count = static_cast<int>(out.lines.size());
        const int first = std::clamp(out.marked - rows / 2, 0, count - rows);
        out.lines = std::vector<std::string>(out.lines.begin() + first, out.lines.begin() + first + rows);
        if (out.marked >= 0) out.marked -= first;
    }
    return out;
}

void update_side_lines(int selected) {
    int columns = kScreenColumns, rows = kScreenRows;
    platform().screen_size(columns, rows);
    SideLines now = compose_side_lines(selected, columns, rows);
    if (now == state.shown) return;
    state.shown = std::move(now);
    platform().set_side_lines(state.shown.lines, state.shown.marked);
}

} // namespace vm
