// What the program passed over or left out by itself, gathered to be said
// once: in a message box on the screen, or on standard error when nobody
// watches (frame/notice_report.h).
#pragma once

#include <string>
#include <vector>

namespace vm {

struct NoticeState {
    std::vector<std::string> lines; // UTF-8, not yet said
    bool left_out = false;          // something the run would have used is missing
    bool no_keyboard = false;       // the critical-error prompt found no keyboard
    int fail_answers = 0;           // calls the critical-error handler let fail
};

extern NoticeState notice_state;

// A line of the core's own; left_out as for a notice of the system.
void add_notice(const std::string& utf8, bool left_out);

} // namespace vm
