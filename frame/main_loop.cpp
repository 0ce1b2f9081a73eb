// The main loop: on every pass redraw what changed, read one key and act
// on it, until Enter or Esc.
#include "frame/main_loop.h"
#include "base/program_state.h"

#include "display/history_window.h"
#include "display/panels.h"
#include "base/colors.h"
#include "frame/drive_lines.h"
#include "frame/exit.h"
#include "frame/launch.h"
#include "frame/main_screen.h"
#include "base/places.h"
#include "base/platform.h"
#include "frame/notice_report.h"
#include "frame/startup.h"
#include "interact/help_file.h"
#include "interact/help_viewer.h"
#include "interact/keyboard.h"
#include "interact/message.h"
#include "report/sample_log.h"
#include "survey/drives.h"
#include "textwin/console.h"
#include "base/cp437.h"
#include "textwin/screen.h"
#include "base/text_fit.h"

namespace vm {

namespace {

constexpr auto kMainHints = cp437("F1-Help F2-Range F3-Store F4-         \x11┘/ESC-Exit \x1b\x1a-Sort(..) [char]\x18\x19-Drive");
static_assert(kMainHints.size() == 76);
constexpr auto kRangeHints = cp437("F1-Help ESC-Cancel \x11┘-Accept CTRL+END-Clear \x1b\x1a Ins Del Home End");
constexpr auto kRangeTitle = cp437("╡ Edit the selected DRIVE RANGE ╞");
// Three empty lines for the field, then what to type.
constexpr auto kRangeBody =
    cp437("~~~ Type the letters of the range: ~   C-F for C: to F:, E for E:~   alone. Enter reads them.~");

constexpr int kHelpHintWidth = 8; // "F1-Help ", left out without a help file

enum Scan : int {
    kF2 = 60, kF3 = 61, kF4 = 62, kF5 = 63, kF6 = 64, kHome = 71, kUp = 72, kPgUp = 73,
    kLeft = 75, kRight = 77, kEnd = 79, kDown = 80, kPgDn = 81,
};

MainLoopState initial_main_loop_state() {
    MainLoopState s;
    s.main_hints = kMainHints.str();
    s.range_window.style = 13;
    s.range_window.column = 25;
    s.range_window.row = 10;
    s.range_window.rows = 6;
    s.range_window.body_attr = 256 + 7;
    s.range_field.column = 41;
    s.range_field.row = 12;
    s.range_field.visible_width = 3;
    s.range_field.max_length = 3;
    s.range_field.attribute = 0x0F;
    s.range_field.restore = 0;
    return s;
}

} // namespace

VM_PROGRAM_WIDE(MainLoopState, main_loop_state, initial_main_loop_state())

int store_with_samples(std::string* why) {
    draw_version_line();
    return store_screen(&sample_log_text, why);
}


namespace {

MainLoopState& st() { return main_loop_state; }

void full_redraw_pass() {
    MainLoopState& s = st();
    if (!s.first_pass) draw_main_screen();

    // Afresh every time: a range edit may have taken away a bound.
    s.lowest_present = 26;
    s.highest_present = 0;
    for (int d = 1; d <= 26; ++d) {
        if (!drive_present(d)) continue;
        if (d < s.lowest_present) s.lowest_present = static_cast<std::int16_t>(d);
        if (d > s.highest_present) s.highest_present = static_cast<std::int16_t>(d);
    }
    if (s.lowest_present < drive_range.first) s.lowest_present = drive_range.first;
    if (s.highest_present > drive_range.last) s.highest_present = drive_range.last;

    draw_drive_list();
    draw_totals_box();
    draw_bar_rows();
    draw_scale();
    draw_status_line(s.main_hints);
    s.full_redraw = false;

    draw_detail_frame(totals.drives != 0);
}

// A selected drive that a survey no longer found gives way to the next
// present one (or the one before), so that the panel always shows a drive
// while the range holds one.
void keep_selection_on_a_drive() {
    MainLoopState& s = st();
    if (drive_present(s.selected_drive) || totals.drives == 0) return;
    int d = s.selected_drive;
    while (d <= s.highest_present && !drive_present(d)) ++d;
    if (d > s.highest_present) {
        d = s.selected_drive;
        while (d >= s.lowest_present && !drive_present(d)) --d;
    }
    if (drive_present(d)) s.selected_drive = static_cast<std::int16_t>(d);
}

void draw_sort_label() {
    const int key = sort_order.key;
    if (key < 1 || key > 6) return;
    // Over the ".." of "Sort(..)", wherever the companion's name has put it.
    const std::size_t at = st().main_hints.find("Sort(");
    if (at == std::string::npos) return;
    const int column = static_cast<int>(at) + 6 - (help_file.available ? 0 : kHelpHintWidth);
    write_string(column, 25, sort_label(key));
}

void edit_range() {
    MainLoopState& s = st();
    if (popup(1, s.range_window, kRangeTitle.view(), kRangeBody.view()) != 0) return;
    std::string text = "x-y";
    text[0] = static_cast<char>(0x40 + drive_range.first);
    text[2] = static_cast<char>(0x40 + drive_range.last);
    set_help_topic(4);
    draw_status_line(kRangeHints.view());
    if (edit_field(s.range_field, text) != 0) {
        draw_status_line(s.main_hints);
    } else {
        parse_drive_range(text);
        read_drive_data();
        s.full_redraw = true;
    }
    popup(30, s.range_window, kRangeTitle.view(), kRangeBody.view());
}

void store() {
    set_help_topic(5);
    std::string why;
    const bool stored = store_with_samples(&why) == 0;
    set_key_timeout(5, 0);
    if (stored) {
        message_box(store_done_message(store_file_name()));
    } else {
        message_box(store_failed_message(store_file_name(), why));
    }
    clear_key_timeout();
}

// Nothing else tells the loop that a drive changed: a new survey of the
// range and the whole screen drawn again.
void survey_afresh() {
    read_drive_data();
    st().full_redraw = true;
}

void step_selection(int direction) {
    MainLoopState& s = st();
    int d = s.selected_drive;
    // The sentinels at 0 and 27 end the scan at the latest.
    do {
        d += direction;
    } while (d > 0 && d < 27 && !drive_present(d));
    if (direction < 0) {
        if (d < s.lowest_present) d = s.lowest_present;
    } else {
        if (d > s.highest_present) d = s.highest_present;
    }
    s.selected_drive = static_cast<std::int16_t>(d);
}

void change_sort_key(int step) {
    int key = sort_order.key + step;
    if (key < 1) key = 6;
    if (key > 6) key = 1;
    sort_order.key = static_cast<std::int16_t>(key);
    sort_drives();
    draw_drive_list();
}

// Returns true when the key ends the program.
bool dispatch() {
    MainLoopState& s = st();
    const int ascii = key_state.ascii_code;
    if (ascii == 13 || ascii == 27) return true;
    if (ascii != 0) {
        const int n = ascii & 0x9F;
        if (n >= 1 && n <= 26 && drive_present(n)) s.selected_drive = static_cast<std::int16_t>(n);
        return false;
    }
    switch (key_state.scan_code) {
    case kF2: edit_range(); break;
    case kF3: store(); break;
    case kF4:
        // The companion is where files are deleted: its figures are the
        // ones to show afterwards.
        if (launch_companion(s.selected_drive)) survey_afresh();
        break;
    case kF5: survey_afresh(); break;
    case kF6: show_history_window(s.selected_drive); break;
    case kHome: s.selected_drive = s.lowest_present; break;
    case kUp:
    case kPgUp: step_selection(-1); break;
    case kLeft: change_sort_key(-1); break;
    case kRight: change_sort_key(+1); break;
    case kEnd: s.selected_drive = s.highest_present; break;
    case kDown:
    case kPgDn: step_selection(+1); break;
    default: break;
    }
    return false;
}

} // namespace


namespace {
// A path as a message line shows it: CP437, shortened in the middle to the
// 72 characters a line holds with its blanks.
std::string message_path(const std::string& utf8_path) {
    constexpr std::size_t kRoom = 72;
    return fit_path(cp437_from_utf8(utf8_path), kRoom, platform().directory_separator(), false);
}
} // namespace

std::string store_done_message(const std::string& file_name) {
    // Beside the program the file's name says enough; elsewhere the path.
    const std::string dir = program_directory();
    const std::string beside = join_path(dir, "");
    if (!dir.empty() && file_name.starts_with(beside) &&
        file_name.find(platform().directory_separator(), beside.size()) == std::string::npos) {
        return " Screen data appended to " + cp437_from_utf8(file_name.substr(beside.size())) + " ~";
    }
    return " Screen data appended to ~ " + message_path(file_name) + " ~";
}

std::string store_failed_message(const std::string& file_name, const std::string& why) {
    constexpr std::size_t kRoom = 72;
    std::string reason = cp437_from_utf8(why);
    if (reason.size() > kRoom) reason = reason.substr(0, kRoom - 3) + "...";
    return " The screen data could NOT be stored in ~ " + message_path(file_name) + " ~" +
           (reason.empty() ? std::string() : " " + reason + " ~");
}

namespace {
// The drive the mount line and the side lines name: the selection when it
// is present.
int shown_drive() {
    const MainLoopState& s = st();
    return drive_present(s.selected_drive) ? s.selected_drive : 0;
}
void lay_out_side_lines() { update_side_lines(shown_drive()); }
} // namespace

void main_loop() {
    MainLoopState& s = st();
    // A terminal made wider or narrower while a key is awaited gets its
    // side lines at once, in any window.
    resize_hook = &lay_out_side_lines;
    for (;;) {
        if (s.full_redraw) full_redraw_pass();

        if (s.selected_drive < s.lowest_present) s.selected_drive = s.lowest_present;
        if (s.selected_drive > s.highest_present) s.selected_drive = s.highest_present;
        keep_selection_on_a_drive();

        if (drive_present(s.selected_drive)) draw_detail_panel(s.selected_drive);

        if (startup_state.batch_store) {
            set_help_topic(5);
            std::string why;
            if (store_with_samples(&why) != 0) {
                report_notices(); // what the system found first
                add_notice("the screen could not be stored in " + store_file_name() + (why.empty() ? "" : ": " + why), false);
                // Unattended: standard error says it, no message box waits.
                report_notices();
                program_exit(kExitNotStored);
            }
            program_exit();
        }

        show_notices();
        set_help_topic(3);
        draw_sort_label();
        // Which mount the selected letter is, at every key wait; the name
        // and version stay in the help index, --version and the store.
        draw_mount_line(shown_drive());
        lay_out_side_lines();

        if (s.first_pass) {
            s.first_pass = false;
            set_key_timeout(5, 1);
            get_key();
            clear_key_timeout();
        } else {
            get_key();
        }

        if (dispatch()) break;
    }
    program_exit();
}

} // namespace vm
