/*
 * Gathers the host's notices into notice_state and says them once, in a message box or on standard
 * error. Both ways first drain the host and then empty the list, so a line said by one is not said
 * again by the other.
 */
#include "frame/notice_report.h"

#include "base/platform.h"
#include "frame/startup.h"
#include "interact/keyboard.h"
#include "interact/message.h"
#include "base/cp437.h"

namespace vm {

namespace {

constexpr std::size_t kLineRoom = 74; // a message line with its two blanks

} // namespace

void take_system_notices() {
    Notice n;
    while (platform().take_notice(n)) add_notice(n.text, n.left_out);
}

bool unattended() { return startup_state.batch_store || notice_state.no_keyboard; }

void show_notices() {
    take_system_notices();
    if (notice_state.lines.empty()) return;
    std::string text;
    constexpr std::size_t kMostLines = 8; // the message window's room above the detail panel
    std::vector<std::string> lines = notice_state.lines;
    if (lines.size() > kMostLines) {
        // One row is given up for the count: 10 notices show 7 and "... and 3 more".
        const std::size_t more = lines.size() - (kMostLines - 1);
        lines.resize(kMostLines - 1);
        lines.push_back("... and " + std::to_string(more) + " more");
    }
    for (const auto& line : lines) {
        std::string shown = cp437_from_utf8(line);
        // The end of a path says more than its start.
        if (shown.size() > kLineRoom) shown = "..." + shown.substr(shown.size() - (kLineRoom - 3));
        // A "~" ends a line of the box, so one inside a path would split it.
        for (char& c : shown) {
            if (c == '~') c = '-';
        }
        text += " " + shown + " ~";
    }
    notice_state.lines.clear();
    set_key_timeout(10, 0);
    message_box(text);
    clear_key_timeout();
    pass_on_closing_key();
}

bool report_notices() {
    take_system_notices();
    for (const auto& line : notice_state.lines) platform().error_line(line);
    notice_state.lines.clear();
    // Clearing the lines leaves this flag, so it covers notices already shown too.
    return notice_state.left_out;
}

} // namespace vm
