/*
 * Turns the command line into program-wide state, then brings up the first screen. The drive range
 * starts from the platform's drive count, is overridden by range arguments and is last widened to
 * take in the path drives. start_up runs that step first, because the switches it reads set the
 * video mode requested later; the configuration is loaded next, then the colours are settled for
 * the mode in force before anything is painted with them. Results are left in shared state such as
 * drive_range, startup_state and main_loop_state.
 */
#include "frame/startup.h"
#include "base/program_state.h"

#include "base/colors.h"
#include "frame/config.h"
#include "frame/exit.h"
#include "frame/launch.h"
#include "frame/main_loop.h"
#include "frame/main_screen.h"
#include "base/platform.h"
#include "interact/keyboard.h"
#include "survey/drives.h"
#include "base/cp437.h"
#include "textwin/popup.h"
#include "textwin/screen.h"
#include "base/text_fit.h"

namespace vm {

VM_PROGRAM_WIDE(StartupState, startup_state)


int parse_drive_range(std::string_view text) {
    // Empty text changes nothing and returns 0; other text, even without a letter in it, ends
    // follows_table.
    if (!text.empty()) drive_range.follows_table = false;
    if (text.empty()) return 0;
    bool dash = false;
    for (const char ch : text) {
        if (ch == '-') {
            dash = true;
            continue;
        }
        // The mask drops the two bits that set the letter cases apart, so 'C' (43h) and 'c' (63h)
        // both give 3. Bit 7 stays, which puts bytes from 80h up beyond 26, where they are
        // ignored.
        const int n = static_cast<unsigned char>(ch) & 0x9F;
        if (n >= 1 && n <= 26) {
            if (dash) {
                drive_range.last = static_cast<std::int16_t>(n);
            } else {
                drive_range.first = static_cast<std::int16_t>(n);
            }
        }
    }
    // "C-F" gives 3 to 6 and "C" alone 3 to 3. "F-C" would run backwards, so its end is raised to
    // 6.
    if (!dash) drive_range.last = drive_range.first;
    if (drive_range.last < drive_range.first) drive_range.last = drive_range.first;
    return drive_range.first;
}

namespace {

void read_command_line(const std::vector<std::string>& arguments) {
    for (const std::string& arg : arguments) {
        if (!arg.empty() && arg[0] == '/') {
            if (arg.size() < 2) continue;
            // Clearing bit 5 lets /a work like /A.
            switch (arg[1] & ~0x20) {
            case 'A': startup_state.batch_store = true; break;
            case 'C': startup_state.video_mode = 3; break;
            case 'M': startup_state.video_mode = 0; break;
            case 'G': startup_state.config_extension = arg.substr(2, 3); break;
            default: break;
            }
        } else {
            parse_drive_range(arg);
        }
    }
}

// The companion's name, not its arguments, as written, in the F4 hint:
// its first eight characters take the place of the blanks after "F4-",
// and one blank stays after it.
void write_companion_texts() {
    std::string& hints = main_loop_state.main_hints;
    const std::size_t at = hints.find("F4-");
    if (at == std::string::npos) return;
    const std::size_t slot = at + 3;
    const std::size_t end = hints.find_first_not_of(' ', slot);
    if (end == std::string::npos) return;
    hints.replace(slot, end - slot, companion_shown_name().substr(0, 8) + " ");
}

} // namespace

void read_range(const std::vector<std::string>& arguments, const std::vector<int>& path_drives) {
    Platform& p = platform();

    const int drive = p.current_drive();
    // Selecting the drive that is already current leaves it in place; the call is made for the
    // drive count in its answer's low byte.
    const int logical = p.select_drive(drive) & 0xFF;
    drive_range.last = static_cast<std::int16_t>(logical > 26 ? 26 : logical);
    // Where the system maps A: or B: on purpose, the default range shows them.
    const int first = p.first_drive();
    if (first >= 1 && first < drive_range.first) drive_range.first = static_cast<std::int16_t>(first);

    // Must follow the defaults above, or they would overwrite the range the user typed.
    read_command_line(arguments);
    for (const int d : path_drives) {
        if (d < 1 || d > 26) continue;
        if (d < drive_range.first) drive_range.first = static_cast<std::int16_t>(d);
        if (d > drive_range.last) drive_range.last = static_cast<std::int16_t>(d);
    }
    if (!path_drives.empty()) main_loop_state.selected_drive = static_cast<std::int16_t>(path_drives.front());
}

void start_up(const std::vector<std::string>& arguments, const std::vector<int>& path_drives) {
    Platform& p = platform();

    read_range(arguments, path_drives);
    load_config();
    launch_state.start_directory = p.current_directory();
    write_companion_texts();

    PopupWindow init_window;
    // The mode goes in negated and the mode in force comes back; the colour steps below depend on
    // that answer, not on the request.
    startup_state.video_mode = static_cast<std::int16_t>(popup(-startup_state.video_mode, init_window, "", ""));

    if (startup_state.video_mode != 3) enable_bright_backgrounds();
    adjust_colors_for_mode(startup_state.video_mode);

    draw_main_screen();

    draw_status_line(status_line.loading_hints);
    // The full text has been drawn; later uses of it get only its first 14 characters.
    status_line.loading_hints.resize(14);

    p.set_critical_error_handler(&critical_error_handler);
}

} // namespace vm
