#include "frame/launch.h"

#include "frame/platform.h"
#include "frame/startup.h"
#include "interact/help_viewer.h"
#include "interact/message.h"
#include "textwin/console.h"
#include "textwin/screen.h"

namespace vm {

LaunchState launch_state;

void reset_launch_state() {
    launch_state = LaunchState{};
    launch_state.not_present_message = " *            not present ~";
}

namespace {
// Read-only, hidden and archive: hidden files count, system files and
// directories do not.
constexpr int kSearchMask = kAttrReadOnly | kAttrHidden | kAttrArchive;
// A path relative to the current directory made full, so that it still
// names the same file after the companion's drive became the current one.
std::string full_path(const std::string& path) {
    Platform& p = platform();
    const char sep = p.directory_separator();
    const bool has_drive = path.size() >= 2 && path[1] == ':';
    if (path.empty() || path[0] == sep || has_drive) return path;
    std::string dir = p.current_directory();
    if (!dir.empty() && dir.back() != sep) dir += sep;
    return dir + path;
}

} // namespace

int find_program_file(std::string_view name) {
    Platform& p = platform();
    std::string search_name(name);
    if (search_name.find('.') == std::string::npos) search_name += ".*";

    std::string path;
    if (!p.environment("PATH", path) || path.empty()) return 0;

    const char list_sep = p.path_list_separator();
    const char dir_sep = p.directory_separator();
    const std::string search_list = path + list_sep + p.current_directory() + list_sep;

    int entry = 0;
    std::size_t start = 0;
    while (start < search_list.size()) {
        std::size_t end = search_list.find(list_sep, start);
        if (end == std::string::npos) end = search_list.size();
        ++entry;
        std::string dir = search_list.substr(start, end - start);
        start = end + 1;
        launch_state.found_path = dir;
        if (dir.empty()) continue;
        // A root such as C:\ or / already ends in a separator, and C: names
        // the drive's current directory; anything else needs one.
        if (dir.back() != dir_sep && dir.back() != ':') dir += dir_sep;
        launch_state.found_path = dir + search_name;
        if (launch_state.found_path.size() > p.max_path_length()) continue;
        std::string matched;
        if (p.find_first(launch_state.found_path, kSearchMask, matched) == 0) {
            launch_state.found_file = full_path(dir + matched);
            return entry;
        }
    }
    return 0;
}

bool launch_companion(int drive) {
    set_help_topic(6);
    if (find_program_file(launch_state.companion_name) == 0) {
        message_box(launch_state.not_present_message);
        return false;
    }
    // The file found is started itself, with an empty argument list: no
    // text of the configuration ever reaches a command interpreter.
    const std::string program = launch_state.found_file;
    console_clear();
    const bool switch_blink = startup_state.video_mode == 7;
    if (switch_blink) enable_blinking();
    Platform& p = platform();
    p.select_drive(drive - 1);
    p.run_program(program, {});
    if (switch_blink) enable_bright_backgrounds();
    return true;
}

} // namespace vm
